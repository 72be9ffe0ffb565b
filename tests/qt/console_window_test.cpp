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
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <thread>

#include "console/operator_commands.h"
#include "console/qt/console_app.h"
#include "console/qt/status_light.h"
#include "console_test_fixture.h"
#include "core/data_folder.h"
#include "core/ini.h"
#include "net/notices.h"
#include "server/server.h"
#include "session/chat_panes.h"
#include "session/slots.h"
#include "store/store_writer.h"

using namespace std::chrono_literals;
using parlowen::window::testing::Console;

namespace parlowen::window {
namespace {

QString PaneText(const Console& console, int pane) {
  return console.Find<QPlainTextEdit>(qPrintable(QStringLiteral("txtChat%1").arg(pane)))
      ->toPlainText();
}

QStringList Rows(const QListWidget* list) {
  QStringList rows;
  for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
  return rows;
}

QStringList Players(const Console& console) {
  return Rows(console.Find<QListWidget>("lstPlayers"));
}

void SelectPlayer(const Console& console, const QString& name) {
  auto* list = console.Find<QListWidget>("lstPlayers");
  const auto found = list->findItems(name, Qt::MatchExactly);
  QVERIFY(!found.isEmpty());
  list->setCurrentItem(found.front());
}

// The centre pixel of the status light.
QColor LightColour(const Console& console) {
  const QPixmap pixmap = console.Find<QLabel>("picStatus")->pixmap();
  const QImage image = pixmap.toImage();
  return image.pixelColor(image.width() / 2, image.height() / 2);
}

QByteArray Bytes(const std::string& text) {
  return QByteArray::fromStdString(text);
}

QString StatusMessage(const Console& console) {
  return console.Find<QStatusBar>("statusLine")->currentMessage();
}

// Right-clicks the player list at `at` (viewport coordinates), as the mouse's right button does.
void RightClick(const Console& console, QPoint at) {
  auto* list = console.Find<QListWidget>("lstPlayers");
  QContextMenuEvent press(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
  QApplication::sendEvent(list->viewport(), &press);
}

// What the server holds, read on its thread.
int SlotPoints(Console& console, int slot) {
  return console.host().Run(
      [slot](Server& server) { return static_cast<int>(server.state().Slot(slot)->Points); });
}
int SlotAccess(Console& console, int slot) {
  return console.host().Run([slot](Server& server) { return server.state().SlotAccess(slot); });
}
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
  void AfterAPlayerLeavesNothingIsSelected();
  void AfterAKickNothingIsSelected();
  void KickSparesANewPlayerInTheSlot();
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
  void StatusLineShowsPlayersPortAndUptime();
  void MinimumSizeKeepsEveryControlWhole();
  void StartupFailureShowsAnErrorBox();
  void AboutShowsTheAboutText();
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
  QCOMPARE(console.Find<QPushButton>("cmdClose")->text(), QStringLiteral("Close"));
  QCOMPARE(console.Find<QPushButton>("cmdAbout")->text(), QStringLiteral("About "));
  QCOMPARE(console.Find<QPushButton>("cmdBans")->text(), QStringLiteral("Bans"));
  // Enter presses Send from the send box only, so Send is not the window's default button.
  QVERIFY(!console.Find<QPushButton>("cmdSend")->isDefault());
  QCOMPARE(console.Find<QPushButton>("cmdSend")->text(), QStringLiteral("Send"));
  QVERIFY(console.Find<QLineEdit>("txtSend")->text().isEmpty());
  QVERIFY(Players(console).isEmpty());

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

  const QStringList options = {"Admin", "Private", "Room", "Global", "Broadcast", "Emote"};
  for (int i = 0; i < 6; ++i) {
    auto* option = console.Find<QRadioButton>(qPrintable(QStringLiteral("Option%1").arg(i + 2)));
    QVERIFY(option);
    QCOMPARE(option->text(), options[i]);
    QVERIFY(!option->isChecked());
  }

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
  const QSize before = pane->size();
  window.resize(900, 600);
  QTRY_VERIFY(pane->width() > before.width() + 300 && pane->height() > before.height() + 200);
}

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
  auto connected = client::Connection::Connect("127.0.0.1", console.port());
  QVERIFY(connected.Ok());
  QTRY_VERIFY(PaneText(console, 0).contains("Received connection from 127.0.0.1."));
  // Each line follows a line break, so the pane starts with an empty line.
  QVERIFY(PaneText(console, 0).startsWith('\n'));
}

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
  QTRY_COMPARE(Players(console), QStringList{"Bob"});
  // A new player takes the free slot 1 and is listed first again.
  client::Connection carol = console.LogIn("Carol");
  QVERIFY(carol.IsOpen());
  QTRY_COMPARE(Players(console), (QStringList{"Carol", "Bob"}));
  auto* list = console.Find<QListWidget>("lstPlayers");
  QCOMPARE(list->item(0)->data(Qt::UserRole).toInt(), 1);
  QCOMPARE(list->item(1)->data(Qt::UserRole).toInt(), 2);
}

