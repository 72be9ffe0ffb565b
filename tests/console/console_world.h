#pragma once

// A running server on a fake clock with logged-in clients, for the tests of the operator commands
// and the shutdown paths.
//
//   ConsoleWorld world;
//   ASSERT_TRUE(world.Start({{"Ann", 1}, {"Bob"}}));  // Ann plays in slot 1, Bob in slot 2
//   world.server().Run([](Server& s) { OperatorSend(s, Channel::kGlobal, "hi", -1, -1); });
//   EXPECT_EQ(world.Drain(1).bytes, Framed({"GLOBALMSG", "hi", "2"}));
//
// Drain(i) shows exactly the bytes that reached client i, framed or not (probe.h).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/connection.h"
#include "console/probe.h"
#include "core/clock.h"
#include "server/server.h"
#include "session/slots.h"
#include "support/running_server.h"
#include "support/temp_dir.h"

namespace parlowen::testing {

inline constexpr std::string_view kPassword = "pw";

struct Player {
  std::string name;
  int access = 0;
};

class ConsoleWorld {
 public:
  const TempDir& dir() const { return dir_; }
  RunningServer& server() { return *server_; }
  FakeClock& clock() { return clock_; }
  client::Connection& operator[](std::size_t i) { return clients_[i]; }

  // Writes each player's account file, starts the server and logs the players in one after the
  // other, so that player i plays in slot i + 1.
  ::testing::AssertionResult Start(const std::vector<Player>& players,
                                   ServerObserver* observer = nullptr) {
    for (const Player& p : players) WriteAccountFile(dir_, p.name, kPassword, p.access);
    ServerOptions options;
    options.clock = &clock_;
    options.observer = observer;
    server_ = std::make_unique<RunningServer>(dir_, options);
    if (Status s = server_->Start(); !s) return ::testing::AssertionFailure() << s.message();
    for (const Player& p : players) {
      auto connected = Connect();
      if (!connected.Ok()) return ::testing::AssertionFailure() << connected.error;
      clients_.push_back(std::move(connected.connection));
      clients_.back().SendRaw(server_->LoginMessage(p.name, kPassword));
      if (!clients_.back().ReadUntil("MAXINFO")) {
        return ::testing::AssertionFailure() << "no MAXINFO for " << p.name;
      }
    }
    return ::testing::AssertionSuccess();
  }

  client::ConnectResult Connect() {
    return client::Connection::Connect("127.0.0.1", server_->port());
  }

  // A further connection that does not log in; the server has placed it when this returns.
  ::testing::AssertionResult ConnectIdle() {
    auto connected = Connect();
    if (!connected.Ok()) return ::testing::AssertionFailure() << connected.error;
    clients_.push_back(std::move(connected.connection));
    const int wanted = static_cast<int>(clients_.size());
    for (int tries = 0; tries < 500; ++tries) {
      if (server_->Run([](Server& s) { return CountConnected(s); }) == wanted) {
        return ::testing::AssertionSuccess();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ::testing::AssertionFailure() << "the idle connection was not placed";
  }

  static int CountConnected(Server& s) {
    int n = 0;
    for (int slot = 1; slot <= s.state().MaxPlayers(); ++slot) n += s.net().Connected(slot);
    return n;
  }

  Drained Drain(std::size_t i) {
    server_->Run([this](Server&) { clock_.AdvanceMs(1000); });  // a fresh flood window
    return DrainToProbe(clients_[i]);
  }

  std::string PaneTexts() {
    return server_->Run([](Server& s) {
      std::string all;
      for (int p = 0; p < kPaneCount; ++p) all += s.panes().Text(static_cast<Pane>(p)) + "|";
      return all;
    });
  }

  // A file of the data folder, or "" when it does not exist; every write handed to the store
  // writer so far is in it.
  std::string FileText(std::string_view relative) const {
    if (server_) server_->Flush();
    return dir_.Exists(relative) ? dir_.Read(relative) : std::string();
  }

  // Every file below the data folder with its content, to show that nothing was written.
  std::string FolderImage() const {
    if (server_) server_->Flush();
    return dir_.Image();
  }

 private:
  TempDir dir_;
  FakeClock clock_;
  std::unique_ptr<RunningServer> server_;
  std::vector<client::Connection> clients_;
};

}  // namespace parlowen::testing
