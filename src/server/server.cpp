#include "server/server.h"

#include <sched.h>

#include <asio/io_context.hpp>
#include <cassert>
#include <new>
#include <stdexcept>
#include <system_error>

#include "core/posix_file.h"
#include "core/settings.h"
#include "db/db_pool.h"
#include "db/leases.h"
#include "db/migrations.h"
#include "db/pg_account_store.h"
#include "db/pg_ban_store.h"
#include "db/pg_connection.h"
#include "net/network.h"
#include "protocol/dispatch.h"
#include "server/metrics_text.h"
#include "session/lobby.h"
#include "session/lobby_bus.h"
#include "store/auth_codes.h"
#include "store/ban_list.h"
#include "store/event_log.h"
#include "store/file_account_store.h"
#include "store/hash_pool.h"
#include "store/password_checks.h"
#include "store/store_writer.h"

namespace parlowen {
namespace {

Status EnsureFolder(const DataFolder& folder, std::string_view name) {
  std::error_code error;
  const auto path = folder.Path(name);
  if (std::filesystem::is_directory(path, error)) return Status::Ok();
  error = MakeFolders(path);
  if (!error && std::filesystem::is_directory(path, error)) return Status::Ok();
  return Status::Error("cannot create the folder " + path.string() + ": " +
                       (error ? error.message() : std::string("a file of that name exists")));
}

// One worker per core this process may run on, but the one the server thread needs; at least one
// (also when the number of cores is unknown).
int DefaultHashThreads() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  int cores = ::sched_getaffinity(0, sizeof(allowed), &allowed) == 0
                  ? CPU_COUNT(&allowed)
                  : static_cast<int>(std::thread::hardware_concurrency());
  return cores <= 1 ? 1 : cores - 1;
}

// Removes the temporary files that writes killed halfway left in the folders the server writes:
// the data folder, the accounts and the log folders with their snapshot folders.
void RemoveLeftTemporaryFiles(const DataFolder& folder) {
  // ".new-account." is the account store's: a new account file is made under it, then linked in.
  const std::initializer_list<std::string_view> prefixes = {kTemporaryPrefix, ".new-account."};
  RemoveTemporaryFiles(folder.root(), prefixes);
  RemoveTemporaryFiles(folder.Path(kAccountsFolder), prefixes);
  RemoveTemporaryFiles(folder.Path(kLogsFolder), prefixes);
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder.Path(kLogsFolder), error), end;
       !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (it->is_directory(ignored)) RemoveTemporaryFiles(it->path(), prefixes);
  }
}

}  // namespace

Server::Server(asio::io_context& io, ServerOptions options)
    : io_(io),
      options_(std::move(options)),
      folder_(options_.data_dir),
      clock_(options_.clock),
      observer_(options_.observer ? options_.observer : &silent_observer_) {
  if (!clock_) {
    own_clock_ = std::make_unique<SystemClock>();
    clock_ = own_clock_.get();
  }
}

Server::~Server() = default;

Status Server::Start() {
  if (started_) return Status::Error("the server has already been started");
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
    return Status::Error("not enough memory to start the server");
  } catch (const std::system_error& e) {
    return Status::Error(std::string("cannot start the server: ") + e.what());
  }
}

