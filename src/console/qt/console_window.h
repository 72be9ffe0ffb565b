#pragma once

#include <QElapsedTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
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
class QStatusBar;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;

namespace parlowen {
class ServerThread;
}

namespace parlowen::window {

class BansDialog;
class ConsoleBridge;
class OperatorAsker;

inline constexpr const char* kWindowCaption = "Parlowen [Server]";
inline constexpr int kDefaultWidth = 7815 / 15;   // twips to pixels at 96 dots per inch
inline constexpr int kDefaultHeight = 5115 / 15;  // 521 x 341
inline constexpr int kStatusTickMs = 300;
inline constexpr int kHideTickMs = 100;
inline constexpr int kMaxErrorBoxes = 5;
inline constexpr int kStatusMessageMs =
    15000;  // how long a command's answer stays on the status line

// The questions before the server stops.
inline constexpr const char* kCloseQuestion = "Close the server and save everything?";
inline constexpr const char* kCloseServerQuestion = "Stop the server without saving?";

// The console window, frmServer: seven chat panes, the room and player lists, the status light,
// the operator's controls and the tray icon. It shows only what the bridge reports and acts only
// by posting to the server host; it never reads the server's state. Qt thread only.
//
// The controls keep their names as objectName(): Frame1..Frame4, Label1, picStatus, cmdClose,
// cmdAbout, cmdBans, lstPlayers, RoomList, SSTab1, txtChat0..txtChat6, Option2..Option7, txtSend,
// cmdSend, statusLine (with lblServer), and the menus mnuPlayer (mnuKick, mnuBan, mnuKickBan,
// mnuPoints, mnuAccess) and MenuPopup (MenuVisible, MenuExit).
//
// The player list follows the slots: one entry per playing slot, in slot order, showing the
// player's name; the commands act on the selected entry's slot (a right-click selects the entry
// under the pointer; on blank space it opens nothing). When an entry leaves the list nothing is
// selected, so a command never falls to a neighbour, and the player commands are disabled until
// the operator chooses again. Every question can be declined, which does nothing.
//
// The status line shows the players in play out of MAX_PLAYERS, the port and the uptime, and for a
// while the answer to the operator's last command ("kicked 3 Bob", or why nothing happened).
class ConsoleWindow : public QWidget {
  Q_OBJECT

 public:
  // host, bridge and asker must outlive the window.
  ConsoleWindow(ServerThread& host, ConsoleBridge& bridge, OperatorAsker& asker,
                QWidget* parent = nullptr);
  ~ConsoleWindow() override;

  // Fills the room list (one row per room) and selects the first row.
  void SetRooms(const std::vector<std::string>& rows);
  // What the status line shows of the server, given once it listens; the uptime counts from here.
  void ShowServer(int max_players, std::uint16_t port);
  // Whether Close, Close Server and the close box ask first (true unless --no-confirm).
  void SetConfirmStop(bool confirm) { confirm_stop_ = confirm; }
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
  void SetAccess();
  void About();
  void ShowBans();
  // "Close" and "Close Server": after the operator's Yes (unless confirming is off).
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
  void BuildStatusLine();
  void ConnectBridge();

  void AppendPaneLine(int pane, const QString& line);
  void ClearPane(int pane);
  void AddPlayer(int slot, const QString& name);
  void RemovePlayer(int slot);
  void ShowSocketError(int number, const QString& description);
  void UpdateStatusLight();
  void UpdateServerStatus();
  void HideWhenMinimised();
  void ShowPlayerMenu(const QPoint& at);
  void EnablePlayerCommands();
  // Stops the server after the question (when asking is on) was answered Yes.
  bool MayStop(const char* question);

  Entry SelectedEntry() const;
  int SelectedRoom() const;
  Channel SelectedChannel() const;
  // A command on the entry's slot, carrying the entry's name for the check on the server thread.
  static ConsoleCommand OnEntry(ConsoleVerb verb, const Entry& entry, std::string text);
  // The answer to a question on the entry, with the box titled "ACTION NAME, slot N"; nothing
  // when the operator declined.
  std::optional<std::string> AskAbout(const Entry& entry, const char* action,
                                      const std::string& question);
  // Posts the command to the server thread, its answer coming back to the status line; it is
  // dropped once the server has stopped.
  void RunOnServer(ConsoleCommand command);

  ServerThread& host_;
  ConsoleBridge& bridge_;
  OperatorAsker& asker_;
  bool listening_ = false;
  int light_shown_ = -1;  // -1 before the first tick, else 0 red / 1 green
  bool closing_ = false;
  bool hidden_to_tray_ = false;
  bool confirm_stop_ = true;
  int max_players_ = 0;
  std::uint16_t port_ = 0;
  QElapsedTimer up_since_;

  QGroupBox* frame1_ = nullptr;
  QLabel* pic_status_ = nullptr;
  QPushButton* cmd_close_ = nullptr;
  QPushButton* cmd_about_ = nullptr;
  QPushButton* cmd_bans_ = nullptr;
  QListWidget* lst_players_ = nullptr;
  QListWidget* room_list_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  std::array<QPlainTextEdit*, 7> panes_{};
  QButtonGroup* options_ = nullptr;
  QLineEdit* txt_send_ = nullptr;
  QPushButton* cmd_send_ = nullptr;
  QStatusBar* status_line_ = nullptr;
  QLabel* server_status_ = nullptr;
  BansDialog* bans_dialog_ = nullptr;
  QMenu* player_menu_ = nullptr;
  QMenu* tray_menu_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  QTimer* status_timer_ = nullptr;
  QTimer* hide_timer_ = nullptr;
};

}  // namespace parlowen::window
