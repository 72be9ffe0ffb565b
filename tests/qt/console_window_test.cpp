// The console window on the offscreen platform, over a real server thread: what it shows and
// what its commands do to the server and its clients.
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <thread>

#include "console/operator_commands.h"
#include "console/qt/console_app.h"
#include "console/qt/player_list.h"
#include "console/qt/status_light.h"
#include "console_test_fixture.h"
#include "core/data_folder.h"
#include "core/ini.h"
#include "server/server.h"
#include "session/chat_panes.h"
#include "session/slots.h"
#include "store/store_writer.h"
#include "wire/notices.h"

using namespace std::chrono_literals;
using parlowen::window::testing::Console;

namespace parlowen::window {
namespace {

// Drives the console window against a real server thread and checks what the window shows, what
// the server holds and what clients receive. The helpers find widgets by object name; server state
// is read through host().Run, which runs a function on the server's thread and returns its result.
// News from that thread reaches the window through the bridge while the event loop runs, so tests
// wait with the QTRY macros before they compare. The usual order is: log clients in, wait for the
// player list, choose a player, set the stub's answer, trigger the command.
QString PaneText(const Console& console, int pane) {
  return console.Find<QPlainTextEdit>(qPrintable(QStringLiteral("txtChat%1").arg(pane)))
      ->toPlainText();
}

// The texts are returned as they stand, trailing spaces included, because the room list is
// compared with its padding.
QStringList Rows(const QListWidget* list) {
  QStringList rows;
  for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
  return rows;
}

// Rows counted through this view's model are rows on show: the filter and the sort act on it, so a
// row number is neither a slot nor a fixed place.
QTableView* PlayerList(const Console& console) {
  return console.Find<QTableView>("lstPlayers");
}

// The player list's column as the view shows it, top to bottom.
QStringList Column(const QAbstractItemModel* model, int column) {
  QStringList rows;
  for (int i = 0; i < model->rowCount(); ++i) rows << model->index(i, column).data().toString();
  return rows;
}

// The names in the order shown, without those the filter hides. Tests use it to compare the list
// and also, inside QTRY_COMPARE, to wait until a login or a departure has reached the window.
QStringList Players(const Console& console) {
  return Column(PlayerList(console)->model(), PlayerListModel::kName);
}

// The view's row of the player, or -1.
int RowOf(const Console& console, const QString& name) {
  return static_cast<int>(Players(console).indexOf(name));
}

// Makes the row current and selected together. ClearAndSelect drops an earlier choice, and Rows
// takes the whole row, which Chosen needs, since selectedRows() reports only rows selected in
// full. The player must be listed already, so callers wait for the list first; a missing name
// fails the test here.
void SelectPlayer(const Console& console, const QString& name) {
  QTableView* list = PlayerList(console);
  const int row = RowOf(console, name);
  QVERIFY(row >= 0);
  list->selectionModel()->setCurrentIndex(
      list->model()->index(row, 0),
      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// The name of the chosen player; empty when nobody is chosen.
QString Chosen(const Console& console) {
  // selectedRows() returns the index of column 0, and its text is the player's name, so this
  // helper depends on the name being the first column.
  const QModelIndexList rows = PlayerList(console)->selectionModel()->selectedRows();
  return rows.isEmpty() ? QString() : rows.front().data().toString();
}

// The rectangle of the row's first cell in viewport coordinates, the ones that RightClick and a
// mouseClick on the viewport expect. It is empty for a row that is not there.
QRect RowRect(const Console& console, int row) {
  QTableView* list = PlayerList(console);
  return list->visualRect(list->model()->index(row, 0));
}

// The centre pixel of the status light.
QColor LightColour(const Console& console) {
  const QPixmap pixmap = console.Find<QLabel>("picStatus")->pixmap();
  const QImage image = pixmap.toImage();
  return image.pixelColor(image.width() / 2, image.height() / 2);
}

// Carries the notice as a QByteArray, a type that Qt's test data columns know without
// registration. The length is taken from the string, so zero bytes inside it would be kept.
QByteArray Bytes(const std::string& text) {
  return QByteArray::fromStdString(text);
}

// window() is not a const member, so the cast lets this helper take the console by const reference
// like its neighbours.
QString StatusText(const Console& console) {
  return const_cast<Console&>(console).window().StatusMessageText();
}

// Right-clicks the player list at `at` (viewport coordinates), as the mouse's right button does.
void RightClick(const Console& console, QPoint at) {
  QTableView* list = PlayerList(console);
  QContextMenuEvent press(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
  QApplication::sendEvent(list->viewport(), &press);
}

// What the server holds, read on its thread.
int SlotPoints(Console& console, int slot) {
  // The number is copied out on the server's thread, so no pointer into the server's state leaves
  // the lambda and nothing is read while the server changes it. The slot must exist, as the result
  // of Slot() is used at once.
  return console.host().Run(
      [slot](Server& server) { return static_cast<int>(server.state().Slot(slot)->Points); });
}
int SlotAccess(Console& console, int slot) {
  return console.host().Run([slot](Server& server) { return server.state().SlotAccess(slot); });
}
// Reads the account file, not the server's memory, so it sees only what has been written by now.
// Callers wait for the confirmation on the status line first.
std::string AccountKey(const Console& console, const char* name, const char* key) {
  return ReadIniValue(console.dir() / (std::string("accounts/") + name + ".ini"), "Account", key);
}
// A file of the data folder ("" when missing), with every write handed to the store writer so far
// in it.
std::string FileText(Console& console, std::string_view relative) {
  console.host().Run([](Server& server) { server.writer().Drain(); });
  return console.dir().Exists(relative) ? console.dir().Read(relative) : std::string();
}

}  // namespace

// The tests share nothing: each works over its own temporary data folder, so their order does not
// matter. A slot whose name ends in _data fills the rows for the slot of the same name, which then
// runs once for each row.
class ConsoleWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void ControlsAndCaptions();
  void RoomListRowsWithTheFirstSelected();
  void ConnectionShowsOnTheMainPane();
  void PlayerListFollowsThePlayingSlots();
  void RightButtonOpensThePlayerMenu();
  void RightClickOnBlankSpaceOpensNothing();
  void PlayerMenuCommands_data();
  void PlayerMenuCommands();
  void CancelChangesNothing_data();
  void CancelChangesNothing();
  void ChoiceFollowsThePlayer();
  void FilterAndSortThePlayerList();
  void BanQuestionNamesTheAddressPart();
  void AfterAKickNothingIsSelected();
  void KickSparesANewPlayerInTheSlot();
  void KickSparesAPlayerWhoCameBack();
  void AddPointsSetsTheScore();
  void AddPointsRefusesWhatIsNoScore_data();
  void AddPointsRefusesWhatIsNoScore();
  void SetAccessMakesAnAdministrator();
  void SendOnEachOption_data();
  void SendOnEachOption();
  void EnterInTheSendBoxSends();
  void EnterInThePlayerListSendsNothing();
  void SentMessageAppearsInItsPane();
  void SendWithoutAChannelSaysSo();
  void BansDialogListsAndLifts();
  void BansDialogFollowsBansMadeMeanwhile();
  void BansDialogNamesOlderBansFromTheLog();
  void StatusLineShowsPlayersPortAndUptime();
  void MinimumSizeKeepsEveryControlWhole();
  void StartupFailureShowsAnErrorBox();
  void AboutShowsTheAboutText();
  void PaneScrolledUpStaysPut();
  void StatusMessagesFitAndGo();
  void TrayShowsPlayersAndVisibility();
  void MnemonicsPressTheButtons();
  void LineLimitEmptiesThePaneJustWritten();
  void StatusLightFollowsTheListener();
  void SocketErrorBoxDoesNotBlock();
  void ToggleConsoleHidesAndShows();
  void CloseSavesAndStops();
  void CloseServerNotifiesAndStops();
  void StoppingAsksFirst_data();
  void StoppingAsksFirst();
  void NoConfirmStopsWithoutAsking();
};

// Pins down the object names by which the other tests find their controls, along with the captions
// and the starting state. A renamed widget should fail here first. The resize comes last, because
// the checks at the top expect the default size.
void ConsoleWindowTest::ControlsAndCaptions() {
  Console console;
  QVERIFY(console.started());
  ConsoleWindow& window = console.window();
  QCOMPARE(window.windowTitle(), QStringLiteral("Parlowen [Server]"));
  QCOMPARE(window.size(), QSize(521, 341));

  const struct {
    const char* name;
    const char* caption;
  } frames[] = {
      {"Frame1", "Options"}, {"Frame2", "Players"}, {"Frame3", "Chat"}, {"Frame4", "Rooms"}};
  for (const auto& frame : frames) {
    auto* box = console.Find<QGroupBox>(frame.name);
    QVERIFY2(box, frame.name);
    QCOMPARE(box->title(), QString::fromLatin1(frame.caption));
  }
  QCOMPARE(console.Find<QLabel>("Label1")->text(), QStringLiteral("Status:"));
  QVERIFY(console.Find<QLabel>("picStatus"));
  QCOMPARE(console.Find<QPushButton>("cmdClose")->text(), QStringLiteral("&Close"));
  QCOMPARE(console.Find<QPushButton>("cmdAbout")->text(), QStringLiteral("&About "));
  QCOMPARE(console.Find<QPushButton>("cmdBans")->text(), QStringLiteral("&Bans"));
  // Enter presses Send from the send box only, so Send is not the window's default button.
  QVERIFY(!console.Find<QPushButton>("cmdSend")->isDefault());
  QCOMPARE(console.Find<QPushButton>("cmdSend")->text(), QStringLiteral("&Send"));
  QVERIFY(console.Find<QLineEdit>("txtSend")->text().isEmpty());
  QVERIFY(Players(console).isEmpty());

  // A tab's index is also the number of its pane: tab 5, "Admin", holds txtChat5. The tests that
  // read panes by number count the same way.
  auto* tabs = console.Find<QTabWidget>("SSTab1");
  QCOMPARE(tabs->count(), 7);
  const QStringList captions = {"Main", "Broadcast", "Global", "Room", "Private", "Admin", "Emote"};
  for (int i = 0; i < 7; ++i) {
    QCOMPARE(tabs->tabText(i), captions[i]);
    auto* pane = console.Find<QPlainTextEdit>(qPrintable(QStringLiteral("txtChat%1").arg(i)));
    QVERIFY(pane);
    QVERIFY(pane->isReadOnly());
    QVERIFY(tabs->widget(i)->isAncestorOf(pane));
  }

  // The radio buttons are numbered from 2, so the caption at i belongs to Option(i + 2): Option2
  // is Admin and Option7 is Emote. This is not the order of the tabs, where Admin is 5 and Emote
  // 6.
  const QStringList options = {"Admin", "Private", "Room", "Global", "Broadcast", "Emote"};
  for (int i = 0; i < 6; ++i) {
    auto* option = console.Find<QRadioButton>(qPrintable(QStringLiteral("Option%1").arg(i + 2)));
    QVERIFY(option);
    QCOMPARE(option->text(), options[i]);
    QVERIFY(!option->isChecked());
  }

  // A separator is written as "-", so one comparison checks the entries, their order and their
  // grouping.
  QStringList items;
  for (QAction* action : console.Find<QMenu>("mnuPlayer")->actions()) {
    items << (action->isSeparator() ? QStringLiteral("-") : action->text());
  }
  QCOMPARE(items, (QStringList{"Kick", "Ban", "Kick/Ban", "-", "Add Points", "Set Access"}));
  items.clear();
  for (QAction* action : console.Find<QMenu>("MenuPopup")->actions()) {
    items << (action->isSeparator() ? QStringLiteral("-") : action->text());
  }
  QCOMPARE(items, (QStringList{"Visible", "-", "Close Server"}));

  // The layout gives a larger window to the panes and the lists.
  auto* pane = console.Find<QPlainTextEdit>("txtChat0");
  QTableView* players = PlayerList(console);
  const QSize before = pane->size();
  const QSize list = players->size();
  window.resize(900, 600);
  // The window grows by 379 by 259 pixels, from 521 by 341. The bounds ask for less because the
  // pane and the lists share the gain: more than 150 in width for the pane and more than 100 for
  // the player list.
  QTRY_VERIFY(pane->width() > before.width() + 150 && pane->height() > before.height() + 200);
  QVERIFY(players->width() > list.width() + 100 && players->height() > list.height() + 200);
}

// With MAX_ROOMS=3 there are three rows even though nobody is in a room. A row is the number, a
// colon, a space and then 40 spaces. The first row is selected from the start, so a message to the
// room channel has a target before the operator picks one.
void ConsoleWindowTest::RoomListRowsWithTheFirstSelected() {
  Console console;
  QVERIFY(console.started());
  auto* rooms = console.Find<QListWidget>("RoomList");
  const QString blank(40, QLatin1Char(' '));
  QCOMPARE(Rows(rooms), (QStringList{"1: " + blank, "2: " + blank, "3: " + blank}));
  QCOMPARE(rooms->selectedItems().size(), 1);
  QCOMPARE(rooms->row(rooms->selectedItems().front()), 0);
}

void ConsoleWindowTest::ConnectionShowsOnTheMainPane() {
  Console console;
  QVERIFY(console.started());
  // The connection alone is enough for the line; no login is made here.
  auto connected = client::Connection::Connect("127.0.0.1", console.port());
  QVERIFY(connected.Ok());
  QTRY_VERIFY(PaneText(console, 0).contains("Received connection from 127.0.0.1."));
  // Each line follows a line break, so the pane starts with an empty line.
  QVERIFY(PaneText(console, 0).startsWith('\n'));
}

// The list follows slots, not arrival. Alice has slot 1 and Bob slot 2; once Alice has left, Carol
// gets slot 1 and stands above Bob, who keeps slot 2. By order of arrival Bob would come first.
void ConsoleWindowTest::PlayerListFollowsThePlayingSlots() {
  Console console;
  QVERIFY(console.started());
  client::Connection alice = console.LogIn("Alice");
  QVERIFY(alice.IsOpen());
  QTRY_COMPARE(Players(console), QStringList{"Alice"});
  client::Connection bob = console.LogIn("Bob");
  QVERIFY(bob.IsOpen());
  QTRY_COMPARE(Players(console), (QStringList{"Alice", "Bob"}));
  QTRY_VERIFY(PaneText(console, 0).contains("Bob has logged in from 127.0.0.1."));

  alice.Close();
  // The wait matters for the next step: Carol can get slot 1 only after the server has dealt with
  // Alice's leaving.
  QTRY_COMPARE(Players(console), QStringList{"Bob"});
  // A new player takes the free slot 1 and is listed first again.
  client::Connection carol = console.LogIn("Carol");
  QVERIFY(carol.IsOpen());
  QTRY_COMPARE(Players(console), (QStringList{"Carol", "Bob"}));
  const QAbstractItemModel* model = PlayerList(console)->model();
  QCOMPARE(Column(model, PlayerListModel::kSlot), (QStringList{"1", "2"}));
  QCOMPARE(Column(model, PlayerListModel::kAddress), (QStringList{"127.0.0.1", "127.0.0.1"}));
  QCOMPARE(Column(model, PlayerListModel::kAccess), (QStringList{"0", "0"}));
}

// A right-click on an entry selects it and opens the menu for it.
void ConsoleWindowTest::RightButtonOpensThePlayerMenu() {
  Console console;
  QVERIFY(console.started());
  client::Connection alice = console.LogIn("Alice");
  client::Connection bob = console.LogIn("Bob");
  QVERIFY(alice.IsOpen() && bob.IsOpen());
  QTRY_COMPARE(Players(console), (QStringList{"Alice", "Bob"}));
  QTableView* list = PlayerList(console);
  auto* menu = console.Find<QMenu>("mnuPlayer");
  // Alice is chosen first, so that Bob's being chosen at the end can only come from the
  // right-click. The left click in between must leave the menu closed.
  SelectPlayer(console, "Alice");
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, RowRect(console, 0).center());
  QVERIFY(!menu->isVisible());
  RightClick(console, RowRect(console, 1).center());
  QTRY_VERIFY(menu->isVisible());
  QCOMPARE(list->selectionModel()->selectedRows().size(), 1);
  QCOMPARE(Chosen(console), QStringLiteral("Bob"));
  QVERIFY(console.Find<QAction>("mnuKick")->isEnabled());
  menu->hide();
}

void ConsoleWindowTest::RightClickOnBlankSpaceOpensNothing() {
  Console console;
  QVERIFY(console.started());
  client::Connection alice = console.LogIn("Alice");
  QVERIFY(alice.IsOpen());
  QTRY_COMPARE(Players(console), QStringList{"Alice"});
  // With Alice chosen the player commands are available, so the menu stays shut because of where
  // the click falls and not for want of a choice.
  SelectPlayer(console, "Alice");
  QTableView* list = PlayerList(console);
  // 40 pixels below the last row. The check with indexAt proves that no entry lies there; without
  // it a taller row could turn this into a click on Alice.
  const QPoint below(10, RowRect(console, 0).bottom() + 40);
  QVERIFY(!list->indexAt(below).isValid());
  RightClick(console, below);
  // A QTRY check for "not visible" would pass at once, so a fixed pause gives a menu the time to
  // appear.
  QTest::qWait(100);
  QVERIFY(!console.Find<QMenu>("mnuPlayer")->isVisible());
}

const char* const kAliceBanQuestion =
    "Why do you want to ban Alice (slot 1, 127.0.0.1)?\n\n"
    "The ban bars every address that starts with 127.0.0., now and later.\n"
    "Nobody else in play is from there.\n\n"
    "A reason of one space bans without a reason.";

// A blank prompt and title mean that no question may be asked. The two rows about OK without text
// differ on purpose: the kick goes through without a reason, while the ban does nothing, since its
// question wants one space for a ban without a reason.
void ConsoleWindowTest::PlayerMenuCommands_data() {
  QTest::addColumn<QString>("action");
  QTest::addColumn<QString>("answer");
  QTest::addColumn<QString>("prompt");
  QTest::addColumn<QString>("title");
  QTest::addColumn<bool>("disconnected");
  QTest::addColumn<bool>("banned");
  QTest::newRow("kick") << "mnuKick"
                        << "spam"
                        << "Why do you want to kick Alice?"
                        << "Kick Alice, slot 1" << true << false;
  QTest::newRow("kick, OK with no reason") << "mnuKick"
                                           << ""
                                           << "Why do you want to kick Alice?"
                                           << "Kick Alice, slot 1" << true << false;
  QTest::newRow("ban") << "mnuBan"
                       << "cheat" << kAliceBanQuestion << "Ban Alice, slot 1" << true << true;
  QTest::newRow("ban, OK with no answer")
      << "mnuBan"
      << "" << kAliceBanQuestion << "Ban Alice, slot 1" << false << false;
  QTest::newRow("kick/ban does nothing") << "mnuKickBan"
                                         << "x"
                                         << ""
                                         << "" << false << false;
}

// Triggers one menu action and follows it to the question, the connection and the ban file. The
// stub answers at once, so trigger() returns with the question already recorded and the prompts
// can be compared without a wait.
void ConsoleWindowTest::PlayerMenuCommands() {
  QFETCH(QString, action);
  QFETCH(QString, answer);
  QFETCH(QString, prompt);
  QFETCH(QString, title);
  QFETCH(bool, disconnected);
  QFETCH(bool, banned);
  Console console;
  QVERIFY(console.started());
  client::Connection alice = console.LogIn("Alice");
  QVERIFY(alice.IsOpen());
  QTRY_COMPARE(Players(console), QStringList{"Alice"});
  SelectPlayer(console, "Alice");

  console.asker().answer = answer;
  console.Find<QAction>(qPrintable(action))->trigger();
  QCOMPARE(console.asker().prompts, prompt.isEmpty() ? QStringList{} : QStringList{prompt});
  QCOMPARE(console.asker().titles, title.isEmpty() ? QStringList{} : QStringList{title});
  // Where a disconnect is due the limit is generous. In the other rows the wait can only run out,
  // so it is kept short.
  QCOMPARE(alice.WaitClosed(disconnected ? 3000ms : 300ms), disconnected);
  // The function does nothing; the call is made for the round trip through the server's thread
  // before the test looks at a file that the command may have changed there.
  console.host().Run([](Server&) {});
  // A ban line is the barred part of the address, a comma and the banner, which is "Server" for
  // the operator. A missing file counts as no ban.
  const bool listed =
      console.dir().Exists("banlist.txt") &&
      console.dir().Read("banlist.txt").find("127.0.0.,Server") != std::string::npos;
  QCOMPARE(listed, banned);
  if (disconnected) QTRY_VERIFY(Players(console).isEmpty());
}

// "Kick/Ban" has no row, because it asks no question and the test expects exactly one.
void ConsoleWindowTest::CancelChangesNothing_data() {
  QTest::addColumn<QString>("action");
  QTest::newRow("kick") << "mnuKick";
  QTest::newRow("ban") << "mnuBan";
  QTest::newRow("add points") << "mnuPoints";
  QTest::newRow("set access") << "mnuAccess";
}

// Cancel (Escape, closing the box) answers nothing: no kick, no ban line, no score, no level.
void ConsoleWindowTest::CancelChangesNothing() {
  QFETCH(QString, action);
  Console console;
  QVERIFY(console.started());
  client::Connection alice = console.LogIn("Alice");
  client::Connection bob = console.LogIn("Bob");
  QVERIFY(alice.IsOpen() && bob.IsOpen());
  QTRY_COMPARE(Players(console), (QStringList{"Alice", "Bob"}));
  // Empties what the logins sent to Bob, so that whatever he reads later would come from the
  // command.
  bob.ReadAvailable(100ms);
  SelectPlayer(console, "Alice");
  // Taken after both logins and before the command, so the files the logins wrote are part of both
  // images and cannot make them differ.
  const std::string before = console.dir().Image();

  // nullopt is Cancel. An empty text would be OK with nothing typed, which for a kick is a valid
  // answer.
  console.asker().answer = std::nullopt;
  console.Find<QAction>(qPrintable(action))->trigger();
  QCOMPARE(console.asker().prompts.size(), 1);
  QVERIFY(!alice.WaitClosed(300ms));
  console.host().Run([](Server&) {});
  QCOMPARE(bob.ReadAvailable(100ms), std::string());  // no announcement either
  QCOMPARE(console.dir().Image(), before);            // no ban line, no score, no log line
  QCOMPARE(SlotPoints(console, 1), 0);
  QCOMPARE(SlotAccess(console, 1), 0);
  QCOMPARE(Players(console), (QStringList{"Alice", "Bob"}));
}

// The choice is the player, not the row: it stays on Bob while another leaves and while one
// joins above him; when Bob himself leaves nothing is chosen, the player commands are disabled,
// and a command run anyway asks and does nothing.
void ConsoleWindowTest::ChoiceFollowsThePlayer() {
  Console console;
  QVERIFY(console.started());
  client::Connection alice = console.LogIn("Alice");
  client::Connection bob = console.LogIn("Bob");
  client::Connection carol = console.LogIn("Carol");
  QVERIFY(alice.IsOpen() && bob.IsOpen() && carol.IsOpen());
  QTRY_COMPARE(Players(console), (QStringList{"Alice", "Bob", "Carol"}));
  QVERIFY(!console.Find<QAction>("mnuKick")->isEnabled());  // nobody chosen yet
  SelectPlayer(console, "Bob");
  QVERIFY(console.Find<QAction>("mnuKick")->isEnabled());

  alice.Close();
  QTRY_COMPARE(Players(console), (QStringList{"Bob", "Carol"}));
  QCOMPARE(Chosen(console), QStringLiteral("Bob"));
  // Dave takes the free slot 1, the row above Bob's.
  client::Connection dave = console.LogIn("Dave");
  QTRY_COMPARE(Players(console), (QStringList{"Dave", "Bob", "Carol"}));
  QCOMPARE(Chosen(console), QStringLiteral("Bob"));
  // Bob was on row 0 while slot 1 was free and is on row 1 now that Dave is above him. The current
  // index has to move with the selection, or the keyboard and the commands would point at
  // different players.
  QCOMPARE(PlayerList(console)->selectionModel()->currentIndex().row(), 1);
  console.asker().answer = QStringLiteral("spam");
  console.Find<QAction>("mnuKick")->trigger();
  QCOMPARE(console.asker().titles, QStringList{"Kick Bob, slot 2"});
  // Waits for the kick to take effect on Bob's connection; the list and the choice are checked
  // after that.
  QVERIFY(bob.WaitClosed(3000ms));

  QTRY_COMPARE(Players(console), (QStringList{"Dave", "Carol"}));
  QVERIFY(Chosen(console).isEmpty());
  QVERIFY(!PlayerList(console)->selectionModel()->currentIndex().isValid());
  for (const char* name : {"mnuKick", "mnuBan", "mnuPoints", "mnuAccess"}) {
    QVERIFY2(!console.Find<QAction>(name)->isEnabled(), name);
  }
  // Called directly, past the disabled actions, to show that the commands check the choice
  // themselves. The prompt count stays at 1, the question from Bob's kick.
  console.window().Kick();
  console.window().Ban();
  QCOMPARE(console.asker().prompts.size(), 1);
  QVERIFY(!dave.WaitClosed(200ms));
  QVERIFY(!carol.WaitClosed(200ms));
}

// The filter box narrows the list to the rows that hold its text in any column, in any letter
// case; a choice the filter hides ends. A header click sorts by that column.
void ConsoleWindowTest::FilterAndSortThePlayerList() {
  Console console;
  QVERIFY(console.started());
  const PlayerDetails rows[] = {{3, 7, "Mallory", "10.1.2.3", 0, "Knights"},
                                {5, 8, "alice", "192.168.0.10", 2, ""},
                                {9, 9, "Bob", "192.168.0.9", 0, "knights"}};
  for (const PlayerDetails& row : rows) console.bridge().OnPlayerDetails(row);
  QTRY_COMPARE(Players(console), (QStringList{"Mallory", "alice", "Bob"}));
  SelectPlayer(console, "Bob");
  auto* filter = console.Find<QLineEdit>("txtFilter");
  // The cases run in order and build on one another. Bob is chosen beforehand and stays so through
  // the first two, which both show him. The third hides him and ends the choice; clearing the
  // filter then brings his row back but not the choice.
  const struct {
    const char* text;
    QStringList shown;
    const char* chosen;
  } cases[] = {
      {"KNIGHTS", {"Mallory", "Bob"}, "Bob"},
      {"192.168.", {"alice", "Bob"}, "Bob"},
      {"10.1.2", {"Mallory"}, ""},
      {"", {"Mallory", "alice", "Bob"}, ""},
  };
  for (const auto& c : cases) {
    filter->setText(QString::fromLatin1(c.text));
    QCOMPARE(Players(console), c.shown);
    QCOMPARE(Chosen(console), QString::fromLatin1(c.chosen));
  }
  QTableView* list = PlayerList(console);
  // Names sort without regard to letter case. By character code "alice" would come last, after
  // "Bob" and "Mallory".
  list->sortByColumn(PlayerListModel::kName, Qt::AscendingOrder);
  QCOMPARE(Players(console), (QStringList{"alice", "Bob", "Mallory"}));
  // Addresses sort by their numbers: 192.168.0.9 before 192.168.0.10.
  list->sortByColumn(PlayerListModel::kAddress, Qt::AscendingOrder);
  QCOMPARE(Players(console), (QStringList{"Mallory", "Bob", "alice"}));
  // A guild change reaches the row.
  console.bridge().OnPlayerDetails({5, 8, "alice", "192.168.0.10", 2, "Rooks"});
  // The list is still sorted by address, so the rows are Mallory, Bob and alice, and the new guild
  // shows in the last one.
  QTRY_COMPARE(Column(list->model(), PlayerListModel::kGuild),
               (QStringList{"Knights", "knights", "Rooks"}));
}

// The Ban question names the player, his slot and address, the part of it that the ban bars, and
// who else in play shares that part (10.1.20.3 does not).
void ConsoleWindowTest::BanQuestionNamesTheAddressPart() {
  Console console;
  QVERIFY(console.started());
  const PlayerDetails rows[] = {{3, 7, "Mallory", "10.1.2.3", 0, ""},
                                {4, 8, "Trent", "10.1.2.77", 0, ""},
                                {5, 9, "Eve", "10.1.20.3", 0, ""}};
  for (const PlayerDetails& row : rows) console.bridge().OnPlayerDetails(row);
  QTRY_COMPARE(Players(console).size(), 3);
  SelectPlayer(console, "Mallory");
  // Cancel for all three questions, so that their wording can be read while no ban is carried out.
  console.asker().answer = std::nullopt;
  console.Find<QAction>("mnuBan")->trigger();
  QCOMPARE(console.asker().titles, QStringList{"Ban Mallory, slot 3"});
  QCOMPARE(console.asker().prompts,
           QStringList{"Why do you want to ban Mallory (slot 3, 10.1.2.3)?\n\n"
                       "The ban bars every address that starts with 10.1.2., now and later.\n"
                       "Also in play from there: Trent (slot 4, 10.1.2.77).\n\n"
                       "A reason of one space bans without a reason."});
  SelectPlayer(console, "Eve");
  console.Find<QAction>("mnuBan")->trigger();
  QVERIFY(
      console.asker().prompts.back().contains("starts with 10.1.20., now and later.\n"
                                              "Nobody else in play is from there."));
  // A crowd from one address part is named by its first five and counted.
  for (int slot = 10; slot < 17; ++slot) {
    console.bridge().OnPlayerDetails(
        {slot, 100, "P" + std::to_string(slot), "10.1.2." + std::to_string(slot), 0, ""});
  }
  // The first three rows and the seven new ones make ten. Eight others share 10.1.2. with Mallory:
  // Trent and P10 to P16. Five are named, Trent and P10 to P13, which leaves three to be counted.
  // Eve is not among them.
  QTRY_COMPARE(Players(console).size(), 10);
  SelectPlayer(console, "Mallory");
  console.Find<QAction>("mnuBan")->trigger();
  QVERIFY2(console.asker().prompts.back().contains(
               "Also in play from there: Trent (slot 4, 10.1.2.77), P10 (slot 10, 10.1.2.10), "
               "P11 (slot 11, 10.1.2.11), P12 (slot 12, 10.1.2.12), P13 (slot 13, 10.1.2.13), "
               "and 3 more.\n"),
           qPrintable(console.asker().prompts.back()));
}

void ConsoleWindowTest::AfterAKickNothingIsSelected() {
  Console console;
  QVERIFY(console.started());
  client::Connection alice = console.LogIn("Alice");
  client::Connection bob = console.LogIn("Bob");
  QVERIFY(alice.IsOpen() && bob.IsOpen());
  QTRY_COMPARE(Players(console), (QStringList{"Alice", "Bob"}));
  // Alice is on row 0, and Bob moves up to that row when she goes. A choice kept by row number
  // would then fall on Bob.
  SelectPlayer(console, "Alice");
  console.asker().answer = QStringLiteral("spam");
  console.Find<QAction>("mnuKick")->trigger();
  QVERIFY(alice.WaitClosed(3000ms));
  QTRY_COMPARE(Players(console), QStringList{"Bob"});
  QVERIFY(Chosen(console).isEmpty());
  QVERIFY(!console.Find<QAction>("mnuKick")->isEnabled());
  // The message gives the slot and the name, here 1 and Alice.
  QTRY_COMPARE(StatusText(console), QStringLiteral("kicked 1 Alice"));
  // A second Kick, or Add Points, reaches nobody: Bob was never chosen.
  console.Find<QAction>("mnuKick")->trigger();
  console.Find<QAction>("mnuPoints")->trigger();
  // Still the one question from the first kick.
  QCOMPARE(console.asker().prompts.size(), 1);
  QVERIFY(!bob.WaitClosed(300ms));
}

// The entry names the player who was in the slot when the operator chose it: should he leave, and
// another player take the slot, while the question is open, the command leaves the new one alone.
void ConsoleWindowTest::KickSparesANewPlayerInTheSlot() {
  Console console;
  QVERIFY(console.started());
  client::Connection alice = console.LogIn("Alice");
  QVERIFY(alice.IsOpen());
  QTRY_COMPARE(Players(console), QStringList{"Alice"});
  SelectPlayer(console, "Alice");
  // Declared outside the hook, so that the connection made while the question is open is still
  // there to be checked afterwards.
  client::Connection carol;
  console.asker().answer = "spam";
  // Runs inside Ask, after the command has taken its target and before it has the answer. It
  // closes Alice's connection and polls until slot 1 is no longer connected, at most 100 times 20
  // ms or about 2 seconds. Without that wait Carol could be given another slot and the test would
  // miss its case.
  console.asker().while_asking = [&] {
    alice.Close();
    for (int i = 0; i < 100 && console.host().Run([](Server& s) { return s.net().Connected(1); });
         ++i) {
      std::this_thread::sleep_for(20ms);
    }
    carol = console.LogIn("Carol");
  };
  console.Find<QAction>("mnuKick")->trigger();
  QVERIFY(carol.IsOpen());
  // Proves that the setup worked: Carol does sit in slot 1, so she is not spared merely for being
  // elsewhere.
  QCOMPARE(console.host().Run([](Server& server) { return server.state().SlotName(1); }),
           std::string("Carol"));
  QVERIFY(!carol.WaitClosed(300ms));
  QTRY_COMPARE(Players(console), QStringList{"Carol"});
}

// The same holds for the same player come back on a new connection in the same slot: the
// operator chose the connection he saw, and the one he has now may be somebody else's client.
void ConsoleWindowTest::KickSparesAPlayerWhoCameBack() {
  Console console;
  QVERIFY(console.started());
  client::Connection alice = console.LogIn("Alice");
  QVERIFY(alice.IsOpen());
  QTRY_COMPARE(Players(console), QStringList{"Alice"});
  SelectPlayer(console, "Alice");
  client::Connection again;
  console.asker().answer = "spam";
  // The same steps as in the test above, with Alice herself returning. Name and slot are both the
  // same as before, so a check of either would let the kick through; only something tied to the
  // connection can tell the two apart.
  console.asker().while_asking = [&] {
    alice.Close();
    for (int i = 0; i < 100 && console.host().Run([](Server& s) { return s.net().Connected(1); });
         ++i) {
      std::this_thread::sleep_for(20ms);
    }
    again = console.LogIn("Alice");
  };
  console.Find<QAction>("mnuKick")->trigger();
  QVERIFY(again.IsOpen());
  QVERIFY(!again.WaitClosed(300ms));
  // The operator is told that nothing was done, with the name and slot he had chosen.
  QTRY_COMPARE(StatusText(console), QStringLiteral("Alice is no longer in slot 1: nothing done."));
}

// Follows one value through the question, the status line, the server's slot and the account file.
// In spite of the caption "Add Points", the question asks what to change the score to, so 750 is
// the new score and not an amount to add.
void ConsoleWindowTest::AddPointsSetsTheScore() {
  Console console;
  QVERIFY(console.started());
  client::Connection alice = console.LogIn("Alice");
  QVERIFY(alice.IsOpen());
  QTRY_COMPARE(Players(console), QStringList{"Alice"});
  SelectPlayer(console, "Alice");
  console.asker().answer = "750";
  console.Find<QAction>("mnuPoints")->trigger();
  QCOMPARE(console.asker().prompts, QStringList{"What would you like to change the score to?"});
  QCOMPARE(console.asker().titles, QStringList{"Add Points for Alice, slot 1"});
  // The confirmation comes once the store writer has written the file.
  QTRY_COMPARE(StatusText(console), QStringLiteral("points 1 Alice 750"));
  QCOMPARE(SlotPoints(console, 1), 750);
  QCOMPARE(AccountKey(console, "Alice", "Points"), std::string("750"));
}

// The fixture sets MAX_POINTS=10000, so 10001 and -10001 lie one past either end of the range. The
// rows without a number in them must be refused too and not read as 0.
void ConsoleWindowTest::AddPointsRefusesWhatIsNoScore_data() {
  QTest::addColumn<QString>("answer");
  QTest::newRow("a word") << "lots";
  QTest::newRow("empty") << "";
  QTest::newRow("a fraction") << "1.5";
  QTest::newRow("above MAX_POINTS") << "10001";
  QTest::newRow("below -MAX_POINTS") << "-10001";
  QTest::newRow("beyond the field") << "40000";
}

void ConsoleWindowTest::AddPointsRefusesWhatIsNoScore() {
  QFETCH(QString, answer);
  Console console;
  QVERIFY(console.started());
  client::Connection alice = console.LogIn("Alice");
  QVERIFY(alice.IsOpen());
  QTRY_COMPARE(Players(console), QStringList{"Alice"});
  SelectPlayer(console, "Alice");
  // The whole file is kept for comparison, so a refused answer may not touch another key either.
  const std::string before = console.dir().Read("accounts/Alice.ini");
  console.asker().answer = answer;
  console.Find<QAction>("mnuPoints")->trigger();
  // The answer is repeated in quotes as it was typed, so the row "1.5" reads: "1.5" is not a whole
  // number from -10000 to 10000.
  QTRY_COMPARE(StatusText(console),
               "Score not changed: \"" + answer + "\" is not a whole number from -10000 to 10000.");
  QCOMPARE(console.dir().Read("accounts/Alice.ini"), before);
  QCOMPARE(SlotPoints(console, 1), 0);
}

// "Set Access" writes the level into the account file and onto the playing slot, so the player
// can use the administrators' channels at once and keeps the level after he leaves.
void ConsoleWindowTest::SetAccessMakesAnAdministrator() {
  Console console;
  QVERIFY(console.started());
  client::Connection alice = console.LogIn("Alice");
  QVERIFY(alice.IsOpen());
  QTRY_COMPARE(Players(console), QStringList{"Alice"});
  SelectPlayer(console, "Alice");
  console.asker().answer = "3";
  console.Find<QAction>("mnuAccess")->trigger();
  QCOMPARE(console.asker().titles, QStringList{"Set Access for Alice, slot 1"});
  QCOMPARE(console.asker().prompts, QStringList{QString::fromLatin1(AccessQuestion("Alice"))});
  // This wait comes before the reads below: the confirmation means that the slot and the account
  // file both hold the new level.
  QTRY_COMPARE(StatusText(console), QStringLiteral("access Alice 3"));
  QCOMPARE(SlotAccess(console, 1), 3);
  QCOMPARE(AccountKey(console, "Alice", "Access"), std::string("3"));
  QVERIFY(FileText(console, kAdminLog).find("The server has set the access of Alice to 3.") !=
          std::string::npos);
  // The file is read again once she has left, since whatever is written on leaving must not bring
  // the old level back.
  alice.Close();
  QTRY_VERIFY(Players(console).isEmpty());
  console.host().Run([](Server&) {});
  QCOMPARE(AccountKey(console, "Alice", "Access"), std::string("3"));

  // A level outside 0..255 changes nothing and says why.
  client::Connection again = console.LogIn("Bob");
  QTRY_COMPARE(Players(console), QStringList{"Bob"});
  SelectPlayer(console, "Bob");
  // 256 is the first number past the range. Bob's account starts with level 0, the default of
  // LogIn, and must still hold it afterwards.
  console.asker().answer = "256";
  console.Find<QAction>("mnuAccess")->trigger();
  QTRY_COMPARE(StatusText(console),
               QStringLiteral("Access not changed: \"256\" is not a whole number from 0 to 255."));
  QCOMPARE(AccountKey(console, "Bob", "Access"), std::string("0"));
}

// The columns hold the exact bytes that each client must receive; none means silence. Alice has
// level 0 and Boss level 2, so the admin notice reaches Boss alone. The private one goes to Alice,
// the chosen player. The room message reaches neither, since neither has entered a room. Broadcast
// and emote send the bare text.
void ConsoleWindowTest::SendOnEachOption_data() {
  QTest::addColumn<QString>("option");
  QTest::addColumn<QByteArray>("to_player");
  QTest::addColumn<QByteArray>("to_admin");
  const std::string text = "Server restarts soon";
  QTest::newRow("admin") << "Option2" << QByteArray() << Bytes(AdminNotice(text, 11));
  QTest::newRow("private") << "Option3" << Bytes(PlayerNotice(text, 0)) << QByteArray();
  QTest::newRow("room") << "Option4" << QByteArray() << QByteArray();
  QTest::newRow("global") << "Option5" << Bytes(GlobalNotice(text, 2))
                          << Bytes(GlobalNotice(text, 2));
  QTest::newRow("broadcast") << "Option6" << Bytes(text) << Bytes(text);
  QTest::newRow("emote") << "Option7" << Bytes(text) << Bytes(text);
}

void ConsoleWindowTest::SendOnEachOption() {
  QFETCH(QString, option);
  QFETCH(QByteArray, to_player);
  QFETCH(QByteArray, to_admin);
  Console console;
  QVERIFY(console.started());
  client::Connection alice = console.LogIn("Alice");
  client::Connection boss = console.LogIn("Boss", "secret", 2);
  QVERIFY(alice.IsOpen() && boss.IsOpen());
  QTRY_COMPARE(Players(console), (QStringList{"Alice", "Boss"}));
  // The logins cause traffic of their own. It is read away here, so that the next bytes can only
  // belong to the operator's message.
  alice.ReadAvailable(100ms);
  boss.ReadAvailable(100ms);

  // Chosen for the private row, which needs a player; the other channels do not depend on the
  // choice.
  SelectPlayer(console, "Alice");
  if (!option.isEmpty()) console.Find<QRadioButton>(qPrintable(option))->setChecked(true);
  console.Find<QLineEdit>("txtSend")->setText("Server restarts soon");
  QTest::mouseClick(console.Find<QPushButton>("cmdSend"), Qt::LeftButton);

  for (auto [connection, expected] : {std::pair{&alice, to_player}, std::pair{&boss, to_admin}}) {
    if (expected.isEmpty()) {
      QCOMPARE(connection->ReadAvailable(300ms), std::string());
    } else {
      // Asks for as many bytes as the notice has, since a stream may deliver it in pieces. For a
      // client that must get nothing, 300 ms of silence stand as the proof.
      auto got = connection->ReadBytes(static_cast<std::size_t>(expected.size()), 3000ms);
      QVERIFY(got.has_value());
      QCOMPARE(QByteArray::fromStdString(*got), expected);
    }
  }
  // The box is emptied for the next message, and the operator is told how many it reached.
  QCOMPARE(console.Find<QLineEdit>("txtSend")->text(), QString());
  if (!option.isEmpty()) QTRY_VERIFY(StatusText(console).startsWith("sent to "));
}

void ConsoleWindowTest::EnterInTheSendBoxSends() {
  Console console;
  QVERIFY(console.started());
  client::Connection alice = console.LogIn("Alice");
  QVERIFY(alice.IsOpen());
  alice.ReadAvailable(100ms);
  console.Find<QRadioButton>("Option6")->setChecked(true);
  auto* line = console.Find<QLineEdit>("txtSend");
  // A widget has the keyboard focus only in an active window, so the window is activated and
  // waited for before setFocus and the keys.
  console.window().activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&console.window()));
  line->setFocus();
  QTest::keyClicks(line, "hi all");
  QTest::keyClick(line, Qt::Key_Return);
  // Six bytes are the length of "hi all": a broadcast puts nothing around the text.
  auto got = alice.ReadBytes(6, 3000ms);
  QVERIFY(got.has_value());
  QCOMPARE(*got, std::string("hi all"));
  QCOMPARE(line->text(), QString());
  // A second Enter sends the empty box's nothing, not the message again.
  QTest::keyClick(line, Qt::Key_Return);
  QCOMPARE(alice.ReadAvailable(300ms), std::string());
}

