#pragma once

#include <QWidget>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "console/operator_commands.h"

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;

namespace parlowen {
class ServerThread;
}

namespace parlowen::window {

class ConsoleBridge;
class OperatorAsker;

inline constexpr const char* kWindowCaption = "Parlowen [Server]";
inline constexpr int kDefaultWidth = 7815 / 15;   // twips to pixels at 96 dots per inch
inline constexpr int kDefaultHeight = 5115 / 15;  // 521 x 341
inline constexpr int kStatusTickMs = 300;
inline constexpr int kHideTickMs = 100;
inline constexpr int kMaxErrorBoxes = 5;

// The console window, frmServer: seven chat panes, the room and player lists, the status light,
// the operator's controls and the tray icon. It shows only what the bridge reports and acts only
// by posting to the server host; it never reads the server's state. Qt thread only.
//
// The controls keep their names as objectName(): Frame1..Frame4, Label1, picStatus, cmdClose,
// cmdAbout, lstPlayers, RoomList, SSTab1, txtChat0..txtChat6, Option2..Option7, txtSend, cmdSend,
// and the menus mnuPlayer (mnuKick, mnuBan, mnuKickBan, mnuPoints) and MenuPopup (MenuVisible,
// MenuExit).
//
// The player list follows the slots: one entry per playing slot, in slot order, showing the
// player's name; the commands act on the selected entry's slot. There is no fixed first entry.
class ConsoleWindow : public QWidget {
  Q_OBJECT

 public:
  // host, bridge and asker must outlive the window.
  ConsoleWindow(ServerThread& host, ConsoleBridge& bridge, OperatorAsker& asker,
                QWidget* parent = nullptr);
  ~ConsoleWindow() override;

  // Fills the room list (one row per room) and selects the first row.
  void SetRooms(const std::vector<std::string>& rows);
  // AddTrayIcon: shows the tray icon, with the window's icon and its menu.
  void AddTrayIcon();
  // True while a tray icon is really shown (so a minimised window can hide into it).
  bool TrayIconShown() const;
  QSystemTrayIcon* trayIcon() const { return tray_; }

  // Shows a hidden window in normal state, hides a shown one (as minimised).
  void ToggleConsole();

  // The operator's commands, as the controls and menus run them.
  void Send();
  void Kick();
  void Ban();
  void KickBan() {}
  void AddPoints();
  void About();
  void Close();
  void CloseServer();

 signals:
  // The status light changed colour (also for the first tick).
  void statusLightChanged(bool green);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  struct Entry {
    int slot = -1;  // -1: nothing selected
    std::string name;
  };

  void BuildOptionsFrame();
  void BuildPlayersFrame();
  void BuildRoomsFrame();
  void BuildChatFrame();
  void BuildMenus();
  void ConnectBridge();

  void AppendPaneLine(int pane, const QString& line);
  void ClearPane(int pane);
  void AddPlayer(int slot, const QString& name);
  void RemovePlayer(int slot);
  void ShowSocketError(int number, const QString& description);
  void UpdateStatusLight();
  void HideWhenMinimised();

  Entry SelectedEntry() const;
  int SelectedRoom() const;
  Channel SelectedChannel() const;
  // A command on the entry's slot, carrying the entry's name for the check on the server thread.
  static ConsoleCommand OnEntry(ConsoleVerb verb, const Entry& entry, std::string text);
  // Posts the command to the server thread; it is dropped once the server has stopped.
  void RunOnServer(ConsoleCommand command);

  ServerThread& host_;
  ConsoleBridge& bridge_;
  OperatorAsker& asker_;
  bool listening_ = false;
  int light_shown_ = -1;  // -1 before the first tick, else 0 red / 1 green
  bool closing_ = false;
  bool hidden_to_tray_ = false;

  QGroupBox* frame1_ = nullptr;
  QLabel* pic_status_ = nullptr;
  QPushButton* cmd_close_ = nullptr;
  QPushButton* cmd_about_ = nullptr;
  QListWidget* lst_players_ = nullptr;
  QListWidget* room_list_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  std::array<QPlainTextEdit*, 7> panes_{};
  QButtonGroup* options_ = nullptr;
  QLineEdit* txt_send_ = nullptr;
  QPushButton* cmd_send_ = nullptr;
  QMenu* player_menu_ = nullptr;
  QMenu* tray_menu_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  QTimer* status_timer_ = nullptr;
  QTimer* hide_timer_ = nullptr;
};

}  // namespace parlowen::window
