// The console window's commands: the operator's buttons and menus, the tray icon with showing and
// hiding, and the socket error box. Every command that acts on the server is posted to the server
// thread as a command value (console_line.h) built from what the window shows.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>
#include <cstdio>

#include "console/operator_commands.h"
#include "console/qt/bans_dialog.h"
#include "console/qt/console_bridge.h"
#include "console/qt/console_window.h"
#include "console/qt/operator_asker.h"
#include "console/qt/player_list.h"
#include "core/text.h"
#include "server/server_thread.h"

namespace parlowen::window {
namespace {

constexpr int kCloseGraceMs = 10000;

// The verb that sends on a channel of the options frame.
ConsoleVerb SendVerb(Channel channel) {
  switch (channel) {
    case Channel::kAdmin:
      return ConsoleVerb::kAdmin;
    case Channel::kPrivate:
      return ConsoleVerb::kPrivate;
    case Channel::kRoom:
      return ConsoleVerb::kRoom;
    case Channel::kGlobal:
      return ConsoleVerb::kGlobal;
    case Channel::kBroadcast:
      return ConsoleVerb::kBroadcast;
    case Channel::kEmote:
    case Channel::kNone:  // Send() sends nothing without a channel
      break;
  }
  return ConsoleVerb::kEmote;
}

QAction* NewAction(QMenu* menu, const char* caption, const char* name) {
  QAction* action = menu->addAction(QString::fromLatin1(caption));
  action->setObjectName(QString::fromLatin1(name));
  return action;
}

}  // namespace

void ConsoleWindow::BuildMenus() {
  player_menu_ = new QMenu(this);
  player_menu_->setObjectName(QStringLiteral("mnuPlayer"));
  connect(NewAction(player_menu_, "Kick", "mnuKick"), &QAction::triggered, this,
          &ConsoleWindow::Kick);
  connect(NewAction(player_menu_, "Ban", "mnuBan"), &QAction::triggered, this, &ConsoleWindow::Ban);
  connect(NewAction(player_menu_, "Kick/Ban", "mnuKickBan"), &QAction::triggered, this,
          &ConsoleWindow::KickBan);
  player_menu_->addSeparator()->setObjectName(QStringLiteral("mnuwinbar2"));
  connect(NewAction(player_menu_, "Add Points", "mnuPoints"), &QAction::triggered, this,
          &ConsoleWindow::AddPoints);
  connect(NewAction(player_menu_, "Set Access", "mnuAccess"), &QAction::triggered, this,
          &ConsoleWindow::SetAccess);
  connect(lst_players_, &QWidget::customContextMenuRequested, this, &ConsoleWindow::ShowPlayerMenu);
  connect(lst_players_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    EnablePlayerCommands();
    if (!keeping_choice_) ClearMessage();
  });
  EnablePlayerCommands();

  tray_menu_ = new QMenu(this);
  tray_menu_->setObjectName(QStringLiteral("MenuPopup"));
  visible_action_ = NewAction(tray_menu_, "Visible", "MenuVisible");
  visible_action_->setCheckable(true);
  visible_action_->setChecked(false);
  // The check mark shows whether the window is shown (set again in showEvent and hideEvent).
  connect(visible_action_, &QAction::triggered, this, &ConsoleWindow::ToggleConsole);
  tray_menu_->addSeparator()->setObjectName(QStringLiteral("Menuwinbar0"));
  connect(NewAction(tray_menu_, "Close Server", "MenuExit"), &QAction::triggered, this,
          &ConsoleWindow::CloseServer);
}

// The menu is for the row under the pointer, whose player becomes the chosen one; blank space
// below the rows opens nothing.
void ConsoleWindow::ShowPlayerMenu(const QPoint& at) {
  const QModelIndex index = lst_players_->indexAt(at);
  if (!index.isValid()) return;
  lst_players_->selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  player_menu_->popup(lst_players_->viewport()->mapToGlobal(at));
}