// Enter where the focus is elsewhere (the player list) sends nothing, however often.
void ConsoleWindowTest::EnterInThePlayerListSendsNothing() {
  Console console;
  QVERIFY(console.started());
  client::Connection alice = console.LogIn("Alice");
  QVERIFY(alice.IsOpen());
  QTRY_COMPARE(Players(console), QStringList{"Alice"});
  alice.ReadAvailable(100ms);
  // A channel is chosen and the box is filled, so a Send set off by mistake would go through and
  // be noticed. Without a channel it would stop at "Choose a channel first." and the test would
  // pass for the wrong reason.
  console.Find<QRadioButton>("Option5")->setChecked(true);
  console.Find<QLineEdit>("txtSend")->setText("once only");
  console.window().activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&console.window()));
  QTableView* list = PlayerList(console);
  list->setFocus();
  SelectPlayer(console, "Alice");
  for (int i = 0; i < 3; ++i) QTest::keyClick(list, Qt::Key_Return);
  // These two get Key_Enter, the keypad's key, where the player list got Key_Return, the main one.
  // Qt tells them apart, and neither may send.
  for (QWidget* other : {static_cast<QWidget*>(console.Find<QRadioButton>("Option5")),
                         static_cast<QWidget*>(console.Find<QListWidget>("RoomList"))}) {
    other->setFocus();
    QTest::keyClick(other, Qt::Key_Enter);
  }
  QCOMPARE(alice.ReadAvailable(300ms), std::string());
  // Sending empties the box, so the text still being there is a second proof that nothing went
  // out.
  QCOMPARE(console.Find<QLineEdit>("txtSend")->text(), QStringLiteral("once only"));
}

