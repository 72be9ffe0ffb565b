#pragma once

// A running server on loopback with an observer that records what the front end is told, and
// helpers to connect clients and to give slots a player without a login.
//
//   NetWorld world;                       // Data.ini with MAX_PLAYERS=16 unless written first
//   ASSERT_TRUE(world.Start());
//   auto ann = world.Connect();           // waits until the server has placed it
//   world.Play(1, "Ann");                 // slot 1 now counts as playing

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/connection.h"
#include "server/server.h"
#include "session/slots.h"
#include "support/running_server.h"
#include "support/temp_dir.h"

namespace parlowen::testing::net {

using namespace std::chrono_literals;

// Observer calls, in order. Written on the server thread; read it through Run().
class RecordingObserver final : public ServerObserver {
 public:
  void OnPlayerLeft(int slot) override { events.push_back("left " + std::to_string(slot)); }
  void OnSocketError(int element, int number, const std::string& description) override {
    events.push_back("error " + std::to_string(element) + " " + std::to_string(number) + " " +
                     description);
  }
  std::vector<std::string> events;
};

// Polls `done` (on the test thread) until it holds or about two seconds have passed.
template <typename F>
bool WaitFor(F done) {
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

class NetWorld {
 public:
  explicit NetWorld(ServerOptions options = {}) : options_(std::move(options)) {
    options_.observer = &observer_;
  }

  testing::TempDir& dir() { return dir_; }

  bool Start() {
    server_ = std::make_unique<RunningServer>(dir_, options_);
    return server_->Start().ok();
  }
  RunningServer& server() { return *server_; }

  template <typename F>
  auto Run(F f) {
    return server_->Run(std::move(f));
  }

  int ConnectedCount() {
    return Run([](Server& s) {
      int n = 0;
      for (int slot = 1; slot <= s.state().MaxPlayers(); ++slot) n += s.net().Connected(slot);
      return n;
    });
  }

  // Connects and waits until the server has placed the connection (one more slot connected).
  client::Connection Connect() {
    const int before = ConnectedCount();
    auto result = client::Connection::Connect("127.0.0.1", server_->port());
    EXPECT_TRUE(result.Ok()) << result.error;
    EXPECT_TRUE(WaitFor([&] { return ConnectedCount() > before; }));
    return std::move(result.connection);
  }

  // Gives a connected slot a player in play, as a login would leave it.
  void Play(int slot, std::string_view name, int access = 0) {
    Run([&](Server& s) {
      PlayerSlot* p = s.state().Slot(slot);
      p->SetName(name);
      p->Access = static_cast<std::uint8_t>(access);
      s.state().SetPlaying(slot, true);
    });
  }

  std::string MainPane() {
    return Run([](Server& s) { return s.panes().Text(Pane::Main); });
  }
  std::vector<std::string> Events() {
    return Run([this](Server&) { return observer_.events; });
  }
  // Whether the slot carries a connection; once it does not, the save of its account (handed to
  // the writer when the slot was freed) is in the file.
  bool Connected(int slot) {
    if (Run([slot](Server& s) { return s.net().Connected(slot); })) return true;
    server_->Settle();
    return false;
  }

 private:
  testing::TempDir dir_;
  RecordingObserver observer_;
  ServerOptions options_;
  std::unique_ptr<RunningServer> server_;
};

// Counts the occurrences of `part` in `text`.
inline int Count(std::string_view text, std::string_view part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace parlowen::testing::net