void ConsoleWindow::EnablePlayerCommands() {
  const bool chosen = SelectedEntry().slot > 0;
  for (QAction* action : player_menu_->actions()) {
    if (!action->isSeparator()) action->setEnabled(chosen);
  }
}

ConsoleWindow::Entry ConsoleWindow::SelectedEntry() const {
  const QModelIndexList selected = lst_players_->selectionModel()->selectedRows();
  if (selected.isEmpty()) return {};
  const QModelIndex source = filter_->mapToSource(selected.front());
  if (!source.isValid() || source.row() >= players_->rows().size()) return {};
  const PlayerRow& row = players_->rows()[source.row()];
  return {row.slot, row.generation, ToBytes(row.name)};
}

int ConsoleWindow::SelectedRoom() const {
  const QList<QListWidgetItem*> selected = room_list_->selectedItems();
  return selected.isEmpty() ? -1 : room_list_->row(selected.front());
}

Channel ConsoleWindow::SelectedChannel() const {
  const int id = options_->checkedId();
  return id < 0 ? Channel::kNone : static_cast<Channel>(id);
}

void ConsoleWindow::RunOnServer(ConsoleCommand command) {
  ConsoleBridge* answers = &bridge_;  // outlives the server thread, and so every posted command
  host_.Post([command = std::move(command), answers](Server& server) {
    RunOperatorCommand(server, command, answers);
  });
}

ConsoleCommand ConsoleWindow::OnEntry(ConsoleVerb verb, const Entry& entry, std::string text) {
  ConsoleCommand command;
  command.verb = verb;
  command.number = entry.slot;
  command.text = std::move(text);
  command.entry_text = entry.name;
  command.generation = entry.generation;
  return command;
}

std::optional<std::string> ConsoleWindow::AskAbout(const Entry& entry, const char* action,
                                                   const std::string& question) {
  const std::optional<QString> answer = asker_.Ask(
      this, FromBytes(QuestionTitle(action, entry.name, entry.slot)), FromBytes(question));
  if (!answer) return std::nullopt;
  return ToBytes(*answer);
}

void ConsoleWindow::Send() {
  ClearMessage();
  const Channel channel = SelectedChannel();
  if (channel == Channel::kNone) {
    ShowMessage(QStringLiteral("Choose a channel first."));
    return;
  }
  const Entry entry = SelectedEntry();
  if (channel == Channel::kPrivate && entry.slot <= 0) {
    ShowMessage(QStringLiteral("Choose a player first."));
    return;
  }
  ConsoleCommand command = OnEntry(SendVerb(channel), entry, ToBytes(txt_send_->text()));
  // Room N is row N-1 of the room list; with no row selected, room 0 reaches no room.
  if (channel == Channel::kRoom) command.number = SelectedRoom() + 1;
  RunOnServer(std::move(command));
  txt_send_->clear();
}

// The player commands act on the chosen entry only; with none chosen they ask nothing.
void ConsoleWindow::Kick() {
  ClearMessage();
  const Entry entry = SelectedEntry();
  if (entry.slot <= 0) return;
  const auto answer = AskAbout(entry, "Kick", KickQuestion(entry.name));
  if (answer) RunOnServer(OnEntry(ConsoleVerb::kKick, entry, *answer));
}

// The question names the player, his slot and address, the address part the ban bars and who
// else in play it would bar.
void ConsoleWindow::Ban() {
  ClearMessage();
  const Entry entry = SelectedEntry();
  if (entry.slot <= 0) return;
  const int row = players_->RowOfSlot(entry.slot);
  if (row < 0) return;
  const QString question = BanQuestionText(players_->rows()[row], players_->rows());
  const auto answer = AskAbout(entry, "Ban", ToBytes(question));
  if (answer) RunOnServer(OnEntry(ConsoleVerb::kBan, entry, *answer));
}

void ConsoleWindow::AddPoints() {
  ClearMessage();
  const Entry entry = SelectedEntry();
  if (entry.slot <= 0) return;
  // The server checks the score against MAX_POINTS and says why it refuses one.
  const auto answer = AskAbout(entry, "Add Points for", PointsQuestion());
  if (answer) RunOnServer(OnEntry(ConsoleVerb::kPoints, entry, *answer));
}