// A right-click on an entry selects it and opens the menu for it.
void ConsoleWindowTest::RightButtonOpensThePlayerMenu() {
  Console console;
  QVERIFY(console.started());
  client::Connection alice = console.LogIn("Alice");
  client::Connection bob = console.LogIn("Bob");
  QVERIFY(alice.IsOpen() && bob.IsOpen());
  QTRY_COMPARE(Players(console), (QStringList{"Alice", "Bob"}));
  auto* list = console.Find<QListWidget>("lstPlayers");
  auto* menu = console.Find<QMenu>("mnuPlayer");
  SelectPlayer(console, "Alice");
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualItemRect(list->item(0)).center());
  QVERIFY(!menu->isVisible());
  RightClick(console, list->visualItemRect(list->item(1)).center());
  QTRY_VERIFY(menu->isVisible());
  QCOMPARE(list->selectedItems().size(), 1);
  QCOMPARE(list->selectedItems().front()->text(), QStringLiteral("Bob"));
  QVERIFY(console.Find<QAction>("mnuKick")->isEnabled());
  menu->hide();
}

void ConsoleWindowTest::RightClickOnBlankSpaceOpensNothing() {
  Console console;
  QVERIFY(console.started());
  client::Connection alice = console.LogIn("Alice");
  QVERIFY(alice.IsOpen());
  QTRY_COMPARE(Players(console), QStringList{"Alice"});
  SelectPlayer(console, "Alice");
  auto* list = console.Find<QListWidget>("lstPlayers");
  const QPoint below(10, list->visualItemRect(list->item(0)).bottom() + 40);
  QVERIFY(list->itemAt(below) == nullptr);
  RightClick(console, below);
  QTest::qWait(100);
  QVERIFY(!console.Find<QMenu>("mnuPlayer")->isVisible());
}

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
                       << "cheat"
                       << "Why do you want to ban 1?"
                       << "Ban Alice, slot 1" << true << true;
  QTest::newRow("ban, OK with no answer") << "mnuBan"
                                          << ""
                                          << "Why do you want to ban 1?"
                                          << "Ban Alice, slot 1" << false << false;
  QTest::newRow("kick/ban does nothing") << "mnuKickBan"
                                         << "x"
                                         << ""
                                         << "" << false << false;
}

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
  QCOMPARE(alice.WaitClosed(disconnected ? 3000ms : 300ms), disconnected);
  console.host().Run([](Server&) {});
  const bool listed =
      console.dir().Exists("banlist.txt") &&
      console.dir().Read("banlist.txt").find("127.0.0.,Server") != std::string::npos;
  QCOMPARE(listed, banned);
  if (disconnected) QTRY_VERIFY(Players(console).isEmpty());
}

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
  bob.ReadAvailable(100ms);
  SelectPlayer(console, "Alice");
  const std::string before = console.dir().Image();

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

