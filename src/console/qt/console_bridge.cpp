/*
 * Turns calls made on the server thread into signals on the Qt thread. Every callback packs owned
 * copies of its arguments into a lambda and queues it on the bridge object, so the server neither
 * waits for the window nor shares data with it. Command answers take the same path and come out as
 * commandAnswer, or as banAnswer when they arrive through BanReplies.
 */
#include "console/qt/console_bridge.h"

#include <QMetaObject>

namespace parlowen::window {

// The length is passed along because a view need not end in a zero byte.
QString FromBytes(std::string_view bytes) {
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string ToBytes(const QString& text) {
  return text.toLatin1().toStdString();
}

// The line is converted before queuing, since the view may be gone by the time the lambda runs.
void ConsoleBridge::OnPaneLine(Pane pane, std::string_view line) {
  QMetaObject::invokeMethod(
      this, [this, p = static_cast<int>(pane), text = FromBytes(line)] { emit paneLine(p, text); },
      Qt::QueuedConnection);
}

void ConsoleBridge::OnPaneCleared(Pane pane) {
  QMetaObject::invokeMethod(
      this, [this, p = static_cast<int>(pane)] { emit paneCleared(p); }, Qt::QueuedConnection);
}

void ConsoleBridge::OnListenerState(bool listening) {
  QMetaObject::invokeMethod(
      this, [this, listening] { emit listenerState(listening); }, Qt::QueuedConnection);
}

void ConsoleBridge::OnPlayerDetails(const PlayerDetails& details) {
  PlayerRow row{
      details.slot,   details.generation,      FromBytes(details.name), FromBytes(details.address),
      details.access, FromBytes(details.guild)};
  QMetaObject::invokeMethod(
      this, [this, row = std::move(row)] { emit playerDetails(row); }, Qt::QueuedConnection);
}

void ConsoleBridge::OnBanAdded(const BanNote& note) {
  QMetaObject::invokeMethod(
      this, [this, note] { emit banAdded(note); }, Qt::QueuedConnection);
}

void ConsoleBridge::OnBansChanged() {
  QMetaObject::invokeMethod(
      this, [this] { emit bansChanged(); }, Qt::QueuedConnection);
}

void ConsoleBridge::OnPlayerLeft(int slot) {
  QMetaObject::invokeMethod(
      this, [this, slot] { emit playerLeft(slot); }, Qt::QueuedConnection);
}

void ConsoleBridge::OnSocketError(int element, int number, const std::string& description) {
  QMetaObject::invokeMethod(
      this,
      [this, element, number, text = FromBytes(description)] {
        emit socketError(element, number, text);
      },
      Qt::QueuedConnection);
}

void ConsoleBridge::Out(std::string_view line) {
  QMetaObject::invokeMethod(
      this, [this, text = FromBytes(line)] { emit commandAnswer(text); }, Qt::QueuedConnection);
}

void ConsoleBridge::Err(std::string_view line) {
  Out(line);
}

void ConsoleBridge::OnBanEntries(const std::vector<BanEntry>& entries) {
  QMetaObject::invokeMethod(
      this, [this, entries] { emit banEntries(entries); }, Qt::QueuedConnection);
}

// Queued on the outer bridge, which owns the signal; this nested class is no QObject.
void ConsoleBridge::BanReplies::Out(std::string_view line) {
  QMetaObject::invokeMethod(
      &bridge_, [bridge = &bridge_, text = FromBytes(line)] { emit bridge->banAnswer(text); },
      Qt::QueuedConnection);
}

// Queued like the other calls, so whatever the same thread reported earlier is emitted before
// serverStopped.
void ConsoleBridge::NotifyServerStopped() {
  QMetaObject::invokeMethod(
      this, [this] { emit serverStopped(); }, Qt::QueuedConnection);
}

}  // namespace parlowen::window