// The operator's own message shows on the pane of its channel, as the players see it.
void ConsoleWindowTest::SentMessageAppearsInItsPane() {
  Console console;
  QVERIFY(console.started());
  client::Connection alice = console.LogIn("Alice");
  client::Connection boss = console.LogIn("Boss", "secret", 2);
  QVERIFY(alice.IsOpen() && boss.IsOpen());
  QTRY_COMPARE(Players(console), (QStringList{"Alice", "Boss"}));
  auto* line = console.Find<QLineEdit>("txtSend");
  // pane is the tab's index, so Option5 (Global) writes to pane 2 and Option2 (Admin) to pane 5.
  // The answer counts the players reached: both for global, broadcast and emote, Boss alone for
  // admin, Alice alone for private. The room is number 1 because the list's first row is selected,
  // and nobody is in it.
  const struct {
    const char* option;
    int pane;
    const char* shown;
    const char* answer;
  } cases[] = {
      {"Option5", 2, "(global) Server: text", "sent to 2 players"},
      {"Option2", 5, "(admin) Server: text", "sent to 1 player"},
      {"Option6", 1, "(broadcast) Server: text", "sent to 2 players"},
      {"Option7", 6, "(emote) Server: text", "sent to 2 players"},
      {"Option4", 3, "(room 1) Server: text", "sent to 0 players"},
      {"Option3", 4, "(private to Alice) Server: text", "sent to 1 player"},
  };
  // Once is enough: the choice stays while the channels change, and the private case at the end
  // needs it.
  SelectPlayer(console, "Alice");
  for (const auto& c : cases) {
    console.Find<QRadioButton>(c.option)->setChecked(true);
    line->setText("text");
    QTest::mouseClick(console.Find<QPushButton>("cmdSend"), Qt::LeftButton);
    // The pane may hold earlier lines, so only its end is compared.
    QTRY_VERIFY2(PaneText(console, c.pane).endsWith(QString::fromLatin1(c.shown)), c.option);
    QCOMPARE(line->text(), QString());
    QTRY_COMPARE(StatusText(console), QString::fromLatin1(c.answer));
  }
}