// A player leaves while another is selected, or the selected one leaves: nothing is selected
// afterwards, the player commands are disabled, and a command run anyway asks and does nothing.
void ConsoleWindowTest::AfterAPlayerLeavesNothingIsSelected() {
  Console console;
  QVERIFY(console.started());
  client::Connection alice = console.LogIn("Alice");
  client::Connection bob = console.LogIn("Bob");
  client::Connection carol = console.LogIn("Carol");
  QVERIFY(alice.IsOpen() && bob.IsOpen() && carol.IsOpen());
  QTRY_COMPARE(Players(console), (QStringList{"Alice", "Bob", "Carol"}));
  auto* list = console.Find<QListWidget>("lstPlayers");
  QVERIFY(!console.Find<QAction>("mnuKick")->isEnabled());  // nobody chosen yet
  SelectPlayer(console, "Bob");
  QVERIFY(console.Find<QAction>("mnuKick")->isEnabled());

  bob.Close();
  QTRY_COMPARE(Players(console), (QStringList{"Alice", "Carol"}));
  QVERIFY(list->selectedItems().isEmpty());
  QVERIFY(list->currentItem() == nullptr);
  for (const char* name : {"mnuKick", "mnuBan", "mnuPoints", "mnuAccess"}) {
    QVERIFY2(!console.Find<QAction>(name)->isEnabled(), name);
  }
  console.window().Kick();
  console.window().Ban();
  QVERIFY(console.asker().prompts.isEmpty());
  QVERIFY(!alice.WaitClosed(200ms));
  QVERIFY(!carol.WaitClosed(200ms));
}

void ConsoleWindowTest::AfterAKickNothingIsSelected() {
  Console console;
  QVERIFY(console.started());
  client::Connection alice = console.LogIn("Alice");
  client::Connection bob = console.LogIn("Bob");
  QVERIFY(alice.IsOpen() && bob.IsOpen());
  QTRY_COMPARE(Players(console), (QStringList{"Alice", "Bob"}));
  SelectPlayer(console, "Alice");
  console.asker().answer = QStringLiteral("spam");
  console.Find<QAction>("mnuKick")->trigger();
  QVERIFY(alice.WaitClosed(3000ms));
  QTRY_COMPARE(Players(console), QStringList{"Bob"});
  QVERIFY(console.Find<QListWidget>("lstPlayers")->selectedItems().isEmpty());
  QVERIFY(!console.Find<QAction>("mnuKick")->isEnabled());
  QTRY_COMPARE(StatusMessage(console), QStringLiteral("kicked 1 Alice"));
  // A second Kick, or Add Points, reaches nobody: Bob was never chosen.
  console.Find<QAction>("mnuKick")->trigger();
  console.Find<QAction>("mnuPoints")->trigger();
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
  client::Connection carol;
  console.asker().answer = "spam";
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
  QCOMPARE(console.host().Run([](Server& server) { return server.state().SlotName(1); }),
           std::string("Carol"));
  QVERIFY(!carol.WaitClosed(300ms));
  QTRY_COMPARE(Players(console), QStringList{"Carol"});
}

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
  QTRY_COMPARE(StatusMessage(console), QStringLiteral("points 1 Alice 750"));
  QCOMPARE(SlotPoints(console, 1), 750);
  QCOMPARE(AccountKey(console, "Alice", "Points"), std::string("750"));
}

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
  const std::string before = console.dir().Read("accounts/Alice.ini");
  console.asker().answer = answer;
  console.Find<QAction>("mnuPoints")->trigger();
  QTRY_COMPARE(StatusMessage(console),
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
  QTRY_COMPARE(StatusMessage(console), QStringLiteral("access Alice 3"));
  QCOMPARE(SlotAccess(console, 1), 3);
  QCOMPARE(AccountKey(console, "Alice", "Access"), std::string("3"));
  QVERIFY(FileText(console, kAdminLog).find("The server has set the access of Alice to 3.") !=
          std::string::npos);
  alice.Close();
  QTRY_VERIFY(Players(console).isEmpty());
  console.host().Run([](Server&) {});
  QCOMPARE(AccountKey(console, "Alice", "Access"), std::string("3"));

  // A level outside 0..255 changes nothing and says why.
  client::Connection again = console.LogIn("Bob");
  QTRY_COMPARE(Players(console), QStringList{"Bob"});
  SelectPlayer(console, "Bob");
  console.asker().answer = "256";
  console.Find<QAction>("mnuAccess")->trigger();
  QTRY_COMPARE(StatusMessage(console),
               QStringLiteral("Access not changed: \"256\" is not a whole number from 0 to 255."));
  QCOMPARE(AccountKey(console, "Bob", "Access"), std::string("0"));
}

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
  alice.ReadAvailable(100ms);
  boss.ReadAvailable(100ms);

  SelectPlayer(console, "Alice");
  if (!option.isEmpty()) console.Find<QRadioButton>(qPrintable(option))->setChecked(true);
  console.Find<QLineEdit>("txtSend")->setText("Server restarts soon");
  QTest::mouseClick(console.Find<QPushButton>("cmdSend"), Qt::LeftButton);

  for (auto [connection, expected] : {std::pair{&alice, to_player}, std::pair{&boss, to_admin}}) {
    if (expected.isEmpty()) {
      QCOMPARE(connection->ReadAvailable(300ms), std::string());
    } else {
      auto got = connection->ReadBytes(static_cast<std::size_t>(expected.size()), 3000ms);
      QVERIFY(got.has_value());
      QCOMPARE(QByteArray::fromStdString(*got), expected);
    }
  }
  // The box is emptied for the next message, and the operator is told how many it reached.
  QCOMPARE(console.Find<QLineEdit>("txtSend")->text(), QString());
  if (!option.isEmpty()) QTRY_VERIFY(StatusMessage(console).startsWith("sent to "));
}