void ConsoleWindow::SetAccess() {
  ClearMessage();
  const Entry entry = SelectedEntry();
  if (entry.slot <= 0) return;
  const auto answer = AskAbout(entry, "Set Access for", AccessQuestion(entry.name));
  if (!answer) return;
  ConsoleCommand command = OnEntry(ConsoleVerb::kAccess, entry, *answer);
  command.name = entry.name;
  RunOnServer(std::move(command));
}

void ConsoleWindow::About() {
  ClearMessage();
  asker_.Inform(this, QString::fromLatin1(kWindowCaption), FromBytes(AboutText()));
}

void ConsoleWindow::ShowBans() {
  ClearMessage();
  bans_dialog_->Refresh();
  bans_dialog_->show();
  bans_dialog_->raise();
  bans_dialog_->activateWindow();
}

bool ConsoleWindow::MayStop(const char* question) {
  if (closing_) return false;
  return !confirm_stop_ ||
         asker_.Confirm(this, QString::fromLatin1(kWindowCaption), QString::fromLatin1(question));
}

void ConsoleWindow::Close() {
  if (!MayStop(kCloseQuestion)) return;
  closing_ = true;
  host_.RequestClose();
  // The server ends once its last writes are done; should that never happen, end it anyway.
  QTimer::singleShot(kCloseGraceMs, this, [this] { host_.ForceStop(); });
}

void ConsoleWindow::CloseServer() {
  if (!MayStop(kCloseServerQuestion)) return;
  closing_ = true;
  host_.RequestCloseServer();
  QTimer::singleShot(kCloseGraceMs, this, [this] { host_.ForceStop(); });
}

// The title bar's close box stops the server as the Close button does (after the same question),
// so that the accounts in play are saved and the program never ends with the server still
// running.
void ConsoleWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  Close();
}

void ConsoleWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (visible_action_) visible_action_->setChecked(true);
}

void ConsoleWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (visible_action_) visible_action_->setChecked(isVisible());
}

void ConsoleWindow::AddTrayIcon() {
  if (tray_) return;
  tray_ = new QSystemTrayIcon(windowIcon(), this);
  tray_->setObjectName(QStringLiteral("trayIcon"));
  tray_->setContextMenu(tray_menu_);
  connect(tray_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::DoubleClick) ToggleConsole();
          });
  UpdateServerStatus();  // the tooltip with the players in play
  tray_->show();
}

bool ConsoleWindow::TrayIconShown() const {
  return tray_ && tray_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void ConsoleWindow::ToggleConsole() {
  if (isVisible()) {
    hide();
    setWindowState(windowState() | Qt::WindowMinimized);
    hidden_to_tray_ = true;
  } else {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    hidden_to_tray_ = false;
  }
}

// Timer1: a minimised window goes to the tray, but only while a tray icon is there to bring it
// back; a window hidden in a tray that has gone away comes back by itself.
void ConsoleWindow::HideWhenMinimised() {
  const bool tray = TrayIconShown();
  if (isVisible() && isMinimized() && tray) {
    hide();
    hidden_to_tray_ = true;
  } else if (!isVisible() && hidden_to_tray_ && !tray && !closing_) {
    ToggleConsole();
  }
}

// The error box of a failed socket: shown without waiting for the operator (the network runs on
// its own thread and never waits for the window), and at most a few at once, so that a burst of
// failures cannot fill the screen; every error also goes to standard error.
void ConsoleWindow::ShowSocketError(int number, const QString& description) {
  const QString text = QStringLiteral("Error # %1: %2").arg(number).arg(description);
  std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  const auto boxes = findChildren<QMessageBox*>(QStringLiteral("socketErrorBox"));
  if (boxes.size() >= kMaxErrorBoxes) return;
  auto* box = new QMessageBox(QMessageBox::Critical, QString::fromLatin1(kWindowCaption), text,
                              QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("socketErrorBox"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  box->show();
}

}  // namespace parlowen::window