void ConsoleWindowTest::SendWithoutAChannelSaysSo() {
  Console console;
  QVERIFY(console.started());
  client::Connection alice = console.LogIn("Alice");
  QVERIFY(alice.IsOpen());
  alice.ReadAvailable(100ms);
  console.Find<QLineEdit>("txtSend")->setText("hello?");
  QTest::mouseClick(console.Find<QPushButton>("cmdSend"), Qt::LeftButton);
  // Compared at once, without QTRY: the refusal comes from the window itself and needs no answer
  // from the server. The text stays in the box, so the operator can pick a channel and send it
  // without typing it again.
  QCOMPARE(StatusText(console), QStringLiteral("Choose a channel first."));
  QCOMPARE(console.Find<QLineEdit>("txtSend")->text(), QStringLiteral("hello?"));
  // Private without a chosen player says so too.
  console.Find<QRadioButton>("Option3")->setChecked(true);
  QTest::mouseClick(console.Find<QPushButton>("cmdSend"), Qt::LeftButton);
  QCOMPARE(StatusText(console), QStringLiteral("Choose a player first."));
  QCOMPARE(alice.ReadAvailable(300ms), std::string());
}

// The Bans dialog's rows: "No.|Address|Banned by|Player|Reason".
QStringList BanRows(const QTableWidget* table) {
  QStringList rows;
  for (int row = 0; row < table->rowCount(); ++row) {
    QStringList cells;
    for (int column = 0; column < table->columnCount(); ++column) {
      // item() returns null for a cell that was not filled in, so the dialog has to put an item
      // into each column, also where the player or the reason is unknown.
      cells << table->item(row, column)->text();
    }
    rows << cells.join('|');
  }
  return rows;
}