void ConsoleWindowTest::EnterInTheSendBoxSends() {
  Console console;
  QVERIFY(console.started());
  client::Connection alice = console.LogIn("Alice");
  QVERIFY(alice.IsOpen());
  alice.ReadAvailable(100ms);
  console.Find<QRadioButton>("Option6")->setChecked(true);
  auto* line = console.Find<QLineEdit>("txtSend");
  console.window().activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&console.window()));
  line->setFocus();
  QTest::keyClicks(line, "hi all");
  QTest::keyClick(line, Qt::Key_Return);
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
  console.Find<QRadioButton>("Option5")->setChecked(true);
  console.Find<QLineEdit>("txtSend")->setText("once only");
  console.window().activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&console.window()));
  auto* list = console.Find<QListWidget>("lstPlayers");
  list->setFocus();
  SelectPlayer(console, "Alice");
  for (int i = 0; i < 3; ++i) QTest::keyClick(list, Qt::Key_Return);
  for (QWidget* other : {static_cast<QWidget*>(console.Find<QRadioButton>("Option5")),
                         static_cast<QWidget*>(console.Find<QListWidget>("RoomList"))}) {
    other->setFocus();
    QTest::keyClick(other, Qt::Key_Enter);
  }
  QCOMPARE(alice.ReadAvailable(300ms), std::string());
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
  SelectPlayer(console, "Alice");
  for (const auto& c : cases) {
    console.Find<QRadioButton>(c.option)->setChecked(true);
    line->setText("text");
    QTest::mouseClick(console.Find<QPushButton>("cmdSend"), Qt::LeftButton);
    QTRY_VERIFY2(PaneText(console, c.pane).endsWith(QString::fromLatin1(c.shown)), c.option);
    QCOMPARE(line->text(), QString());
    QTRY_COMPARE(StatusMessage(console), QString::fromLatin1(c.answer));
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
  QCOMPARE(StatusMessage(console), QStringLiteral("Choose a channel first."));
  QCOMPARE(console.Find<QLineEdit>("txtSend")->text(), QStringLiteral("hello?"));
  // Private without a chosen player says so too.
  console.Find<QRadioButton>("Option3")->setChecked(true);
  QTest::mouseClick(console.Find<QPushButton>("cmdSend"), Qt::LeftButton);
  QCOMPARE(StatusMessage(console), QStringLiteral("Choose a player first."));
  QCOMPARE(alice.ReadAvailable(300ms), std::string());
}

