#pragma once

// Fixtures of the store's tests: an account store over a temporary folder with its own hash
// pool (no server), and a running server on a fake clock with logged-in clients.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "client/connection.h"
#include "core/clock.h"
#include "server/server.h"
#include "session/slots.h"
#include "store/file_account_store.h"
#include "store/hash_pool.h"
#include "store/password_checks.h"
#include "store/store_writer.h"
#include "support/running_server.h"
#include "support/temp_dir.h"

namespace parlowen::testing::store {

inline constexpr int kTestIterations = 1000;

// Polls `done` every 5 ms for up to 10 s.
template <typename F>
bool WaitUntil(F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A file store without a server. The test thread plays the server thread: RunUntil() runs the
// io_context, where the pool's results arrive.
class LocalStore {
 public:
  LocalStore() {
    std::filesystem::create_directories(dir_ / "accounts");
    writer_ = std::make_unique<StoreWriter>(io_);
    pool_ = std::make_unique<HashPool>(io_, 2);
    checks_ = std::make_unique<PasswordChecks>(*pool_, kTestIterations);
    store_ = std::make_unique<FileAccountStore>(DataFolder(dir_.path()), *checks_, *writer_);
  }

  const TempDir& dir() const { return dir_; }
  FileAccountStore& store() { return *store_; }
  StoreWriter& writer() { return *writer_; }
  PasswordChecks& checks() { return *checks_; }
  HashPool& pool() { return *pool_; }
  asio::io_context& io() { return io_; }

  // Runs the server side until `done()` is true; false after 10 s without it.
  bool RunUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      io_.restart();
      io_.run_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // "accounts/NAME" written as the operator would.
  void WriteAccount(std::string_view file_name, std::string_view content) const {
    dir_.Write("accounts/" + std::string(file_name), content);
  }

 private:
  TempDir dir_;
  asio::io_context io_;
  std::unique_ptr<StoreWriter> writer_;
  std::unique_ptr<HashPool> pool_;
  std::unique_ptr<PasswordChecks> checks_;
  std::unique_ptr<FileAccountStore> store_;
};

// A running server on a fake clock (14:05:09 on 12/21/2026), for the operations over Server&.
class ServerWorld {
 public:
  ServerWorld() = default;

  const TempDir& dir() const { return dir_; }
  FakeClock& clock() { return clock_; }
  RunningServer& server() { return *server_; }

  ::testing::AssertionResult Start() {
    ServerOptions options;
    options.clock = &clock_;
    server_ = std::make_unique<RunningServer>(dir_, options);
    if (Status s = server_->Start(); !s) return ::testing::AssertionFailure() << s.message();
    return ::testing::AssertionSuccess();
  }

  template <typename F>
  auto Run(F f) {
    return server_->Run(std::move(f));
  }

  // A client logged in as `name`; its slot in `slot` (0 when the login failed).
  client::Connection LogIn(std::string_view name, std::string_view password, int& slot) {
    slot = 0;
    auto connected = client::Connection::Connect("127.0.0.1", server_->port());
    if (!connected.Ok()) {
      ADD_FAILURE() << "connect: " << connected.error;
      return {};
    }
    client::Connection c = std::move(connected.connection);
    c.SendRaw(server_->LoginMessage(name, password));
    if (!c.ReadUntil("MAXINFO")) {
      ADD_FAILURE() << "no MAXINFO for " << name;
      return c;
    }
    slot = Run([name = std::string(name)](Server& s) {
      for (int i = 1; i <= s.state().MaxPlayers(); ++i) {
        if (SlotPlaying(s.lobby(), i) && s.state().SlotName(i) == name) return i;
      }
      return 0;
    });
    return c;
  }

  // A file of the data folder ("" when missing), with every write handed over so far in it.
  std::string FileText(std::string_view relative) const {
    if (server_) server_->Flush();
    return dir_.Exists(relative) ? dir_.Read(relative) : std::string();
  }

 private:
  TempDir dir_;
  FakeClock clock_;
  std::unique_ptr<RunningServer> server_;
};

}  // namespace parlowen::testing::store