// Returns the table, or null when the dialog is not on show right after the click. The table may
// still be empty at that point, so callers wait for its rows with QTRY_COMPARE.
QTableWidget* OpenBans(Console& console) {
  QTest::mouseClick(console.Find<QPushButton>("cmdBans"), Qt::LeftButton);
  auto* dialog = console.window().findChild<QDialog*>("dlgBans");
  if (!dialog || !dialog->isVisible()) return nullptr;
  return dialog->findChild<QTableWidget*>("lstBans");
}

// Searches from the window down through the dialog, which is one of its children. The label must
// exist, so callers open the dialog first.
QString BansMessage(Console& console) {
  return console.window().findChild<QLabel*>("lblBansMessage")->text();
}

// Three ban lines numbered as "banlist" numbers them. Lift asks first (No lifts nothing); Yes on
// the second leaves lines 1 and 3 in the file, byte for byte, and the lift is logged. The answers
// show in the dialog, not behind it.
void ConsoleWindowTest::BansDialogListsAndLifts() {
  Console console;
  QVERIFY(console.started());
  // Written while the server is already running, so the rows can only come from a fresh reading of
  // the file.
  console.dir().Write("banlist.txt", "10.0.0.,Ann\r\n127.0.0.,Server\r\n192.168.1.,Bob\r\n");
  QTableWidget* rows = OpenBans(console);
  QVERIFY(rows);
  QTRY_COMPARE(BanRows(rows),
               (QStringList{"1|10.0.0.|Ann||", "2|127.0.0.|Server||", "3|192.168.1.|Bob||"}));
  auto* lift = rows->window()->findChild<QPushButton*>("cmdLift");
  QVERIFY(!lift->isEnabled());  // nothing chosen yet
  // Table rows count from 0 and bans from 1: row 1 is ban 2, the line "127.0.0.,Server".
  rows->selectRow(1);
  QVERIFY(lift->isEnabled());
  console.asker().yes = false;
  QTest::mouseClick(lift, Qt::LeftButton);
  QCOMPARE(console.asker().confirmed.size(), 1);
  QVERIFY2(console.asker().confirmed.front().startsWith(
               "Lift ban 2|Lift ban 2 (127.0.0., banned by Server)?"),
           qPrintable(console.asker().confirmed.front()));
  console.host().Run([](Server&) {});
  // 46 bytes are the three lines whole, line ends included: 13 for Ann's, 17 for the server's and
  // 16 for Bob's. After No the file must still have that size.
  QCOMPARE(console.dir().Read("banlist.txt").size(), std::size_t{46});

  console.asker().yes = true;
  QTest::mouseClick(lift, Qt::LeftButton);
  // The remaining bans are numbered anew: Bob's was 3 and is now 2. A number is therefore good
  // only for the list it was read from.
  QTRY_COMPARE(BanRows(rows), (QStringList{"1|10.0.0.|Ann||", "2|192.168.1.|Bob||"}));
  QCOMPARE(console.dir().Read("banlist.txt"), std::string("10.0.0.,Ann\r\n192.168.1.,Bob\r\n"));
  QTRY_COMPARE(BansMessage(console), QStringLiteral("unbanned 2: Banned IP 127.0.0. by Server"));
  QVERIFY(StatusText(console).isEmpty());
  QVERIFY(FileText(console, kAdminLog)
              .find("The server has lifted the ban on 127.0.0. (banned by Server).") !=
          std::string::npos);

  // A list that changed after it was shown lifts nothing, and the dialog says so.
  console.dir().Write("banlist.txt", "172.16.0.,Zed\r\n");
  // The dialog still shows the old list, where this row is Bob's 192.168.1., while the file now
  // holds one line of Zed's. The lift must check the ban it was shown and not go by the number.
  rows->selectRow(1);
  QTest::mouseClick(lift, Qt::LeftButton);
  QTRY_COMPARE(BanRows(rows), QStringList{"1|172.16.0.|Zed||"});
  QCOMPARE(console.dir().Read("banlist.txt"), std::string("172.16.0.,Zed\r\n"));
  QTRY_VERIFY(BansMessage(console).contains("has changed since it was listed"));
  QVERIFY(StatusText(console).isEmpty());
}