// Three ban lines listed as "banlist" numbers them; lifting the second leaves lines 1 and 3 in the
// file, byte for byte, and the lift is logged.
void ConsoleWindowTest::BansDialogListsAndLifts() {
  Console console;
  QVERIFY(console.started());
  console.dir().Write("banlist.txt", "10.0.0.,Ann\r\n127.0.0.,Server\r\n192.168.1.,Bob\r\n");
  QTest::mouseClick(console.Find<QPushButton>("cmdBans"), Qt::LeftButton);
  auto* dialog = console.window().findChild<QDialog*>("dlgBans");
  QVERIFY(dialog && dialog->isVisible());
  auto* rows = dialog->findChild<QListWidget*>("lstBans");
  QTRY_COMPARE(Rows(rows),
               (QStringList{"1: Banned IP 10.0.0. by Ann", "2: Banned IP 127.0.0. by Server",
                            "3: Banned IP 192.168.1. by Bob"}));
  auto* lift = dialog->findChild<QPushButton*>("cmdLift");
  QVERIFY(!lift->isEnabled());  // nothing chosen yet
  rows->setCurrentRow(1);
  QVERIFY(lift->isEnabled());
  QTest::mouseClick(lift, Qt::LeftButton);
  QTRY_COMPARE(Rows(rows),
               (QStringList{"1: Banned IP 10.0.0. by Ann", "2: Banned IP 192.168.1. by Bob"}));
  QCOMPARE(console.dir().Read("banlist.txt"), std::string("10.0.0.,Ann\r\n192.168.1.,Bob\r\n"));
  QTRY_COMPARE(StatusMessage(console), QStringLiteral("unbanned 2: Banned IP 127.0.0. by Server"));
  QVERIFY(FileText(console, kAdminLog)
              .find("The server has lifted the ban on 127.0.0. (banned by Server).") !=
          std::string::npos);

  // A list that changed after it was shown lifts nothing.
  console.dir().Write("banlist.txt", "172.16.0.,Zed\r\n");
  rows->setCurrentRow(1);
  QTest::mouseClick(lift, Qt::LeftButton);
  QTRY_COMPARE(Rows(rows), QStringList{"1: Banned IP 172.16.0. by Zed"});
  QCOMPARE(console.dir().Read("banlist.txt"), std::string("172.16.0.,Zed\r\n"));
  QTRY_VERIFY(StatusMessage(console).contains("has changed since it was listed"));
}

