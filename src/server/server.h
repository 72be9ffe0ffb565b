#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/data_folder.h"
#include "core/server_metrics.h"
#include "core/status.h"
#include "net/network.h"
#include "server/metrics_http.h"
#include "server/server_control.h"
#include "server/server_parts.h"
#include "session/lobby.h"
#include "session/server_observer.h"

namespace asio {
class io_context;
}

namespace parlowen {

class AccountStorage;
class AuthCodes;
class BanStore;
class DbPool;
struct StoredBan;
class ChatPanes;
class EventLog;
class HashPool;
class PasswordChecks;
class Lobby;
class LobbyBus;
class ServerState;
class StoreWriter;
struct Settings;

struct ServerOptions {
  std::filesystem::path data_dir;
  Clock* clock = nullptr;              // nullptr: the system clocks
  ServerObserver* observer = nullptr;  // nullptr: nobody is told
  int hash_threads = 0;                // 0: one per core less one, at least one
  std::string listen_address = "0.0.0.0";
  // Iterations for newly hashed passwords. Verification always uses the stored count.
  int pbkdf2_iterations = 600000;
  // Overrides the Port setting when set (tests use 0 for a free port).
  int port_override = -1;
  // Where "GET /metrics" is served (server/metrics_http.h); nullopt: not served.
  std::optional<MetricsAddress> metrics;
  // The lobby bus (session/lobby_bus.h) and this lobby's name on it and on the database; empty:
  // none.
  std::string bus_url;
  std::string lobby_name;
  // A libpq URI: the accounts, bans and leases in that PostgreSQL database; empty: the data
  // folder's files. Other lobbies take over this lobby's leases `lease_seconds` after it last
  // renewed them.
  std::string database;
  int lease_seconds = 30;
};

// The composition root: at start-up it makes the parts of the server through ServerParts (the
// one wiring the handler tests use too: the stores with their hash workers and writer, the lobby
// that holds the players and the policy of their connections, the protocol's dispatcher as the
// lobby's message handler) over the network as transport, then listens. It also holds the two
// ways of stopping.
//
// Threads: one server thread runs the io_context given here and owns everything reachable from
// this object (no locks). Only the hash workers and the store writer run elsewhere: the workers
// touch nothing but their own inputs, and their results are posted back to the server thread; the
// writer writes the files it is handed (saves, log lines, snapshots) and is drained by Close and
// before it is destroyed, after the stores and the workers. With ServerOptions::metrics, the
// metrics endpoint's thread reads the counters (metrics()) and the queues' lengths, which are
// atomics the server thread never waits for; the endpoint goes first when the server is destroyed.
// Every method below must be called on the server thread (after Start(), from a handler posted to
// io()); AssertOnServerThread() checks it in debug builds. The accessors are for the front ends and
// the tests; before a successful Start() only io(), folder(), clock() and options() may be used.
class Server final : public ServerControl {
 public:
  Server(asio::io_context& io, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Start-up in its fixed order: folders, Data.ini and News.ini defaults, settings, tables,
  // auth.ini, socket elements, room list, accounts/accountlist.txt, listening. Runs once; on
  // failure nothing listens and the Status says why in one line. The calling thread becomes the
  // server thread.
  [[nodiscard]] Status Start();

  // "Close": the shutdown notice to every connected slot, every playing account saved, the sockets
  // released, the chat panes saved, and every write handed to the store writer in its file before
  // it returns. "Close Server": the notice to every connected slot, the listener closed, nothing
  // saved (writes handed over before it, such as the saves of connections that ended earlier,
  // are still finished, at the latest when the server is destroyed). Each runs at most once; after
  // either, stopped() is true and the io_context has nothing left to run for this server.
  void Close() override;
  void CloseServer() override;
  bool stopped() const override { return stopped_; }
  // `f` runs once on the server thread at the end of the first Close or Close Server, whichever
  // path asked for it (a command, a signal, the window), in the order the functions were given.
  // For the parts that keep the io_context busy beside the server (the control socket, a work
  // guard): they let go there. What `f` captures must outlive that stop.
  void OnStop(std::function<void()> f);

  asio::io_context& io() { return io_; }
  const DataFolder& folder() const { return parts_->folder(); }
  Clock& clock() { return *clock_; }
  const ServerOptions& options() const { return options_; }
  Lobby& lobby() { return parts_->lobby(); }
  ServerState& state();
  ChatPanes& panes();
  AccountStorage& accounts() { return parts_->accounts(); }
  BanStore& bans() { return parts_->bans(); }
  Network& net() { return *net_; }
  // The store writer; its methods may be called from any thread (store/store_writer.h).
  StoreWriter& writer() { return parts_->writer(); }
  HashPool& hashes() { return parts_->hashes(); }
  // The lobby bus, nullptr when the lobby is alone.
  LobbyBus* bus() { return bus_.get(); }
  // Milliseconds on the monotonic clock since Start() began.
  std::int64_t UptimeMs() override;
  // The counters and gauges (core/server_metrics.h); they may be read from any thread, at any
  // time the Server exists.
  const ServerMetrics& metrics() const { return metrics_; }
  // The port of the metrics endpoint, 0 when none is served.
  std::uint16_t MetricsPort() const { return metrics_http_ ? metrics_http_->port() : 0; }

  // The console's room list: "N: " and the room's 40-character name, rooms 1..MAX_ROOMS.
  std::vector<std::string> RoomList();
  // The port the listener is bound to (the real one when the setting asked for 0).
  std::uint16_t ListeningPort() const override;

  // Sweeps the connections that ended in an earlier event and whose sweep has not run yet: their
  // saves are handed to the store writer, and each is closed (a saved one once its save is in the
  // file). Work posted from another thread (the window, the tests) calls it first, so that it sees
  // every ended connection swept, as at the start of a loop turn. Nothing before Start().
  void FinishEndedConnections();

  void AssertOnServerThread() const;

 private:
  Status StartParts();
  Status StartMetrics(const Settings& settings);
  void RunStopHooks();

  asio::io_context& io_;
  ServerOptions options_;
  std::unique_ptr<Clock> own_clock_;
  Clock* clock_;
  ServerObserver silent_observer_;
  ServerObserver* observer_;
  ServerMetrics metrics_;  // before every part that counts, and the endpoint that reads it
  std::unique_ptr<ServerParts> parts_;
  Network* net_ = nullptr;  // the parts' transport, once made
  // After the lobby, which it reaches, and left before it (Close and Close Server stop it).
  std::unique_ptr<LobbyBus> bus_;
  // Last: it reads the parts above from its own thread, and is stopped before any of them goes.
  std::unique_ptr<MetricsHttp> metrics_http_;
  std::thread::id server_thread_;
  std::int64_t started_ms_ = 0;
  std::vector<std::function<void()>> stop_hooks_;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace parlowen
