// The parlowen-console program itself, run on the offscreen platform: --help and --version need no
// display, a bad command line ends it with status 2, start-up failures with one line on standard
// error and status 1 before any window (with --no-confirm, as scripts run it, no error box waits
// for a click); SIGTERM runs "Close" without asking.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace {

// Starts the built console program as a child process and checks its exit status, its output and
// the files it leaves in a temporary data folder. Tests that need settings write Data.ini first,
// then launch, because the folder is named on the command line. greenlight.ico serves as the sign
// of a listening server: tests that expect a running program wait for it before they send a signal
// or a command, and failing starts must not leave it behind. The settings below take the port and
// the player limit as placeholders.
const char* const kSettings =
    "[CONFIG]\r\nGameName=Parlowen\r\nWebSite=\r\nPort=%1\r\n[MAX]\r\nMAX_PLAYERS=%2\r\n"
    "MAX_ROOMS=3\r\nMAX_ROOM_MEMBERS=50\r\nMAX_GUILDS=20\r\nMAX_GUILD_MEMBERS=25\r\n"
    "MAX_POINTS=10000\r\n";

// max_players is text, not a number, so that a test can write a value the program must refuse,
// such as "many". The first arg() fills %1 and the second %2: port 0 and "16" give Port=0 and
// MAX_PLAYERS=16.
void WriteSettings(const parlowen::testing::TempDir& dir, int port, const QString& max_players) {
  dir.Write("Data.ini", QString::fromLatin1(kSettings).arg(port).arg(max_players).toStdString());
}

void StartConsole(QProcess& process, const parlowen::testing::TempDir& dir,
                  const QStringList& more_arguments = {}) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Set in the child's copy of the environment, so its window needs no display and the test's own
  // environment stays as it was.
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  process.setProcessEnvironment(environment);
  process.start(
      QStringLiteral(PARLOWEN_CONSOLE_PATH),
      QStringList{"--data-dir", QString::fromStdString(dir.path().string())} + more_arguments);
  QVERIFY(process.waitForStarted(5000));
}

// A listening socket on a free port, as another program holding the port would have.
class TakenPort {
 public:
  // Binding to port 0 lets the system pick a free port, and getsockname reads back which one it
  // was. When a step fails port_ stays 0, which the test checks before it uses the number.
  TakenPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Bound on all interfaces, so it clashes with a server that listens on 0.0.0.0.
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(fd_, 1) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~TakenPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// Reading drains the process's standard error, so a second call returns only what came since.
// Empty pieces are dropped: "a\n" splits into "a" and "", which counts as one line.
QStringList ErrorLines(QProcess& process) {
  QStringList lines;
  for (const QString& line : QString::fromLocal8Bit(process.readAllStandardError()).split('\n')) {
    // Qt's own notes about the environment are not the program's output.
    if (!line.isEmpty() && !line.startsWith("QStandardPaths:")) lines << line;
  }
  return lines;
}

// One exchange with a control socket: the line sent, the answer up to its empty line.
std::string AskControl(const std::filesystem::path& path, const std::string& line) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
    char buffer[1024];
    pollfd ready{fd, POLLIN, 0};
    // An answer may come in pieces, so reading goes on until the collected text holds "\n\n". One
    // wait lasts at most 10 seconds; a timeout, an error or the end of the stream returns what has
    // come so far, which then fails the caller's comparison.
    while (answer.find("\n\n") == std::string::npos && ::poll(&ready, 1, 10000) == 1) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

}  // namespace

class ConsoleProgramTest : public QObject {
  Q_OBJECT

 private slots:
  void StartupFailureEndsWithOneLine_data() {
    QTest::addColumn<bool>("port_taken");
    QTest::addColumn<QString>("max_players");
    QTest::addColumn<QString>("arguments");
    QTest::newRow("bad setting") << false << "many"
                                 << "";
    QTest::newRow("port in use") << true << "16"
                                 << "";
  }

  // The two rows part the causes: "many" with port 0 can fail on the setting alone, "16" with the
  // held port on listening alone. TakenPort lives to the end of the test, so the port stays held
  // while the program runs.
  void StartupFailureEndsWithOneLine() {
    QFETCH(bool, port_taken);
    QFETCH(QString, max_players);
    QFETCH(QString, arguments);
    parlowen::testing::TempDir dir;
    TakenPort taken;
    QVERIFY(taken.port() > 0);
    WriteSettings(dir, port_taken ? taken.port() : 0, max_players);
    QProcess process;
    QStringList more{"--no-confirm"};
    if (!arguments.isEmpty()) more << arguments;
    StartConsole(process, dir, more);
    QVERIFY(process.waitForFinished(10000));
    // The exit code means something only after a normal exit, so this check comes first.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(ErrorLines(process).size(), 1);
    // No window came up: the light icons are installed only once the server listens.
    QVERIFY(!dir.Exists("greenlight.ico"));
  }

