#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/auth_codes.h"
#include "core/chat_panes.h"
#include "core/clock.h"
#include "core/data_folder.h"
#include "core/server_observer.h"
#include "core/server_state.h"
#include "core/status.h"

namespace asio {
class io_context;
}

namespace parlowen {

class Network;       // net/network.h: the socket elements and the slots' connections
class AccountStore;  // store/account_store.h: account files and their index
class BanList;       // store/ban_list.h
class HashPool;      // store/hash_pool.h: the PBKDF2 workers

struct ServerOptions {
  std::filesystem::path data_dir;
  Clock* clock = nullptr;              // nullptr: the system clocks
  ServerObserver* observer = nullptr;  // nullptr: nobody is told
  int hash_threads = 0;                // 0: two, or fewer on a one-core machine
  std::string listen_address = "0.0.0.0";
  // Iterations for newly hashed passwords. Verification always uses the stored count.
  int pbkdf2_iterations = 600000;
  // Overrides the Port setting when set (tests use 0 for a free port).
  int port_override = -1;
};

// The whole server: its state, its sockets, its store, and the two ways of stopping it.
//
// Threads: one server thread runs the io_context given here and owns everything reachable from
// this object (no locks). Only the hash workers run elsewhere, and they touch nothing but their own
// inputs; their results are posted back to the server thread. Every method below must be called on
// the server thread (after Start(), from a handler posted to io()); AssertOnServerThread() checks
// it in debug builds.
class Server {
 public:
  Server(asio::io_context& io, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Start-up in its fixed order: folders, Data.ini and News.ini defaults, settings, tables,
  // auth.ini, socket elements, room list, accounts/accountlist.txt, listening. Runs once; on
  // failure nothing listens and the Status says why in one line. The calling thread becomes the
  // server thread.
  Status Start();

  // "Close": the shutdown notice to every connected slot, every playing account saved, the sockets
  // released, the chat panes saved. "Close Server": the notice to every connected slot, the
  // listener closed, nothing saved. Each runs at most once; after either, stopped() is true and the
  // io_context has nothing left to run for this server.
  void Close();
  void CloseServer();
  bool stopped() const { return stopped_; }

  asio::io_context& io() { return io_; }
  const DataFolder& folder() const { return folder_; }
  Clock& clock() { return *clock_; }
  ServerState& state() { return state_; }
  const ServerState& state() const { return state_; }
  ChatPanes& panes() { return panes_; }
  ServerObserver& observer() { return *observer_; }
  const AuthCodes& auth() const { return auth_; }
  Network& net() { return *net_; }
  AccountStore& accounts() { return *accounts_; }
  BanList& bans() { return *bans_; }
  HashPool& hashes() { return *hashes_; }
  const ServerOptions& options() const { return options_; }

  // The console's room list: "N: " and the room's 40-character name, rooms 1..MAX_ROOMS.
  std::vector<std::string> RoomList() const;
  // The port the listener is bound to (the real one when the setting asked for 0).
  std::uint16_t ListeningPort() const;

  void AssertOnServerThread() const;

 private:
  asio::io_context& io_;
  ServerOptions options_;
  DataFolder folder_;
  std::unique_ptr<Clock> own_clock_;
  Clock* clock_;
  ServerObserver silent_observer_;
  ServerObserver* observer_;
  ServerState state_;
  ChatPanes panes_;
  AuthCodes auth_;
  std::unique_ptr<HashPool> hashes_;
  std::unique_ptr<AccountStore> accounts_;
  std::unique_ptr<BanList> bans_;
  std::unique_ptr<Network> net_;
  std::thread::id server_thread_;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace parlowen
