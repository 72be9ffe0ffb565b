#pragma once

#include <QDialog>
#include <optional>
#include <vector>

#include "console/qt/ban_history.h"
#include "session/server_observer.h"
#include "store/ban_list.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace parlowen {
class ServerThread;
}

namespace parlowen::window {

class ConsoleBridge;
class OperatorAsker;

// The "Bans" dialog (dlgBans): one row per line of banlist.txt, numbered as "banlist" numbers
// them, with the address part, who banned, and the player and reason where they are known
// (ban_history.h: what the server reported this run, else the matching lines of logs/admin.txt;
// blank when unknown). Lift (cmdLift) asks first, then lifts the selected line; Refresh
// (cmdBansRefresh) and Close (cmdBansClose). The rows are asked of the server thread and come
// back through the bridge; they are asked again whenever the server reports a change of the list
// while the dialog is shown. A Lift names the line as it was listed, so a list that changed
// meanwhile lifts nothing. What a Lift did, or why it did nothing, shows in the dialog itself
// (lblBansMessage). Made with the window, so that it hears of every ban of the run. Qt thread
// only.
class BansDialog : public QDialog {
  Q_OBJECT

 public:
  // host, bridge and asker must outlive the dialog.
  BansDialog(ServerThread& host, ConsoleBridge& bridge, OperatorAsker& asker, QWidget* parent);

  // Asks the server for the list as it stands now; the rows follow when it answers.
  void Refresh();
  // After the operator's Yes, lifts the selected line (nothing without one), then lists again.
  void Lift();

 private:
  void ShowEntries(const std::vector<BanEntry>& entries);
  void ShowMessage(const QString& text);
  // The ban lines of logs/admin.txt (its last few MiB), for the bans this run did not see.
  std::vector<LoggedBan> ReadLog() const;

  ServerThread& host_;
  ConsoleBridge& bridge_;
  OperatorAsker& asker_;
  std::vector<BanNote> seen_;       // the bans stored this run, oldest first
  std::optional<BanNote> lifting_;  // the note of the row being lifted, if any
  QTableWidget* table_ = nullptr;
  QLabel* message_ = nullptr;
  QPushButton* lift_ = nullptr;
};

}  // namespace parlowen::window
