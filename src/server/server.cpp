/*
 * Assembles the server and starts it on one thread. The constructor settles the clock and the
 * observer and creates ServerParts; Start() then runs StartParts() once, which has the parts built
 * over a Network, adds the metrics endpoint and the bus where asked for, and opens the listener
 * last. What has to let go at a stop is registered through OnStop() along the way and run by
 * RunStopHooks(). The other methods read from the parts, so most of them need a successful start
 * first.
 */
#include "server/server.h"

#include <asio/io_context.hpp>
#include <cassert>
#include <new>
#include <stdexcept>
#include <system_error>

#include "core/posix_file.h"
#include "core/settings.h"
#include "db/pg_account_store.h"
#include "net/network.h"
#include "server/metrics_text.h"
#include "session/lobby.h"
#include "session/lobby_bus.h"
#include "store/hash_pool.h"
#include "store/store_writer.h"

namespace parlowen {

// The initialisers read options_, not the moved-from parameter. That relies on the header
// declaring options_ before clock_ and observer_, since members are initialised in declaration
// order.
Server::Server(asio::io_context& io, ServerOptions options)
    : io_(io),
      options_(std::move(options)),
      clock_(options_.clock),
      observer_(options_.observer ? options_.observer : &silent_observer_) {
  if (!clock_) {
    own_clock_ = std::make_unique<SystemClock>();
    clock_ = own_clock_.get();
  }
  // Takes references to the clock, the observer and the metrics, so those have to be settled
  // before this point.
  parts_ = std::make_unique<ServerParts>(
      io_, *clock_, *observer_, metrics_,
      PartsOptions{options_.data_dir, options_.hash_threads, options_.pbkdf2_iterations,
                   options_.port_override, options_.database, options_.lobby_name,
                   options_.lease_seconds});
}

Server::~Server() = default;

Status Server::Start() {
  if (started_) return Status::Error("the server has already been started");
  // Set before the work begins, so a start that failed cannot be tried again on the same object.
  started_ = true;
  server_thread_ = std::this_thread::get_id();
  started_ms_ = clock_->NowMs();
  // A table, a buffer or a thread that cannot be had stops the start with one line, like a bad
  // setting, instead of ending the process.
  try {
    return StartParts();
  } catch (const std::bad_alloc&) {
    return Status::Error("not enough memory to start the server");
  } catch (const std::length_error&) {
    // A container asked to grow past its largest possible size throws this instead of bad_alloc;
    // to the operator it is the same shortage.
    return Status::Error("not enough memory to start the server");
  } catch (const std::system_error& e) {
    return Status::Error(std::string("cannot start the server: ") + e.what());
  }
}

Status Server::StartParts() {
  std::uint64_t open_files = 0;
  // The callback runs inside this call, once the settings have been read, so capturing the local
  // open_files by reference is sound.
  const Status made = parts_->Start([this, &open_files](const Settings& settings) {
    auto net = std::make_unique<Network>(io_);
    open_files = RaiseOpenFilesLimit();
    net->SetDescriptorLimit(open_files);
    net->CreateElements(settings.MAX_PLAYERS);
    // Ownership goes to the parts with the return; net_ is a plain pointer that stays valid as
    // long as they hold the transport.
    net_ = net.get();
    return net;
  });
  if (!made) return made;
  // Null when accounts are kept in files. Hooks run in the order given, so lease renewal stops
  // before the bus does.
  if (PgAccountStore* shared = parts_->shared_accounts()) {
    OnStop([shared] { shared->StopRenewing(); });
  }
  const Settings& settings = parts_->settings();
  if (Status s = StartMetrics(settings); !s) return s;
  if (!options_.bus_url.empty()) {
    bus_ = std::make_unique<LobbyBus>(lobby(), io_, options_.lobby_name);
    if (Status s = bus_->Connect(options_.bus_url); !s) return s;
    OnStop([this] { bus_->Stop(); });
  }
  // Listening is the last step that can fail, so an error in an earlier one returns with no port
  // open to players.
  if (Status s = net_->Listen(options_.listen_address, static_cast<std::uint16_t>(settings.Port));
      !s) {
    return s;
  }
  observer_->OnListenerState(true);
  const std::uint64_t room = net_->ConnectionRoom();
  // A shortage is reported but does not stop the start. With MAX_PLAYERS at 500 and room for 300
  // the operator is warned; an open_files of 0 skips the comparison.
  if (open_files != 0 && room < static_cast<std::uint64_t>(settings.MAX_PLAYERS)) {
    observer_->OnServerError(
        "The open-files limit (" + std::to_string(open_files) + ") leaves room for " +
        std::to_string(room) + " connections, fewer than MAX_PLAYERS (" +
        std::to_string(settings.MAX_PLAYERS) + ") beside the " +
        std::to_string(kFileDescriptorReserve) +
        " descriptors kept for files: further connections wait until descriptors are free.");
  }
  return Status::Ok();
}

Status Server::StartMetrics(const Settings& settings) {
  if (!options_.metrics) return Status::Ok();
  // The page is made on the endpoint's thread from atomics alone: the counters, the hash queue,
  // the writer's backlog and the database's. The parts it reads outlive the endpoint.
  const auto started = std::chrono::steady_clock::now();
  // Copied as a number, so the endpoint's thread has no need to read the settings.
  const auto max_players = static_cast<std::uint64_t>(settings.MAX_PLAYERS);
  return MetricsHttp::Start(
      *options_.metrics,
      [&metrics = metrics_, &hashes = parts_->hashes(), &writer = parts_->writer(),
       &accounts = parts_->accounts(), started, max_players] {
        MetricsReading reading = ReadMetrics(metrics, hashes, writer, accounts);
        reading.uptime_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        reading.max_players = max_players;
        return MetricsText(reading);
      },
      metrics_http_);
}

ServerState& Server::state() {
  return lobby().state();
}

ChatPanes& Server::panes() {
  return lobby().panes();
}

std::vector<std::string> Server::RoomList() {
  const ServerState& rooms = state();
  std::vector<std::string> rows;
  rows.reserve(static_cast<std::size_t>(rooms.MaxRooms()));
  // Rooms count from 1 up to and including MaxRooms(), so room N is found at index N - 1 of the
  // result.
  for (int room = 1; room <= rooms.MaxRooms(); ++room) {
    rows.push_back(std::to_string(room) + ": " + rooms.Room(room)->Name);
  }
  return rows;
}

// Gives 0 until StartParts() has made the network.
std::uint16_t Server::ListeningPort() const {
  return net_ ? net_->LocalPort() : 0;
}

std::int64_t Server::UptimeMs() {
  return clock_->NowMs() - started_ms_;
}

void Server::OnStop(std::function<void()> f) {
  stop_hooks_.push_back(std::move(f));
}

void Server::RunStopHooks() {
  // Taken out first: a hook that stops a part may not add to the list it is called from.
  std::vector<std::function<void()>> hooks = std::move(stop_hooks_);
  // A moved-from vector is valid but its content is unspecified; clearing it makes sure a second
  // call finds no hook to run again.
  stop_hooks_.clear();
  for (const std::function<void()>& hook : hooks) hook();
}

void Server::FinishEndedConnections() {
  // The lobby exists only after the parts have started, so an earlier call does nothing.
  if (parts_->started()) lobby().SweepEnded();
}

void Server::AssertOnServerThread() const {
  // Before Start() no server thread is recorded, so calls from other threads pass. With NDEBUG
  // defined the check disappears.
  assert(!started_ || std::this_thread::get_id() == server_thread_);
}

}  // namespace parlowen