// While the dialog is open, an administrator's ban and the operator's show at once, with the
// player and the operator's reason.
void ConsoleWindowTest::BansDialogFollowsBansMadeMeanwhile() {
  Console console;
  QVERIFY(console.started());
  // Boss has level 2, which lets this client ban from inside the game; the two others are there to
  // be banned.
  client::Connection boss = console.LogIn("Boss", "secret", 2);
  client::Connection alice = console.LogIn("Alice");
  client::Connection bob = console.LogIn("Bob");
  QVERIFY(boss.IsOpen() && alice.IsOpen() && bob.IsOpen());
  QTRY_COMPARE(Players(console).size(), 3);
  QTableWidget* rows = OpenBans(console);
  QVERIFY(rows);
  QTRY_COMPARE(rows->rowCount(), 0);

  QCOMPARE(boss.Send({"banplayer", "Alice"}), client::Status::kOk);
  QVERIFY(alice.WaitClosed(3000ms));
  QTRY_COMPARE(BanRows(rows), QStringList{"1|127.0.0.|Boss|Alice|"});

  SelectPlayer(console, "Bob");
  console.asker().answer = QStringLiteral("cheating");
  console.Find<QAction>("mnuBan")->trigger();
  QVERIFY(bob.WaitClosed(3000ms));
  QTRY_COMPARE(BanRows(rows),
               (QStringList{"1|127.0.0.|Boss|Alice|", "2|127.0.0.|Server|Bob|cheating"}));

  // Two lines of one address and banner: once the later is lifted, the earlier is still Bob's.
  console.dir().Write("banlist.txt", "127.0.0.,Server\r\n127.0.0.,Server\r\n");
  // The test wrote the file itself, so the server has nothing to report. The news of Carol's ban
  // is handed to the bridge instead, to make the dialog list the file again and put her name to
  // the newer line.
  console.bridge().OnBanAdded({"127.0.0.", "Server", "Carol", "spam"});
  QTRY_COMPARE(BanRows(rows),
               (QStringList{"1|127.0.0.|Server|Bob|cheating", "2|127.0.0.|Server|Carol|spam"}));
  // The two lines are identical in the file, so only their order tells them apart. Lifting the
  // second must drop Carol's name and leave Bob's on the first.
  rows->selectRow(1);
  QTest::mouseClick(rows->window()->findChild<QPushButton*>("cmdLift"), Qt::LeftButton);
  QTRY_COMPARE(BanRows(rows), QStringList{"1|127.0.0.|Server|Bob|cheating"});
}

// Bans older than this run are named from logs/admin.txt where the log's bans, replayed with
// its lifts, line up with the end of the list; the lines above the first that does not are left
// blank.
void ConsoleWindowTest::BansDialogNamesOlderBansFromTheLog() {
  Console console;
  QVERIFY(console.started());
  console.dir().Write("banlist.txt",
                      "10.9.9.,Server\r\n10.0.0.,Ann\r\n127.0.0.,Server\r\n192.168.1.,Ann\r\n");
  // The last entry is cut off before its line break and must be passed over. Counted as a ban of
  // Ann's it would shift the match by one: ban 4 would go to it, and ban 3, the server's, would
  // face Ann's ban on Ike and end the match there.
  console.dir().Write("logs/admin.txt",
                      "09:00:00: Ann has banned Zed.\r\n"
                      "09:10:00: (admin Ann) The server has banned Joe.\r\n"
                      "09:20:00: The server has banned Carl.  Reason(spam bot)\r\n"
                      "09:30:00: Ann has banned Dora.\r\n"
                      "09:40:00: Ann has banned Fred.\r\n"
                      "09:45:00: The server has lifted the ban on 10.5.5. (banned by Server).\r\n"
                      "09:50:00: The server has lifted the ban on 172.16.0. (banned by Ann).\r\n"
                      "10:00:00: Ann has banned Gus.\r\n"
                      "10:05:00: The server has lifted the ban on 1.2.3. (banned by Nobody).\r\n"
                      "10:10:00: The server has banned Hal.  Reason(abuse)\r\n"
                      "10:20:00: Ann has banned Ike.\r\n"
                      "10:30:00: Ann has banned Jo");
  QTableWidget* rows = OpenBans(console);
  QVERIFY(rows);
  // Matched from the end: ban 4 by Ann is Ike, ban 3 by the server is Hal, ban 2 by Ann is Gus.
  // Ban 1 is the server's, but the server's earlier ban in the log, on Carl, was lifted at 09:45,
  // so no entry lines up and the row stays blank.
  QTRY_COMPARE(BanRows(rows),
               (QStringList{"1|10.9.9.|Server||", "2|10.0.0.|Ann|Gus|",
                            "3|127.0.0.|Server|Hal|abuse", "4|192.168.1.|Ann|Ike|"}));
  // Row 2, column 3 is the player cell of ban 3. Its tooltip quotes the log entry the name was
  // taken from, so the operator can judge the match.
  QVERIFY(rows->item(2, 3)->toolTip().contains("10:10:00: The server has banned Hal."));

  // A list whose last line's banner is not the log's last ban's: nothing is matched.
  console.dir().Write("banlist.txt", "10.0.0.,Ann\r\n127.0.0.,Server\r\n");
  // The file was changed behind the server's back, so the dialog has to be told to read it again.
  QTest::mouseClick(rows->window()->findChild<QPushButton*>("cmdBansRefresh"), Qt::LeftButton);
  QTRY_COMPARE(BanRows(rows), (QStringList{"1|10.0.0.|Ann||", "2|127.0.0.|Server||"}));
}

void ConsoleWindowTest::StatusLineShowsPlayersPortAndUptime() {
  Console console;
  QVERIFY(console.started());
  auto* label = console.Find<QLabel>("lblServer");
  QVERIFY(label && label->isVisible());
  const QString port = QString::number(console.port());
  // The last digit of the seconds is left open, which allows a slow start up to nine seconds.
  QTRY_VERIFY2(label->text().startsWith("Players 0/16  Port " + port + "  Up 00:00:0"),
               qPrintable(label->text()));
  client::Connection alice = console.LogIn("Alice");
  QVERIFY(alice.IsOpen());
  QTRY_VERIFY(label->text().startsWith("Players 1/16  Port " + port + "  Up 00:00:0"));
  // Nothing happens in between, so the text can change only if the clock on the line runs by
  // itself.
  QTRY_VERIFY_WITH_TIMEOUT(!label->text().endsWith("Up 00:00:00"), 3000);
  // The status line lies under the panes.
  auto* status = console.Find<QStatusBar>("statusLine");
  auto* chat = console.Find<QGroupBox>("Frame3");
  QVERIFY(status->geometry().top() >= chat->geometry().bottom());
}

// At its minimum size every control is whole: inside the window and its parent, no smaller than
// it needs to show its text, and every tab caption shown.
void ConsoleWindowTest::MinimumSizeKeepsEveryControlWhole() {
  Console console;
  QVERIFY(console.started());
  ConsoleWindow& window = console.window();
  const QSize least = window.minimumSize();
  qInfo("minimum size %dx%d", least.width(), least.height());
  QVERIFY(least.width() > 200 && least.height() > 200);
  QVERIFY(least.width() <= kDefaultWidth && least.height() <= kDefaultHeight);
  // The minimum itself, a size below it and one above it. expandedTo takes the larger value on
  // each side, so 100 by 100 must come out as the minimum, while 1000 by 720 stays as asked.
  for (const QSize size : {least, QSize(100, 100), QSize(1000, 720)}) {
    window.resize(size);
    QTRY_COMPARE(window.size(), size.expandedTo(least));
    // Gives the layout time to place the controls after the window has taken its new size.
    QTest::qWait(50);
    const QRect inside = window.rect();
    for (QWidget* widget : window.findChildren<QWidget*>()) {
      // Leaves out what cannot be judged here: hidden widgets, such as the panes on tabs not
      // shown, separate windows, and Qt's inner parts, which have no name or one that starts with
      // "qt_".
      if (!widget->isVisible() || widget->isWindow() || widget->objectName().isEmpty() ||
          widget->objectName().startsWith("qt_")) {
        continue;
      }
      const QString name = widget->objectName();
      // geometry() is relative to the parent, so the position is mapped to the window first. Both
      // are checked, because a control can lie inside the window and still be cut off by the frame
      // around it.
      const QRect where(widget->mapTo(&window, QPoint(0, 0)), widget->size());
      QVERIFY2(inside.contains(where), qPrintable(name));
      QVERIFY2(widget->parentWidget()->rect().contains(widget->geometry()), qPrintable(name));
      QSize needs = widget->minimumSizeHint();
      if (auto* button = qobject_cast<QPushButton*>(widget)) {
        // A push button's hint adds a least width for looks; what must fit is its caption.
        const QFontMetrics metrics = button->fontMetrics();
        // The caption's width and height with a small margin. The text still holds its "&" here,
        // so the width asked for is a little more than what is drawn.
        needs = QSize(metrics.horizontalAdvance(button->text()) + 8, metrics.height() + 4);
      }
      if (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLabel*>(widget) ||
          qobject_cast<QLineEdit*>(widget) || qobject_cast<QStatusBar*>(widget)) {
        QVERIFY2(widget->width() >= needs.width() && widget->height() >= needs.height(),
                 qPrintable(name + QStringLiteral(" %1x%2 < %3x%4")
                                       .arg(widget->width())
                                       .arg(widget->height())
                                       .arg(needs.width())
                                       .arg(needs.height())));
      } else {
        // Panes, lists and frames are not held to their size hints, as a list or a pane can
        // scroll. They only have to stay large enough to use.
        QVERIFY2(widget->width() >= 40 && widget->height() >= 20, qPrintable(name));
      }
    }
    QTabBar* bar = console.Find<QTabWidget>("SSTab1")->tabBar();
    // A bar too narrow for its tabs would push some of them outside its own rectangle, where they
    // can be reached only by scrolling.
    for (int i = 0; i < bar->count(); ++i) {
      QVERIFY2(bar->rect().contains(bar->tabRect(i)), qPrintable(bar->tabText(i)));
    }
  }
}

