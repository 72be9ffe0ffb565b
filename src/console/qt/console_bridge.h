#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "console/operator_commands.h"
#include "console/qt/player_list.h"
#include "session/server_observer.h"
#include "store/ban_list.h"

namespace parlowen::window {

// The server's observer on the window's side. The server calls the ServerObserver methods on its
// own thread; each one copies its data and re-emits it as a signal from the Qt thread (a queued
// invocation on this object, which lives on the Qt thread), in the order the server made the
// calls. The bridge never calls into the server. Texts are 8-bit, one byte per character, and are
// shown as Latin-1. It also carries back, the same way, the answers of the operator's commands
// that the window posts (CommandReplies; the Bans dialog's through banReplies()) and the ban list
// the Bans dialog asks for.
class ConsoleBridge : public QObject, public ServerObserver, public CommandReplies {
  Q_OBJECT

 public:
  explicit ConsoleBridge(QObject* parent = nullptr) : QObject(parent) {}

  // ServerObserver, called on the server thread.
  void OnPaneLine(Pane pane, std::string_view line) override;
  void OnPaneCleared(Pane pane) override;
  void OnListenerState(bool listening) override;
  void OnPlayerLeft(int slot) override;
  void OnPlayerDetails(const PlayerDetails& details) override;
  void OnBanAdded(const BanNote& note) override;
  void OnBansChanged() override;
  void OnSocketError(int element, int number, const std::string& description) override;

  // CommandReplies, called on the server thread: a command's confirmation (Out) or the reason it
  // did nothing (Err); the window shows both alike.
  void Out(std::string_view line) override;
  void Err(std::string_view line) override;
  // Called on the server thread with the ban list's lines (BanList::Entries).
  void OnBanEntries(const std::vector<BanEntry>& entries);
  // Where the answers of the Bans dialog's commands go: banAnswer, not commandAnswer.
  CommandReplies* banReplies() { return &ban_replies_; }

  // Called on the server thread when the server thread has finished (after a close).
  void NotifyServerStopped();

 signals:
  void paneLine(int pane, const QString& line);
  void paneCleared(int pane);
  void listenerState(bool listening);
  void playerDetails(const parlowen::window::PlayerRow& row);
  void playerLeft(int slot);
  void banAdded(const parlowen::BanNote& note);
  void bansChanged();
  void socketError(int element, int number, const QString& description);
  // What a command did, or why it did nothing.
  void commandAnswer(const QString& line);
  void banEntries(const std::vector<parlowen::BanEntry>& entries);
  void banAnswer(const QString& line);
  void serverStopped();

 private:
  class BanReplies final : public CommandReplies {
   public:
    explicit BanReplies(ConsoleBridge& bridge) : bridge_(bridge) {}
    void Out(std::string_view line) override;
    void Err(std::string_view line) override { Out(line); }

   private:
    ConsoleBridge& bridge_;
  };
  BanReplies ban_replies_{*this};
};

// 8-bit text to what the window shows, and back (characters outside Latin-1 become '?').
QString FromBytes(std::string_view bytes);
std::string ToBytes(const QString& text);

}  // namespace parlowen::window
