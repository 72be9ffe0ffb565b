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

class QAction;
class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QTableView;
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
class PlayerFilterModel;
class PlayerListModel;
class StatusMessage;
struct PlayerRow;

inline constexpr const char* kWindowCaption = "Parlowen [Server]";
inline constexpr int kDefaultWidth = 7815 / 15;   // twips to pixels at 96 dots per inch
inline constexpr int kDefaultHeight = 5115 / 15;  // 521 x 341
inline constexpr int kStatusTickMs = 300;
inline constexpr int kHideTickMs = 100;
inline constexpr int kMaxErrorBoxes = 5;
// How long a command's answer stays on the status line, unless the operator acts before.
inline constexpr int kStatusMessageMs = 15000;

// The questions before the server stops.
inline constexpr const char* kCloseQuestion = "Close the server and save everything?";
inline constexpr const char* kCloseServerQuestion = "Stop the server without saving?";

// The console window, frmServer: seven chat panes, the room and player lists, the status light,
// the operator's controls and the tray icon. It shows only what the bridge reports and acts only
// by posting to the server host; it never reads the server's state. Qt thread only.
//
// The controls keep their names as objectName(): Frame1..Frame4, Label1, picStatus, cmdClose,
// cmdAbout, cmdBans, lstPlayers (with its filter box txtFilter), RoomList, SSTab1,
// txtChat0..txtChat6, Option2..Option7, txtSend, cmdSend, statusLine (with lblMessage and
// lblServer), and the menus mnuPlayer (mnuKick, mnuBan, mnuKickBan, mnuPoints, mnuAccess) and
// MenuPopup (MenuVisible, MenuExit). Alt with the underlined letter presses Send, Close, About and
// Bans, and moves to the filter box.
//
// The player list follows the slots: one row per playing slot with the name, slot, address,
// access level and guild, sortable by any column (by slot at first) and narrowed by the filter
// box. The operator's choice is a player, not a row: it stays on him while others come, go or
// change, and ends only when he leaves (or the filter hides him); a command acts on his slot only
// while that same connection is there. A right-click chooses the row under the pointer (on blank
// space it opens nothing). Without a choice the player commands are disabled. Every question can
// be declined, which does nothing.
//
// A chat pane follows its new lines only while its view is at the bottom: scrolled up, it stays
// where the operator reads. A tab whose pane got lines while another was shown is marked (its
// caption coloured, a tooltip saying how many) until it is shown.
//
// The status line shows the players in play out of MAX_PLAYERS, the port and the uptime, and the
// answer to the operator's last command ("kicked 3 Bob", or why nothing happened): whole when it
// fits, cut with "..." and whole in its tooltip when it does not, and gone when the operator acts
// again (or after kStatusMessageMs). The tray icon's tooltip says how many play.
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
  // The status line's message, whole; empty when none is shown.
  QString StatusMessageText() const;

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
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct Entry {
    int slot = -1;  // -1: nothing selected
    std::uint64_t generation = 0;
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
  void ShowPlayer(const PlayerRow& row);
  void RemovePlayer(int slot);
  // Selects the chosen player's row again after the list changed (nothing when he has gone).
  void KeepChoice(const Entry& chosen);
  void ShowMessage(const QString& text);
  void ClearMessage();
  void MarkUnread(int pane, bool unread);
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
  bool keeping_choice_ = false;  // the list, not the operator, is moving the selection
  int max_players_ = 0;
  std::uint16_t port_ = 0;
  QElapsedTimer up_since_;

  QGroupBox* frame1_ = nullptr;
  QLabel* pic_status_ = nullptr;
  QPushButton* cmd_close_ = nullptr;
  QPushButton* cmd_about_ = nullptr;
  QPushButton* cmd_bans_ = nullptr;
  QTableView* lst_players_ = nullptr;
  PlayerListModel* players_ = nullptr;
  PlayerFilterModel* filter_ = nullptr;
  QLineEdit* txt_filter_ = nullptr;
  QListWidget* room_list_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  std::array<QPlainTextEdit*, 7> panes_{};
  std::array<int, 7> unread_{};  // lines a pane got while its tab was not shown
  QButtonGroup* options_ = nullptr;
  QLineEdit* txt_send_ = nullptr;
  QPushButton* cmd_send_ = nullptr;
  QStatusBar* status_line_ = nullptr;
  StatusMessage* message_ = nullptr;
  QLabel* server_status_ = nullptr;
  QTimer* message_timer_ = nullptr;
  BansDialog* bans_dialog_ = nullptr;
  QMenu* player_menu_ = nullptr;
  QMenu* tray_menu_ = nullptr;
  QAction* visible_action_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  QTimer* status_timer_ = nullptr;
  QTimer* hide_timer_ = nullptr;
};

}  // namespace parlowen::window
