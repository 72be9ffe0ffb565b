#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/connection.h"
#include "console/qt/console_bridge.h"
#include "console/qt/console_window.h"
#include "console/qt/operator_asker.h"
#include "server/server_thread.h"
#include "support/temp_dir.h"

namespace parlowen::window::testing {

// Answers every question at once with `answer` (nothing: the operator declined) and every yes/no
// question with `yes`, and remembers what was asked and shown.
class StubAsker final : public OperatorAsker {
 public:
  std::optional<QString> Ask(QWidget*, const QString& title, const QString& prompt) override {
    titles << title;
    prompts << prompt;
    if (while_asking) while_asking();
    return answer;
  }
  void Inform(QWidget*, const QString& title, const QString& text) override {
    informed << title + QStringLiteral("|") + text;
  }
  bool Confirm(QWidget*, const QString& title, const QString& question) override {
    confirmed << title + QStringLiteral("|") + question;
    return yes;
  }
  void ShowError(QWidget*, const QString& title, const QString& text) override {
    errors << title + QStringLiteral("|") + text;
  }

  std::optional<QString> answer = QString();
  bool yes = true;
  std::function<void()> while_asking;  // runs while the question is open
  QStringList titles;
  QStringList prompts;
  QStringList informed;
  QStringList confirmed;
  QStringList errors;
};

// The console as parlowen-console builds it, over a fresh data folder (MAX_PLAYERS=16,
// MAX_ROOMS=3, MAX_POINTS=10000, a free loopback port): the bridge, the server thread, the window
// shown, asking before it stops.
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
