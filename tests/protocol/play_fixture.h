#pragma once

// A running server with N logged-in clients, for the tests of the in-play messages.
//
//   PlayWorld world;
//   ASSERT_TRUE(world.Start({{"Ann", 1}, {"Bob"}}));   // Ann plays in slot 1, Bob in slot 2
//   auto got = world.Exchange(0, {"broadcastmsg", "hi"});
//   EXPECT_EQ(got[1].messages, Lines({"GLOBALMSG|Ann: hi|15"}));
//
// Exchange() shows exactly what reached each client: after the message, every client sends a
// "gameslist" probe, and whatever it receives before the GAMESLIST answer (or before the server
// closes it) is what the message sent it. The server handles a slot's messages in stream order,
// and every probe but the sender's is sent after the sender's probe was answered, so a relay to
// any client is queued before that client's probe answer.
//
// The server runs on a fake clock that Exchange() moves on by a whole flood window first, so
// that ordinary players are never kicked for flooding by the tests' own traffic. Log lines carry
// the fake time of day, kLogTime.

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/connection.h"
#include "core/clock.h"
#include "core/data_folder.h"
#include "server/server.h"
#include "session/slots.h"
#include "support/described.h"
#include "support/running_server.h"
#include "support/temp_dir.h"
#include "wire/frame.h"

namespace parlowen::testing::play {

inline constexpr std::string_view kPassword = "pw";
inline constexpr std::string_view kLogTime = "14:05:09: ";  // FakeClock's time of day

struct PlayerAccount {
  std::string name;
  int access = 0;
  std::string extra = {};  // further "Key=Value\r\n" lines of the account's [Account] section
};

// What reached one client.
struct Received {
  std::vector<std::string> messages;  // Describe()d, in arrival order
  bool closed = false;                // the server closed the connection
};

class PlayWorld {
 public:
  PlayWorld() = default;
  PlayWorld(const PlayWorld&) = delete;
  PlayWorld& operator=(const PlayWorld&) = delete;

  // The data folder, to prepare files before Start().
  const TempDir& dir() const { return dir_; }
  RunningServer& server() { return *server_; }
  FakeClock& clock() { return clock_; }

  // Writes an account file (password kPassword) for each player, starts the server and logs the
  // players in one after another, so that player i plays in slot i + 1.
  ::testing::AssertionResult Start(const std::vector<PlayerAccount>& players) {
    for (const PlayerAccount& p : players)
      WriteAccountFile(dir_, p.name, kPassword, p.access, p.extra);
    ServerOptions options;
    options.clock = &clock_;
    server_ = std::make_unique<RunningServer>(dir_, options);
    if (Status s = server_->Start(); !s) return ::testing::AssertionFailure() << s.message();
    for (const PlayerAccount& p : players) {
      clients_.emplace_back();
      if (auto r = Login(clients_.size() - 1, p.name); !r) return r;
    }
    return ::testing::AssertionSuccess();
  }

  // Opens a new connection for client i and logs it in as `name`. A connection the client still
  // had is closed first, and the server has seen it end before the new login starts.
  ::testing::AssertionResult Login(std::size_t i, std::string_view name) {
    if (i < clients_.size() && clients_[i].IsOpen()) {
      const int old_slot = SlotOf(i);
      clients_[i].Close();
      if (old_slot > 0 && !WaitDisconnected(old_slot)) {
        return ::testing::AssertionFailure() << "slot " << old_slot << " stays connected";
      }
    }
    auto connected = Connect();
    if (!connected.Ok()) return ::testing::AssertionFailure() << "connect: " << connected.error;
    if (i >= clients_.size()) clients_.resize(i + 1);
    clients_[i] = std::move(connected.connection);
    clients_[i].SendRaw(server_->LoginMessage(name, kPassword));
    if (!clients_[i].ReadUntil("MAXINFO")) {
      return ::testing::AssertionFailure() << "no MAXINFO for " << name;
    }
    names_.resize(clients_.size());
    names_[i] = std::string(name);
    return ::testing::AssertionSuccess();
  }

