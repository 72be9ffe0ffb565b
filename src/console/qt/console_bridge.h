#pragma once

#include <QObject>
#include <QString>

#include "session/server_observer.h"

namespace parlowen::window {

// The server's observer on the window's side. The server calls the ServerObserver methods on its
// own thread; each one copies its data and re-emits it as a signal from the Qt thread (a queued
// invocation on this object, which lives on the Qt thread), in the order the server made the
// calls. The bridge never calls into the server. Texts are 8-bit, one byte per character, and are
// shown as Latin-1.
class ConsoleBridge : public QObject, public ServerObserver {
  Q_OBJECT

 public:
  explicit ConsoleBridge(QObject* parent = nullptr) : QObject(parent) {}

  // ServerObserver, called on the server thread.
  void OnPaneLine(Pane pane, std::string_view line) override;
  void OnPaneCleared(Pane pane) override;
  void OnListenerState(bool listening) override;
  void OnPlayerInPlay(int slot, const std::string& name) override;
  void OnPlayerLeft(int slot) override;
  void OnSocketError(int element, int number, const std::string& description) override;

  // Called on the server thread when the server thread has finished (after a close).
  void NotifyServerStopped();

 signals:
  void paneLine(int pane, const QString& line);
  void paneCleared(int pane);
  void listenerState(bool listening);
  void playerInPlay(int slot, const QString& name);
  void playerLeft(int slot);
  void socketError(int element, int number, const QString& description);
  void serverStopped();
};

// 8-bit text to what the window shows, and back (characters outside Latin-1 become '?').
QString FromBytes(std::string_view bytes);
std::string ToBytes(const QString& text);

}  // namespace parlowen::window