// A start-up that fails (here a bad setting) shows its one line in an error box titled as the
// window, prints the same line on standard error, and ends with status 1 once the box is closed.
void ConsoleWindowTest::StartupFailureShowsAnErrorBox() {
  parlowen::testing::TempDir dir;
  dir.Write("Data.ini",
            "[CONFIG]\r\nGameName=Parlowen\r\nWebSite=\r\nPort=0\r\n[MAX]\r\n"
            "MAX_PLAYERS=many\r\nMAX_ROOMS=3\r\nMAX_ROOM_MEMBERS=50\r\nMAX_GUILDS=20\r\n"
            "MAX_GUILD_MEMBERS=25\r\nMAX_POINTS=10000\r\n");
  testing::StubAsker asker;
  // argv must point to writable, null-terminated text, as main receives it, so the strings are
  // named variables that live until the second call. The count 3 leaves out the closing null
  // pointer.
  std::string program = "parlowen-console", flag = "--data-dir", folder = dir.path().string();
  char* argv[] = {program.data(), flag.data(), folder.data(), nullptr};
  // Runs inside the test's own process, not as a child, which is what lets the stub stand in for
  // the error box and record it.
  QCOMPARE(RunConsoleWith(3, argv, asker), 1);
  QCOMPARE(asker.errors.size(), 1);
  QVERIFY2(asker.errors.front().startsWith("Parlowen [Server]|parlowen-console: "),
           qPrintable(asker.errors.front()));
  QVERIFY(asker.errors.front().contains("MAX_PLAYERS"));

  // With --no-confirm (scripts) only the line on standard error.
  std::string no_confirm = "--no-confirm";
  char* quiet[] = {program.data(), no_confirm.data(), flag.data(), folder.data(), nullptr};
  testing::StubAsker silent;
  QCOMPARE(RunConsoleWith(4, quiet, silent), 1);
  QVERIFY(silent.errors.isEmpty());
}

void ConsoleWindowTest::AboutShowsTheAboutText() {
  Console console;
  QVERIFY(console.started());
  QTest::mouseClick(console.Find<QPushButton>("cmdAbout"), Qt::LeftButton);
  QCOMPARE(console.asker().informed,
           QStringList{"Parlowen [Server]|" + QString::fromLatin1(AboutText())});
  // The text parts its lines with "\r\n" and ends with the version the program was built as.
  QVERIFY(console.asker().informed.front().endsWith("\r\nVersion " PARLOWEN_VERSION));
}

// A pane follows new lines while its view is at the bottom; scrolled up, it stays where the
// operator reads. A tab that got lines while another was shown is marked until it is shown.
void ConsoleWindowTest::PaneScrolledUpStaysPut() {
  Console console;
  QVERIFY(console.started());
  auto* tabs = console.Find<QTabWidget>("SSTab1");
  // The Broadcast tab is on show while its lines arrive, which matters below: it must not be
  // marked as having new ones.
  tabs->setCurrentIndex(1);
  auto* pane = console.Find<QPlainTextEdit>("txtChat1");
  // Appends on the server's thread, where chat lines come from. The window gets them later, so
  // each use is followed by a wait for the pane's new line count.
  const auto add = [&console](Pane to, int lines) {
    console.host().Run([to, lines](Server& server) {
      for (int i = 0; i < lines; ++i)
        server.panes().AppendChatLine(to, "line " + std::to_string(i));
    });
  };
  // Counted from what the pane holds at the start, because even an empty one has a block.
  const int before = pane->blockCount();
  add(Pane::Broadcast, 300);
  QTRY_COMPARE(pane->blockCount(), before + 300);
  QScrollBar* bar = pane->verticalScrollBar();
  // The pane must be long enough to scroll; otherwise staying at the bottom and staying put would
  // look the same.
  QVERIFY(bar->maximum() > 100);
  QCOMPARE(bar->value(), bar->maximum());

  // Away from the bottom now. The 50 lines below must raise the line count and leave the position
  // at 10.
  bar->setValue(10);
  add(Pane::Broadcast, 50);
  QTRY_COMPARE(pane->blockCount(), before + 350);
  QCOMPARE(bar->value(), 10);

  bar->setValue(bar->maximum());
  add(Pane::Broadcast, 5);
  QTRY_COMPARE(pane->blockCount(), before + 355);
  QCOMPARE(bar->value(), bar->maximum());

  QTabBar* tab_bar = tabs->tabBar();
  QVERIFY(tab_bar->tabToolTip(1).isEmpty());  // the lines came to the tab on show
  const QColor plain = tab_bar->tabTextColor(2);
  add(Pane::Global, 2);
  QTRY_COMPARE(tab_bar->tabToolTip(2), QStringLiteral("2 new lines"));
  QVERIFY(tab_bar->tabTextColor(2) != plain);
  tabs->setCurrentIndex(2);
  QVERIFY(tab_bar->tabToolTip(2).isEmpty());
  // Once shown, the tab must look like tab 1, which was on show when its lines came and was not
  // marked.
  QCOMPARE(tab_bar->tabTextColor(2), tab_bar->tabTextColor(1));
  add(Pane::Emote, 1);
  QTRY_COMPARE(tab_bar->tabToolTip(6), QStringLiteral("1 new line"));
}

// A message too long for the status line is cut there and whole in its tooltip, never widens the
// window, and goes when the operator acts again.
void ConsoleWindowTest::StatusMessagesFitAndGo() {
  Console console;
  QVERIFY(console.started());
  ConsoleWindow& window = console.window();
  // The smallest window leaves the least room for the message, and a label that grew with its text
  // would show as a changed window size.
  window.resize(window.minimumSize());
  QTRY_COMPARE(window.size(), window.minimumSize());
  const QString text =
      QStringLiteral("Score not changed: \"%1\" is not a whole number from -10000 to 10000.")
          .arg(QString(60, QLatin1Char('9')));
  // Goes in through the bridge like an answer from the server. The 60 nines make it far too wide
  // for the line.
  console.bridge().Out(ToBytes(text));
  QTRY_COMPARE(StatusText(console), text);
  auto* label = console.Find<QLabel>("lblMessage");
  QCOMPARE(label->toolTip(), text);
  // 0x2026 is the ellipsis, which marks the place of the cut.
  QVERIFY2(label->text().endsWith(QChar(0x2026)), qPrintable(label->text()));
  QCOMPARE(window.size(), window.minimumSize());
  auto* line = console.Find<QStatusBar>("statusLine");
  QVERIFY(line->rect().contains(label->geometry()));

  // Choosing a channel counts as acting again, and it must clear the full text as well as the cut
  // one on the label.
  console.Find<QRadioButton>("Option5")->click();
  QCOMPARE(StatusText(console), QString());
  QVERIFY(label->text().isEmpty());
  // "Choose a player first." goes once a player is chosen.
  client::Connection alice = console.LogIn("Alice");
  QTRY_COMPARE(Players(console), QStringList{"Alice"});
  console.Find<QRadioButton>("Option3")->click();
  QTest::mouseClick(console.Find<QPushButton>("cmdSend"), Qt::LeftButton);
  QCOMPARE(StatusText(console), QStringLiteral("Choose a player first."));
  QTest::mouseClick(PlayerList(console)->viewport(), Qt::LeftButton, {},
                    RowRect(console, 0).center());
  QCOMPARE(Chosen(console), QStringLiteral("Alice"));
  QCOMPARE(StatusText(console), QString());
}

// The tray's tooltip counts the players in play; "Visible" carries a check mark while the window
// is shown.
void ConsoleWindowTest::TrayShowsPlayersAndVisibility() {
  Console console;
  QVERIFY(console.started());
  ConsoleWindow& window = console.window();
  // The fixture adds no tray icon, so this call has to come before trayIcon() is used. The tooltip
  // can be read even where the platform shows no tray.
  window.AddTrayIcon();
  QCOMPARE(window.trayIcon()->toolTip(), QStringLiteral("Parlowen [Server]: 0 players"));
  client::Connection alice = console.LogIn("Alice");
  QTRY_COMPARE(window.trayIcon()->toolTip(), QStringLiteral("Parlowen [Server]: 1 player"));
  client::Connection bob = console.LogIn("Bob");
  QTRY_COMPARE(window.trayIcon()->toolTip(), QStringLiteral("Parlowen [Server]: 2 players"));

  auto* visible = console.Find<QAction>("MenuVisible");
  QVERIFY(visible->isCheckable());
  QVERIFY(visible->isChecked());
  // One action both hides and shows. The mark is read after each trigger to see that it follows
  // the window.
  visible->trigger();
  QVERIFY(!window.isVisible());
  QVERIFY(!visible->isChecked());
  visible->trigger();
  QVERIFY(window.isVisible());
  QVERIFY(visible->isChecked());
}

// Alt with the underlined letter: Bans, About, Close (which asks first), Send, and the filter.
void ConsoleWindowTest::MnemonicsPressTheButtons() {
  Console console;
  QVERIFY(console.started());
  ConsoleWindow& window = console.window();
  window.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&window));
  // Alt+C asks whether to close the server. The answer must be No, because the keys after it still
  // need the window.
  console.asker().yes = false;
  // The keys go to the window and not to a control, since the letter with Alt must work wherever
  // the focus is.
  QTest::keyClick(window.windowHandle(), Qt::Key_A, Qt::AltModifier);
  QTRY_COMPARE(console.asker().informed.size(), 1);  // a mnemonic clicks a moment later
  QTest::keyClick(window.windowHandle(), Qt::Key_C, Qt::AltModifier);
  QTRY_COMPARE(console.asker().confirmed,
               QStringList{"Parlowen [Server]|Close the server and save everything?"});
  QTest::keyClick(window.windowHandle(), Qt::Key_S, Qt::AltModifier);
  QTRY_COMPARE(StatusText(console), QStringLiteral("Choose a channel first."));
  QTest::keyClick(window.windowHandle(), Qt::Key_F, Qt::AltModifier);
  QTRY_VERIFY(console.Find<QLineEdit>("txtFilter")->hasFocus());
  // Comes last because the dialog it opens may take the keyboard from the window.
  QTest::keyClick(window.windowHandle(), Qt::Key_B, Qt::AltModifier);
  QTRY_VERIFY(window.findChild<QDialog*>("dlgBans")->isVisible());
}