void ConsoleWindowTest::StatusLineShowsPlayersPortAndUptime() {
  Console console;
  QVERIFY(console.started());
  auto* label = console.Find<QLabel>("lblServer");
  QVERIFY(label && label->isVisible());
  const QString port = QString::number(console.port());
  QTRY_VERIFY2(label->text().startsWith("Players 0/16  Port " + port + "  Up 00:00:0"),
               qPrintable(label->text()));
  client::Connection alice = console.LogIn("Alice");
  QVERIFY(alice.IsOpen());
  QTRY_VERIFY(label->text().startsWith("Players 1/16  Port " + port + "  Up 00:00:0"));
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
  for (const QSize size : {least, QSize(100, 100), QSize(1000, 720)}) {
    window.resize(size);
    QTRY_COMPARE(window.size(), size.expandedTo(least));
    QTest::qWait(50);
    const QRect inside = window.rect();
    for (QWidget* widget : window.findChildren<QWidget*>()) {
      if (!widget->isVisible() || widget->isWindow() || widget->objectName().isEmpty() ||
          widget->objectName().startsWith("qt_")) {
        continue;
      }
      const QString name = widget->objectName();
      const QRect where(widget->mapTo(&window, QPoint(0, 0)), widget->size());
      QVERIFY2(inside.contains(where), qPrintable(name));
      QVERIFY2(widget->parentWidget()->rect().contains(widget->geometry()), qPrintable(name));
      QSize needs = widget->minimumSizeHint();
      if (auto* button = qobject_cast<QPushButton*>(widget)) {
        // A push button's hint adds a least width for looks; what must fit is its caption.
        const QFontMetrics metrics = button->fontMetrics();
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
        QVERIFY2(widget->width() >= 40 && widget->height() >= 20, qPrintable(name));
      }
    }
    QTabBar* bar = console.Find<QTabWidget>("SSTab1")->tabBar();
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
  std::string program = "parlowen-console", flag = "--data-dir", folder = dir.path().string();
  char* argv[] = {program.data(), flag.data(), folder.data(), nullptr};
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
  QVERIFY(console.asker().informed.front().endsWith("\r\nVersion " PARLOWEN_VERSION));
}

void ConsoleWindowTest::LineLimitEmptiesThePaneJustWritten() {
  Console console;
  QVERIFY(console.started());
  // Up to one line below the limit, all on Main; then one line on Global empties Global only.
  console.host().Run([](Server& server) {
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
  expected.replace("\r\n", "\n");
  QCOMPARE(PaneText(console, 0), expected);
  QCOMPARE(PaneText(console, 0).count('\n'), kChatLineLimit - 1);
}

void ConsoleWindowTest::StatusLightFollowsTheListener() {
  Console console;
  QVERIFY(console.started());
  const auto green_file = console.dir().path() / kGreenLightFile;
  QVERIFY(!QImage(QString::fromStdString(green_file.string())).isNull());
  QVERIFY(
      !QImage(QString::fromStdString((console.dir().path() / kRedLightFile).string())).isNull());

  auto* light = console.Find<QLabel>("picStatus");
  QTRY_COMPARE(light->accessibleName(), QStringLiteral("Listening"));
  QColor colour = LightColour(console);
  QVERIFY(colour.green() > 2 * colour.red());

  // A broken picture file shows the drawn light, still green.
  console.dir().Write("greenlight.ico", "not a picture");
  QTest::qWait(2 * kStatusTickMs);
  colour = LightColour(console);
  QVERIFY(colour.green() > 2 * colour.red());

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
  QVERIFY(!window.TrayIconShown());
  window.showMinimized();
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
  QSignalSpy stopped(&console.bridge(), &ConsoleBridge::serverStopped);
  QTest::mouseClick(console.Find<QPushButton>("cmdClose"), Qt::LeftButton);
  QCOMPARE(console.asker().confirmed,
           QStringList{"Parlowen [Server]|Close the server and save everything?"});
  QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 10000);
  QVERIFY(alice.WaitClosed(3000ms));
  // The chat panes' snapshot: logs/DATE/TIME/ with the seven files.
  int snapshots = 0;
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
  alice.ReadAvailable(100ms);
  QSignalSpy stopped(&console.bridge(), &ConsoleBridge::serverStopped);
  console.Find<QAction>("MenuExit")->trigger();
  QCOMPARE(console.asker().confirmed,
           QStringList{"Parlowen [Server]|Stop the server without saving?"});
  QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 10000);
  const std::string notice = ShutdownNotice();
  auto got = alice.ReadBytes(notice.size(), 3000ms);
  QVERIFY(got.has_value());
  QCOMPARE(*got, notice);
  QVERIFY(alice.WaitClosed(3000ms));
}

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
  QTest::qWait(300);
  QCOMPARE(stopped.count(), 0);
  QVERIFY(!alice.WaitClosed(100ms));
  QVERIFY(console.window().isVisible());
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
  console.asker().yes = false;
  QSignalSpy stopped(&console.bridge(), &ConsoleBridge::serverStopped);
  console.Find<QAction>("MenuExit")->trigger();
  QVERIFY(console.asker().confirmed.isEmpty());
  QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 10000);
}

}  // namespace parlowen::window

QTEST_MAIN(parlowen::window::ConsoleWindowTest)
#include "console_window_test.moc"
