#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "client/connection.h"
#include "console/qt/console_bridge.h"
#include "console/qt/console_window.h"
#include "console/qt/operator_asker.h"
#include "server/server_thread.h"
#include "support/temp_dir.h"

namespace parlowen::window::testing {

// Answers every question at once with `answer` and remembers what was asked.
class StubAsker final : public OperatorAsker {
 public:
  QString Ask(QWidget*, const QString& prompt) override {
    prompts << prompt;
    if (while_asking) while_asking();
    return answer;
  }
  void Inform(QWidget*, const QString& title, const QString& text) override {
    informed << title + QStringLiteral("|") + text;
  }

  QString answer;
  std::function<void()> while_asking;  // runs while the question is open
  QStringList prompts;
  QStringList informed;
};

// The console as parlowen-console builds it, over a fresh data folder (MAX_PLAYERS=16,
// MAX_ROOMS=3, a free loopback port): the bridge, the server thread, the window shown.
class Console {
 public:
  Console();
  ~Console();

  bool started() const { return started_.status.ok(); }
  std::uint16_t port() const { return started_.port; }
  const parlowen::testing::TempDir& dir() const { return dir_; }
  ServerThread& host() { return *host_; }
  ConsoleBridge& bridge() { return bridge_; }
  ConsoleWindow& window() { return *window_; }
  StubAsker& asker() { return asker_; }

  template <typename T>
  T* Find(const char* name) const {
    return window_->findChild<T*>(QString::fromLatin1(name));
  }

  // A connection that has logged in as `name` (an account file with that access level is written
  // for it first); not open when the login failed.
  client::Connection LogIn(std::string_view name, std::string_view password = "secret",
                           int access = 0);

 private:
  parlowen::testing::TempDir dir_;
  ConsoleBridge bridge_;
  StubAsker asker_;
  std::unique_ptr<ServerThread> host_;
  StartResult started_;
  std::unique_ptr<ConsoleWindow> window_;
};

}  // namespace parlowen::window::testing