  client::ConnectResult Connect() { return client::Connection::Connect("127.0.0.1", port()); }

  std::uint16_t port() { return server_->port(); }
  std::size_t size() const { return clients_.size(); }
  client::Connection& operator[](std::size_t i) { return clients_[i]; }

  // The slot client i logged in on.
  int SlotOf(std::size_t i) {
    if (i >= names_.size()) return 0;
    return server_->Run([&](Server& s) {
      for (int slot = 1; slot <= s.state().MaxPlayers(); ++slot) {
        if (SlotPlaying(s.lobby(), slot) &&
            EqualsNoCaseAscii(s.state().SlotName(slot), names_[i])) {
          return slot;
        }
      }
      return 0;
    });
  }

  // Client `sender` sends the message; then every client's input is collected up to its probe.
  std::vector<Received> Exchange(std::size_t sender,
                                 std::initializer_list<std::string_view> fields) {
    NextFloodWindow();
    clients_[sender].SendRaw(Framed(fields) + Framed({"gameslist"}));
    std::vector<Received> got(clients_.size());
    got[sender] = Collect(sender);
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      if (i == sender) continue;
      if (clients_[i].IsOpen() && !clients_[i].PeerClosed()) {
        clients_[i].SendRaw(Framed({"gameslist"}));
      }
      got[i] = Collect(i);
    }
    return got;
  }

  // Only what reached client i up to its own probe.
  Received Drain(std::size_t i) {
    NextFloodWindow();
    clients_[i].SendRaw(Framed({"gameslist"}));
    return Collect(i);
  }

  // Moves the fake clock past the current flood window.
  void NextFloodWindow() {
    server_->Run([this](Server&) { clock_.AdvanceMs(1000); });
  }

  // Waits until the server no longer counts the slot as connected, and then for the save of its
  // account (handed to the writer when the slot was freed) and its outcome.
  bool WaitDisconnected(int slot) {
    for (int tries = 0; tries < 500; ++tries) {
      if (!server_->Run([slot](Server& s) { return s.net().Connected(slot); })) {
        server_->Settle();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::string PaneText(Pane pane) {
    return server_->Run([pane](Server& s) { return s.panes().Text(pane); });
  }

  // A file of the data folder, or "" when it does not exist.
  // A file of the data folder ("" when missing), with every write handed over so far in it.
  std::string FileText(std::string_view relative) const {
    if (server_) server_->Flush();
    return dir_.Exists(relative) ? dir_.Read(relative) : std::string();
  }

 private:
  static bool EqualsNoCaseAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
      if (std::tolower(static_cast<unsigned char>(a[k])) !=
          std::tolower(static_cast<unsigned char>(b[k]))) {
        return false;
      }
    }
    return true;
  }

  Received Collect(std::size_t i) {
    Received got;
    client::Connection& c = clients_[i];
    while (true) {
      auto message = c.ReadMessage(std::chrono::milliseconds(5000));
      if (!message) {
        got.closed = c.PeerClosed() || !c.IsOpen();
        if (!got.closed) ADD_FAILURE() << "client " << i << ": no answer to the probe";
        return got;
      }
      if (message->word == "GAMESLIST") return got;
      got.messages.push_back(Describe(*message));
    }
  }

  TempDir dir_;
  FakeClock clock_;
  std::unique_ptr<RunningServer> server_;
  std::vector<client::Connection> clients_;
  std::vector<std::string> names_;
};

// The panes' texts and the two event logs at one moment, to see what a message added to them.
inline Trace Observe(PlayWorld& world) {
  Trace t;
  for (int p = 0; p < kPaneCount; ++p) t.panes[p] = world.PaneText(static_cast<Pane>(p));
  t.player_log = world.FileText(kPlayerLog);
  t.admin_log = world.FileText(kAdminLog);
  return t;
}

}  // namespace parlowen::testing::play