Status Server::StartParts() {
  std::error_code error;
  if (!std::filesystem::is_directory(folder_.root(), error)) {
    error = MakeFolders(folder_.root());
    if (error) {
      return Status::Error("cannot create the data folder " + folder_.root().string() + ": " +
                           error.message());
    }
  }
  // Looked for again now that the root exists: a kept folder's "Logs" or "Accounts" is used as it
  // is spelled, and no second folder is made beside it.
  folder_ = DataFolder(folder_.root());
  if (Status s = EnsureFolder(folder_, kLogsFolder); !s) return s;
  if (Status s = EnsureFolder(folder_, kAccountsFolder); !s) return s;
  RemoveLeftTemporaryFiles(folder_);
  if (Status s = WriteDefaultSettingsIfMissing(folder_); !s) return s;
  if (Status s = WriteNewsIfMissing(folder_); !s) return s;
  Settings settings;
  if (Status s = ReadSettings(folder_, settings); !s) return s;
  if (options_.port_override >= 0) settings.Port = options_.port_override;

  if (Status s = OpenDatabase(); !s) return s;

  auth_ = std::make_unique<AuthCodes>();
  bool generated = false;
  if (Status s = auth_->LoadOrGenerate(folder_, generated); !s) return s;

  int threads = options_.hash_threads > 0 ? options_.hash_threads : DefaultHashThreads();
  writer_ = std::make_unique<StoreWriter>(io_);
  // A connection before login waits for one check at a time: its address's cap bounds what it
  // may queue.
  hashes_ = std::make_unique<HashPool>(io_, threads,
                                       static_cast<std::size_t>(settings.MAX_PRELOGIN_PER_ADDRESS));
  checks_ = std::make_unique<PasswordChecks>(*hashes_, options_.pbkdf2_iterations);
  if (db_) {
    auto shared = std::make_unique<PgAccountStore>(
        io_, *db_, *db_saves_, *checks_,
        PgAccountStore::Options{options_.database, options_.lobby_name, options_.lease_seconds},
        std::move(initial_names_));
    OnStop([store = shared.get()] { store->StopRenewing(); });
    accounts_ = std::move(shared);
  } else {
    accounts_ = std::make_unique<FileAccountStore>(folder_, *checks_, *writer_);
  }
  // A ban is stored before the first send that depends on it: the file's line at once, the
  // database's row once its answer is back.
  if (db_) {
    bans_ = std::make_unique<PgBanStore>(io_, *db_, options_.database, std::move(initial_bans_));
  } else {
    bans_ = std::make_unique<BanList>(folder_);
  }
  log_ = std::make_unique<EventLog>(folder_, *writer_);
  net_ = std::make_unique<Network>(io_);
  const std::uint64_t open_files = RaiseOpenFilesLimit();
  net_->SetDescriptorLimit(open_files);
  lobby_ = std::make_unique<Lobby>(LobbyParts{io_, *net_, *clock_, *observer_, folder_, *auth_,
                                              *accounts_, *hashes_, *bans_, *log_, metrics_},
                                   settings);
  lobby_->BindToCurrentThread();
  lobby_->SetMessageHandler(&HandleMessage);
  net_->SetEvents(*lobby_);
  net_->CreateElements(settings.MAX_PLAYERS);

  if (Status s = accounts_->Open(); !s) return s;
  if (generated) {
    lobby_->panes().AppendChatLine(Pane::Main, "Authenticity codes generated in auth.ini.");
  }
  if (Status s = StartMetrics(settings); !s) return s;
  if (!options_.bus_url.empty()) {
    bus_ = std::make_unique<LobbyBus>(*lobby_, io_, options_.lobby_name);
    if (Status s = bus_->Connect(options_.bus_url); !s) return s;
    OnStop([this] { bus_->Stop(); });
  }
  if (Status s = net_->Listen(options_.listen_address, static_cast<std::uint16_t>(settings.Port));
      !s) {
    return s;
  }
  observer_->OnListenerState(true);
  const std::uint64_t room = net_->ConnectionRoom();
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

Status Server::OpenDatabase() {
  if (options_.database.empty()) return Status::Ok();
  // The one wait for the database on the server thread, before anything is served: a database
  // that cannot be reached, or whose schema cannot be brought up to date, stops the start.
  PgConnection conn;
  if (Status s = conn.Connect(options_.database); !s) return s;
  if (Status s = Migrate(conn); !s) return Status::Error("the database: " + s.message());
  if (Status s = SelectBans(conn, initial_bans_); !s) {
    return Status::Error("the database: " + s.message());
  }
  PgResult names;
  if (Status s = conn.Exec("SELECT name FROM accounts", {}, &names); !s) {
    return Status::Error("the database: " + s.message());
  }
  for (int r = 0; r < names.rows(); ++r) initial_names_.emplace_back(names.Text(r, 0));
  // This lobby starting holds no player: what its name still holds is an earlier run's.
  if (Status s = ReleaseAllLeases(conn, options_.lobby_name); !s) {
    return Status::Error("the database: " + s.message());
  }
  db_ = std::make_unique<DbPool>(io_, options_.database);
  db_saves_ = std::make_unique<DbPool>(io_, options_.database);
  return Status::Ok();
}

Status Server::StartMetrics(const Settings& settings) {
  if (!options_.metrics) return Status::Ok();
  // The page is made on the endpoint's thread from atomics alone: the counters, the hash queue
  // and the writer's backlog. The parts it reads outlive the endpoint.
  const auto started = std::chrono::steady_clock::now();
  const auto max_players = static_cast<std::uint64_t>(settings.MAX_PLAYERS);
  return MetricsHttp::Start(
      *options_.metrics,
      [&metrics = metrics_, &hashes = *hashes_, &writer = *writer_, started, max_players] {
        MetricsReading reading = ReadMetrics(metrics, hashes, writer);
        reading.uptime_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        reading.max_players = max_players;
        return MetricsText(reading);
      },
      metrics_http_);
}

ServerState& Server::state() {
  return lobby_->state();
}

ChatPanes& Server::panes() {
  return lobby_->panes();
}

std::vector<std::string> Server::RoomList() {
  const ServerState& rooms = state();
  std::vector<std::string> rows;
  rows.reserve(static_cast<std::size_t>(rooms.MaxRooms()));
  for (int room = 1; room <= rooms.MaxRooms(); ++room) {
    rows.push_back(std::to_string(room) + ": " + rooms.Room(room)->Name);
  }
  return rows;
}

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
  stop_hooks_.clear();
  for (const std::function<void()>& hook : hooks) hook();
}

void Server::FinishEndedConnections() {
  if (lobby_) lobby_->SweepEnded();
}

void Server::AssertOnServerThread() const {
  assert(!started_ || std::this_thread::get_id() == server_thread_);
}

}  // namespace parlowen
