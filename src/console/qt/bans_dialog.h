#pragma once

#include <QDialog>
#include <QStringList>

class QListWidget;
class QPushButton;

namespace parlowen {
class ServerThread;
}

namespace parlowen::window {

class ConsoleBridge;

// The "Bans" dialog (dlgBans): the lines of banlist.txt numbered as "banlist" numbers them
// (lstBans), Lift (cmdLift) for the selected line and Close (cmdBansClose). It asks the server
// thread for the list and gets it back through the bridge; a Lift names the line as it was
// listed, so a list that changed meanwhile lifts nothing, and the list is shown again after it.
// What the Lift did goes to the window's status line, as every command's answer. Qt thread only.
class BansDialog : public QDialog {
  Q_OBJECT

 public:
  // host and bridge must outlive the dialog.
  BansDialog(ServerThread& host, ConsoleBridge& bridge, QWidget* parent);

  // Asks the server for the list as it stands now; the rows follow when it answers.
  void Refresh();
  // Lifts the selected line (nothing without one), then lists again.
  void Lift();

 private:
  void ShowListing(const QStringList& lines);

  ServerThread& host_;
  ConsoleBridge& bridge_;
  QListWidget* list_ = nullptr;
  QPushButton* lift_ = nullptr;
};

}  // namespace parlowen::window
