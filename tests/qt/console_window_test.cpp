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
#include <QTabWidget>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <thread>

#include "console/operator_commands.h"
#include "console/qt/status_light.h"
#include "console_test_fixture.h"
#include "net/notices.h"
#include "server/server.h"
#include "session/chat_panes.h"
#include "session/slots.h"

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

}  // namespace

class ConsoleWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void ControlsAndCaptions();
  void RoomListRowsWithTheFirstSelected();
  void ConnectionShowsOnTheMainPane();
  void PlayerListFollowsThePlayingSlots();
  void RightButtonOpensThePlayerMenu();
  void PlayerMenuCommands_data();
  void PlayerMenuCommands();
  void KickSparesANewPlayerInTheSlot();
  void AddPointsSetsTheScore();
  void SendOnEachOption_data();
  void SendOnEachOption();
  void EnterPressesSend();
  void AboutShowsTheAboutText();
  void LineLimitEmptiesThePaneJustWritten();
  void StatusLightFollowsTheListener();
  void SocketErrorBoxDoesNotBlock();
  void ToggleConsoleHidesAndShows();
  void CloseSavesAndStops();
  void CloseServerNotifiesAndStops();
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
  QVERIFY(console.Find<QPushButton>("cmdSend")->isDefault());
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
  QCOMPARE(items, (QStringList{"Kick", "Ban", "Kick/Ban", "-", "Add Points"}));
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

void ConsoleWindowTest::RightButtonOpensThePlayerMenu() {
  Console console;
  QVERIFY(console.started());
  auto* list = console.Find<QListWidget>("lstPlayers");
  auto* menu = console.Find<QMenu>("mnuPlayer");
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
  QVERIFY(!menu->isVisible());
  QContextMenuEvent press(QContextMenuEvent::Mouse, QPoint(10, 10),
                          list->viewport()->mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(list->viewport(), &press);
  QTRY_VERIFY(menu->isVisible());
  menu->hide();
}

void ConsoleWindowTest::PlayerMenuCommands_data() {
  QTest::addColumn<QString>("action");
  QTest::addColumn<QString>("answer");
  QTest::addColumn<QString>("prompt");
  QTest::addColumn<bool>("disconnected");
  QTest::addColumn<bool>("banned");
  QTest::newRow("kick") << "mnuKick"
                        << "spam"
                        << "Why do you want to kick Alice?" << true << false;
  QTest::newRow("kick, no reason") << "mnuKick"
                                   << ""
                                   << "Why do you want to kick Alice?" << true << false;
  QTest::newRow("ban") << "mnuBan"
                       << "cheat"
                       << "Why do you want to ban 1?" << true << true;
  QTest::newRow("ban, no answer") << "mnuBan"
                                  << ""
                                  << "Why do you want to ban 1?" << false << false;
  QTest::newRow("kick/ban does nothing") << "mnuKickBan"
                                         << "x"
                                         << "" << false << false;
}

void ConsoleWindowTest::PlayerMenuCommands() {
  QFETCH(QString, action);
  QFETCH(QString, answer);
  QFETCH(QString, prompt);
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
  QCOMPARE(alice.WaitClosed(disconnected ? 3000ms : 300ms), disconnected);
  console.host().Run([](Server&) {});
  const bool listed =
      console.dir().Exists("banlist.txt") &&
      console.dir().Read("banlist.txt").find("127.0.0.,Server") != std::string::npos;
  QCOMPARE(listed, banned);
  if (disconnected) QTRY_VERIFY(Players(console).isEmpty());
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
  const int points = console.host().Run(
      [](Server& server) { return static_cast<int>(server.state().Slot(1)->Points); });
  QCOMPARE(points, 750);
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
  QTest::newRow("none") << "" << QByteArray() << QByteArray();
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
  // Send leaves the text where it is.
  QCOMPARE(console.Find<QLineEdit>("txtSend")->text(), QStringLiteral("Server restarts soon"));
}

void ConsoleWindowTest::EnterPressesSend() {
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
}

void ConsoleWindowTest::AboutShowsTheAboutText() {
  Console console;
  QVERIFY(console.started());
  QTest::mouseClick(console.Find<QPushButton>("cmdAbout"), Qt::LeftButton);
  QCOMPARE(console.asker().informed,
           QStringList{"Parlowen [Server]|" + QString::fromLatin1(AboutText())});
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
  QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 10000);
  const std::string notice = ShutdownNotice();
  auto got = alice.ReadBytes(notice.size(), 3000ms);
  QVERIFY(got.has_value());
  QCOMPARE(*got, notice);
  QVERIFY(alice.WaitClosed(3000ms));
}

}  // namespace parlowen::window

QTEST_MAIN(parlowen::window::ConsoleWindowTest)
#include "console_window_test.moc"