  void HelpAndVersionNeedNoDisplay() {
    for (const QString& flag : {QStringLiteral("--help"), QStringLiteral("--version")}) {
      QProcess process;
      QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
      // Removed rather than set, so that a desktop's own display cannot hide an attempt to open a
      // window.
      for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        environment.remove(name);
      }
      process.setProcessEnvironment(environment);
      process.start(QStringLiteral(PARLOWEN_CONSOLE_PATH), QStringList{flag});
      QVERIFY(process.waitForFinished(10000));
      QCOMPARE(process.exitStatus(), QProcess::NormalExit);
      QCOMPARE(process.exitCode(), 0);
      const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
      QVERIFY2(out.startsWith(flag == "--help" ? "usage: parlowen-console" : "parlowen-console "),
               qPrintable(out));
      QVERIFY(ErrorLines(process).isEmpty());
    }
  }

  void UnknownFlagIsNamedWithStatusTwo() {
    parlowen::testing::TempDir dir;
    WriteSettings(dir, 0, "16");
    QProcess process;
    StartConsole(process, dir, {"--verbose"});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    const QStringList errors = ErrorLines(process);
    QVERIFY(!errors.isEmpty());
    QCOMPARE(errors.first(), QStringLiteral("parlowen-console: unknown option '--verbose'"));
    QVERIFY(!dir.Exists("greenlight.ico"));
  }

  void SigtermClosesAndSaves_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
  }

  void SigtermClosesAndSaves() {
    QFETCH(int, signal);
    parlowen::testing::TempDir dir;
    WriteSettings(dir, 0, "16");
    QProcess process;
    StartConsole(process, dir);
    QTRY_VERIFY_WITH_TIMEOUT(dir.Exists("greenlight.ico") && dir.Exists("redlight.ico"), 10000);
    QString errors;
    // The macro evaluates its expression again on each try, and each read drains the stream.
    // Appending to errors keeps the pieces that came before.
    QTRY_VERIFY_WITH_TIMEOUT((errors += QString::fromLocal8Bit(process.readAllStandardError()))
                                 .contains(" data folder "),
                             5000);
    // The settings ask for port 0, so the line must show the port the system gave: the pattern
    // refuses one that begins with 0.
    QVERIFY2(errors.contains(QRegularExpression("(^|\n)Parlowen " PARLOWEN_VERSION
                                                " listening on 0\\.0\\.0\\.0:[1-9][0-9]*, "
                                                "data folder ")),
             qPrintable(errors));
    ::kill(static_cast<pid_t>(process.processId()), signal);
    QVERIFY(process.waitForFinished(10000));
    // A program killed by the signal would count as a crash exit; a normal one shows that it
    // handled the signal.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // "Close" writes the chat panes' snapshot.
    bool snapshot = false;
    // The snapshot lies in subfolders named after the date and time, hence the search at every
    // depth.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "logs")) {
      snapshot = snapshot || entry.path().filename() == "Main.txt";
    }
    QVERIFY(snapshot);
  }

  // The window's server takes the control socket's commands too; "close" answers, then stops the
  // program as the Close button does (without a question).
  void ControlSocketCommandsTheWindowsServer() {
    parlowen::testing::TempDir dir;
    WriteSettings(dir, 0, "16");
    const std::filesystem::path control = dir / "control";
    QProcess process;
    StartConsole(process, dir, {"--control", QString::fromStdString(control.string())});
    QTRY_VERIFY_WITH_TIMEOUT(dir.Exists("greenlight.ico"), 10000);
    QCOMPARE(AskControl(control, "players\n"), std::string("No players in play.\n\n"));
    QCOMPARE(AskControl(control, "kick 2\n"), std::string("! No player in slot 2.\n\n"));
    QCOMPARE(AskControl(control, "close\n"),
             std::string("closing: saving the accounts in play and the chat panes\n\n"));
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // symlink_status does not follow a link, so nothing at all may be left under the socket's
    // name.
    QVERIFY(!std::filesystem::exists(std::filesystem::symlink_status(control)));
  }
};

// The guiless main creates no GUI application, so the test program itself needs no display.
QTEST_GUILESS_MAIN(ConsoleProgramTest)
#include "console_program_test.moc"