void ConsoleWindowTest::LineLimitEmptiesThePaneJustWritten() {
  Console console;
  QVERIFY(console.started());
  // Up to one line below the limit, all on Main; then one line on Global empties Global only.
  console.host().Run([](Server& server) {
    // Lines may already have been written at start-up, so the loop begins at the present count and
    // stops one below the limit. The next line, on Global, reaches the limit and empties that
    // pane, itself included; the one after it is then alone there.
    for (int i = server.panes().ChatLineCount(); i < kChatLineLimit - 1; ++i) {
      server.panes().AppendChatLine(Pane::Main, "line " + std::to_string(i));
    }
    server.panes().AppendChatLine(Pane::Global, "the 2000th line");
    server.panes().AppendChatLine(Pane::Global, "after the limit");
  });
  QTRY_COMPARE(PaneText(console, 2), QStringLiteral("\nafter the limit"));
  const std::string main =
      console.host().Run([](Server& server) { return server.panes().Text(Pane::Main); });
  QString expected = QString::fromLatin1(main);
  // The server keeps its lines with "\r\n", while the text box returns them with "\n".
  expected.replace("\r\n", "\n");
  QCOMPARE(PaneText(console, 0), expected);
  // Each line brings one line break, so the breaks count the lines: one fewer than the limit, and
  // all of them on Main, which was not emptied.
  QCOMPARE(PaneText(console, 0).count('\n'), kChatLineLimit - 1);
}

void ConsoleWindowTest::StatusLightFollowsTheListener() {
  Console console;
  QVERIFY(console.started());
  const auto green_file = console.dir().path() / kGreenLightFile;
  // Loading the files proves that they are readable pictures and not merely present.
  QVERIFY(!QImage(QString::fromStdString(green_file.string())).isNull());
  QVERIFY(
      !QImage(QString::fromStdString((console.dir().path() / kRedLightFile).string())).isNull());

  auto* light = console.Find<QLabel>("picStatus");
  QTRY_COMPARE(light->accessibleName(), QStringLiteral("Listening"));
  QColor colour = LightColour(console);
  // Twice as much green as red is asked for instead of an exact colour, so the same check serves
  // the picture file and the drawn light.
  QVERIFY(colour.green() > 2 * colour.red());

  // A broken picture file shows the drawn light, still green.
  console.dir().Write("greenlight.ico", "not a picture");
  // Two ticks of the status timer, so that the light has been refreshed since the file was broken.
  QTest::qWait(2 * kStatusTickMs);
  colour = LightColour(console);
  QVERIFY(colour.green() > 2 * colour.red());

  // Reported by hand through the bridge; the server itself goes on listening.
  console.bridge().OnListenerState(false);
  QTRY_COMPARE(light->accessibleName(), QStringLiteral("Not listening"));
  colour = LightColour(console);
  QVERIFY(colour.red() > 2 * colour.green());
}

void ConsoleWindowTest::SocketErrorBoxDoesNotBlock() {
  Console console;
  QVERIFY(console.started());
  console.bridge().OnSocketError(3, 104, "Connection reset by peer");
  QMessageBox* box = nullptr;
  // The pointer is assigned inside the condition, so the box that ends the wait is the one checked
  // below.
  QTRY_VERIFY((box = console.window().findChild<QMessageBox*>("socketErrorBox")) != nullptr);
  QVERIFY(box->isVisible());
  QCOMPARE(box->windowTitle(), QStringLiteral("Parlowen [Server]"));
  QCOMPARE(box->text(), QStringLiteral("Error # 104: Connection reset by peer"));
  QCOMPARE(box->windowModality(), Qt::NonModal);
  QCOMPARE(box->icon(), QMessageBox::Critical);
  // The server goes on while the box is open, and a burst of errors opens only a few boxes.
  for (int i = 0; i < 20; ++i) console.bridge().OnSocketError(3, 104, "again");
  auto connected = client::Connection::Connect("127.0.0.1", console.port());
  QVERIFY(connected.Ok());
  QTRY_VERIFY(PaneText(console, 0).contains("Received connection from 127.0.0.1."));
  // 21 errors were reported in all. By the time the connection's line has shown, the errors sent
  // before it have been handled as well, so the number of boxes is final.
  QCOMPARE(console.window().findChildren<QMessageBox*>("socketErrorBox").size(), kMaxErrorBoxes);
}

void ConsoleWindowTest::ToggleConsoleHidesAndShows() {
  Console console;
  QVERIFY(console.started());
  ConsoleWindow& window = console.window();
  QVERIFY(window.isVisible());
  window.ToggleConsole();
  QVERIFY(!window.isVisible());
  window.ToggleConsole();
  QVERIFY(window.isVisible());
  QVERIFY(!(window.windowState() & Qt::WindowMinimized));

  // Without a tray a minimised window stays where it is: nothing would bring it back.
  window.AddTrayIcon();
  // The offscreen platform has no tray, so the icon exists without being shown. The rest of the
  // test relies on that.
  QVERIFY(!window.TrayIconShown());
  window.showMinimized();
  // Three ticks give the timer that hides a minimised window ample time to act, had it taken the
  // missing tray for a present one.
  QTest::qWait(3 * kHideTickMs);
  QVERIFY(window.isVisible());
  // From the minimised state the tray's toggle hides it, and shows it again in normal state.
  window.ToggleConsole();
  QVERIFY(!window.isVisible());
  window.ToggleConsole();
  QVERIFY(window.isVisible());
  QVERIFY(!(window.windowState() & Qt::WindowMinimized));
}

void ConsoleWindowTest::CloseSavesAndStops() {
  Console console;
  QVERIFY(console.started());
  client::Connection alice = console.LogIn("Alice");
  QVERIFY(alice.IsOpen());
  QTRY_COMPARE(Players(console), QStringList{"Alice"});
  // Set up before the click, so that a quick stop cannot go uncounted.
  QSignalSpy stopped(&console.bridge(), &ConsoleBridge::serverStopped);
  QTest::mouseClick(console.Find<QPushButton>("cmdClose"), Qt::LeftButton);
  QCOMPARE(console.asker().confirmed,
           QStringList{"Parlowen [Server]|Close the server and save everything?"});
  QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 10000);
  QVERIFY(alice.WaitClosed(3000ms));
  // The chat panes' snapshot: logs/DATE/TIME/ with the seven files.
  int snapshots = 0;
  // Looks exactly two levels down, first the date and then the time. Plain files that lie directly
  // in logs, such as admin.txt, are passed over. The count must be 1, so a close that saved twice
  // would fail as well.
  for (const auto& day : std::filesystem::directory_iterator(console.dir() / "logs")) {
    if (!day.is_directory()) continue;
    for (const auto& time : std::filesystem::directory_iterator(day.path())) {
      snapshots += std::filesystem::exists(time.path() / "Main.txt") ? 1 : 0;
    }
  }
  QCOMPARE(snapshots, 1);
}

void ConsoleWindowTest::CloseServerNotifiesAndStops() {
  Console console;
  QVERIFY(console.started());
  client::Connection alice = console.LogIn("Alice");
  QVERIFY(alice.IsOpen());
  // Clears the login's traffic, so that the next bytes Alice reads must be the shutdown notice.
  alice.ReadAvailable(100ms);
  QSignalSpy stopped(&console.bridge(), &ConsoleBridge::serverStopped);
  console.Find<QAction>("MenuExit")->trigger();
  QCOMPARE(console.asker().confirmed,
           QStringList{"Parlowen [Server]|Stop the server without saving?"});
  QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 10000);
  const std::string notice = ShutdownNotice();
  // Read after the server has stopped: what was sent before the connection closed can still be
  // received. The notice must come whole and ahead of the close.
  auto got = alice.ReadBytes(notice.size(), 3000ms);
  QVERIFY(got.has_value());
  QCOMPARE(*got, notice);
  QVERIFY(alice.WaitClosed(3000ms));
}

// Three ways to stop, two questions: the Close button and the window's close box both save, while
// the tray's "Close Server" does not and says so.
void ConsoleWindowTest::StoppingAsksFirst_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<QString>("question");
  QTest::newRow("Close") << "cmdClose"
                         << "Close the server and save everything?";
  QTest::newRow("close box") << "closeEvent"
                             << "Close the server and save everything?";
  QTest::newRow("Close Server") << "MenuExit"
                                << "Stop the server without saving?";
}

// No (the default) leaves the server running; the question is asked again the next time.
void ConsoleWindowTest::StoppingAsksFirst() {
  QFETCH(QString, how);
  QFETCH(QString, question);
  Console console;
  QVERIFY(console.started());
  client::Connection alice = console.LogIn("Alice");
  QVERIFY(alice.IsOpen());
  QSignalSpy stopped(&console.bridge(), &ConsoleBridge::serverStopped);
  console.asker().yes = false;
  // Used for both rounds, so the second attempt takes the same path as the first and only the
  // answer differs.
  const auto stop = [&] {
    if (how == "cmdClose") {
      QTest::mouseClick(console.Find<QPushButton>("cmdClose"), Qt::LeftButton);
    } else if (how == "MenuExit") {
      console.Find<QAction>("MenuExit")->trigger();
    } else {
      console.window().close();
    }
  };
  stop();
  QCOMPARE(console.asker().confirmed, QStringList{"Parlowen [Server]|" + question});
  // Time for a stop to show if one had begun; the count of 0 would prove little straight after the
  // click.
  QTest::qWait(300);
  QCOMPARE(stopped.count(), 0);
  QVERIFY(!alice.WaitClosed(100ms));
  QVERIFY(console.window().isVisible());
  // Asks the server itself, besides the signal and the window, because a stop could be under way
  // before either shows it.
  QVERIFY(!console.host().Run([](Server& server) { return server.stopped(); }));

  console.asker().yes = true;
  stop();
  QCOMPARE(console.asker().confirmed.size(), 2);
  QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 10000);
  QVERIFY(alice.WaitClosed(3000ms));
}

void ConsoleWindowTest::NoConfirmStopsWithoutAsking() {
  Console console;
  QVERIFY(console.started());
  console.window().SetConfirmStop(false);
  // The stub would answer No, so a question asked in spite of the setting would also keep the
  // server running and fail the wait below.
  console.asker().yes = false;
  QSignalSpy stopped(&console.bridge(), &ConsoleBridge::serverStopped);
  console.Find<QAction>("MenuExit")->trigger();
  QVERIFY(console.asker().confirmed.isEmpty());
  QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 10000);
}

}  // namespace parlowen::window

// Unlike the guiless main of the program test, this one creates a QApplication, which widgets need
// before the first of them is made.
QTEST_MAIN(parlowen::window::ConsoleWindowTest)
#include "console_window_test.moc"
