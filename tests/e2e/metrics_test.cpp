// The metrics endpoint of the real parlowen-server: its counters while players log in, chat,
// are kicked and banned; what else it answers; and the --metrics values that stop the start.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/connection.h"
#include "client/messages.h"
#include "core/data_folder.h"
#include "server_process.h"
#include "store/auth_codes.h"
#include "store/password_hash.h"
#include "support/http_get.h"
#include "support/running_server.h"
#include "support/temp_dir.h"

namespace parlowen::testing {
namespace {

using std::chrono::seconds;

// The series whose values the tests follow.
const std::string kOk = "parlowen_logins_total{outcome=\"ok\"}";
const std::string kWrong = "parlowen_logins_total{outcome=\"wrong_password\"}";
const std::string kNoAccount = "parlowen_logins_total{outcome=\"no_account\"}";
const std::string kInPlay = "parlowen_players_in_play";
const std::string kConnections = "parlowen_connections";

class MetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    dir_.Write("Data.ini", DataIni(port_));
    for (const char* name : {"Ann", "Bob", "Cid"}) {
      WriteAccountFile(dir_, name, HashPassword("pw", 1000), 0);
    }
    server_ = std::make_unique<ServerProcess>(dir_.path(),
                                              std::vector<std::string>{"--metrics", "127.0.0.1:0"});
    ASSERT_TRUE(WaitListening(port_)) << server_->Errors();
    ASSERT_TRUE(server_->WaitForErrors("Metrics on http://127.0.0.1:")) << server_->Errors();
    const auto port = MetricsPortIn(server_->Errors());
    ASSERT_TRUE(port) << server_->Errors();
    metrics_port_ = *port;
    ASSERT_TRUE(AuthCodes::ReadForClient(DataFolder(dir_.path()), c1_, c2_, c3_, number_).ok());
  }

  client::Connection Connect() {
    auto connected = client::Connection::Connect("127.0.0.1", port_);
    EXPECT_TRUE(connected.Ok()) << connected.error;
    return std::move(connected.connection);
  }

  // Logs in on a new connection; returns it with the first answer's word in `word`.
  client::Connection LogIn(const std::string& name, const std::string& password,
                           std::string& word) {
    client::Connection c = Connect();
    c.Send(client::LoginFields(name, password, "1", "0", "0", c1_, c2_, c3_, number_));
    auto answer = c.ReadMessage(seconds(5));
    word = answer ? answer->word : "";
    return c;
  }

  // The page; fails the test when there is none.
  std::string Page() {
    const HttpAnswer answer = Scrape(metrics_port_);
    EXPECT_EQ(answer.status, 200) << answer.head;
    return answer.body;
  }

  double Value(const std::string& page, const std::string& series) {
    const auto value = SampleValue(page, series);
    EXPECT_TRUE(value.has_value()) << series << " not on the page:\n" << page;
    return value.value_or(-1);
  }

  // Scrapes until the series shows `expected` (gauges follow the end of a connection once it
  // has been swept); the last value seen.
  double WaitForValue(const std::string& series, double expected) {
    double seen = -1;
    for (int tries = 0; tries < 500; ++tries) {
      seen = Value(Page(), series);
      if (seen == expected) break;
      server_->Output();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return seen;
  }

  TempDir dir_;
  std::uint16_t port_ = 0;
  std::uint16_t metrics_port_ = 0;
  std::unique_ptr<ServerProcess> server_;
  std::string c1_, c2_, c3_, number_;
};

TEST_F(MetricsTest, CountersFollowPlayersAsTheyLogInAndAreKickedAndBanned) {
  const std::string before = Page();
  for (const char* metric :
       {"parlowen_uptime_seconds", "parlowen_players_in_play", "parlowen_connections",
        "parlowen_logins_total", "parlowen_messages_in_total", "parlowen_messages_out_total",
        "parlowen_kicks_total", "parlowen_bans_total", "parlowen_hash_queue",
        "parlowen_store_writer_backlog", "parlowen_log_lines_dropped_total",
        "parlowen_store_writes_refused_total", "parlowen_saves_failed_total"}) {
    EXPECT_NE(before.find("# TYPE " + std::string(metric) + " "), std::string::npos) << metric;
    EXPECT_NE(before.find("# HELP " + std::string(metric) + " "), std::string::npos) << metric;
  }
  EXPECT_EQ(Value(before, kOk), 0);
  EXPECT_EQ(Value(before, kInPlay), 0);
  // The connection that found the server listening has been placed on slot 1; once it has gone,
  // the players take slots 1 to 4 in the order they come.
  ASSERT_EQ(WaitForValue("parlowen_connections_accepted_total", 1), 1);
  ASSERT_EQ(WaitForValue(kConnections, 0), 0);

  // A scraper reads all along while the players log in: every read is answered, and the count
  // of logins never goes back.
  std::atomic<bool> done{false};
  std::atomic<int> scrapes{0}, failures{0}, went_back{0};
  std::thread scraper([&] {
    double last = 0;
    while (!done.load()) {
      const HttpAnswer answer = Scrape(metrics_port_);
      const auto ok = SampleValue(answer.body, kOk);
      if (answer.status != 200 || !ok) {
        ++failures;
        continue;
      }
      if (*ok < last) ++went_back;
      last = *ok;
      ++scrapes;
    }
  });
  // Each login starts once the scraper has read the page again.
  auto after_a_scrape = [&] {
    const int seen = scrapes.load();
    for (int tries = 0; tries < 500 && scrapes.load() == seen; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  std::string word;
  after_a_scrape();
  client::Connection ann = LogIn("Ann", "pw", word);
  EXPECT_EQ(word, "MAXINFO");
  after_a_scrape();
  client::Connection bob = LogIn("Bob", "pw", word);
  EXPECT_EQ(word, "MAXINFO");
  after_a_scrape();
  client::Connection cid = LogIn("Cid", "not his", word);
  EXPECT_EQ(word, "PLAINMSG");
  after_a_scrape();
  client::Connection nobody = LogIn("Nobody", "pw", word);
  EXPECT_EQ(word, "PLAINMSG");
  after_a_scrape();
  done = true;
  scraper.join();
  EXPECT_GE(scrapes.load(), 5);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(went_back.load(), 0);

  const std::string after = Page();
  EXPECT_EQ(Value(after, kOk), 2);
  EXPECT_EQ(Value(after, kWrong), 1);
  EXPECT_EQ(Value(after, kNoAccount), 1);
  EXPECT_EQ(Value(after, kInPlay), 2);
  EXPECT_EQ(Value(after, kConnections), 4);
  EXPECT_EQ(Value(after, "parlowen_connections_accepted_total"), 5);
  // Four logins handled; two MAXINFO and two refusals sent.
  EXPECT_EQ(Value(after, "parlowen_messages_in_total"), 4);
  EXPECT_EQ(Value(after, "parlowen_messages_out_total"), 4);
  EXPECT_EQ(Value(after, "parlowen_hash_queue"), 0);
  EXPECT_EQ(Value(after, "parlowen_saves_failed_total"), 0);

  // A word the server does not know kicks its player in play: both players hear the booting
  // notice, and he the alert too.
  bob.Send({"nosuchword"});
  EXPECT_EQ(WaitForValue(kInPlay, 1), 1);
  const std::string kicked = Page();
  EXPECT_EQ(Value(kicked, "parlowen_kicks_total{reason=\"unknown_word\"}"), 1);
  EXPECT_EQ(Value(kicked, "parlowen_kicks_total{reason=\"operator\"}"), 0);
  EXPECT_EQ(Value(kicked, "parlowen_messages_in_total"), 5);
  EXPECT_EQ(Value(kicked, "parlowen_messages_out_total"), 7);

  // The operator kicks Ann (slot 1); Cid tries again, on the same connection, and the operator
  // bans him (slot 3).
  ASSERT_TRUE(server_->Type("kick 1 enough"));
  EXPECT_EQ(WaitForValue(kInPlay, 0), 0);
  cid.Send(client::LoginFields("Cid", "pw", "1", "0", "0", c1_, c2_, c3_, number_));
  ASSERT_TRUE(cid.ReadUntil("MAXINFO"));
  ASSERT_TRUE(server_->Type("ban 3 spam"));
  EXPECT_EQ(WaitForValue("parlowen_bans_total{by=\"operator\"}", 1), 1);
  const std::string end = Page();
  EXPECT_EQ(Value(end, kOk), 3);
  EXPECT_EQ(Value(end, "parlowen_kicks_total{reason=\"operator\"}"), 1);
  EXPECT_EQ(Value(end, "parlowen_bans_total{by=\"administrator\"}"), 0);
  EXPECT_EQ(Value(end, "parlowen_saves_failed_total"), 0);
  EXPECT_GT(Value(end, "parlowen_uptime_seconds"), Value(before, "parlowen_uptime_seconds"));

  ASSERT_TRUE(server_->Type("close"));
  EXPECT_EQ(server_->Wait(seconds(10)), 0) << server_->Errors();
  EXPECT_EQ(Scrape(metrics_port_).status, 0) << "the endpoint outlived the server";
}

TEST_F(MetricsTest, OnlyGetAndHeadOfMetricsAreServedAndABadRequestCostsOnlyItsConnection) {
  struct Case {
    const char* request;
    int status;
  };
  const std::string huge =
      "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(64 * 1024, 'a') + "\r\n\r\n";
  const std::vector<Case> cases = {
      {"GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200},
      {"GET /metrics?debug=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200},
      {"HEAD /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200},
      {"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404},
      {"GET /metrics/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404},
      {"GET /../etc/passwd HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404},
      {"POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello",
       405},
      {"DELETE /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 405},
  };
  for (const Case& c : cases) {
    const HttpAnswer answer = HttpExchange(metrics_port_, c.request);
    EXPECT_EQ(answer.status, c.status) << c.request;
    if (c.status == 405) {
      EXPECT_NE(answer.head.find("Allow: GET, HEAD"), std::string::npos);
    }
  }
  // A request larger than the endpoint keeps for one is refused (or its connection closed);
  // so is one that is not HTTP. Neither stops the endpoint nor the server.
  const int huge_status = HttpExchange(metrics_port_, huge).status;
  EXPECT_TRUE(huge_status == 0 || (huge_status >= 400 && huge_status < 500)) << huge_status;
  const int garbage_status = HttpExchange(metrics_port_, "\x01\x02 nonsense\r\n\r\n").status;
  EXPECT_TRUE(garbage_status == 0 || garbage_status == 400) << garbage_status;
  const HttpAnswer still = Scrape(metrics_port_);
  EXPECT_EQ(still.status, 200);
  EXPECT_NE(still.head.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
  EXPECT_TRUE(WaitListening(port_));
}

TEST_F(MetricsTest, ConnectionsPastTheCapAreRefusedUntilPlacesAreFree) {
  // Connections that send nothing hold a place until they time out. Past the cap for one address
  // the endpoint closes new ones from it at once; the game's listener is not held up, and the
  // places come back as soon as the idle connections close.
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(metrics_port_);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      idle.push_back(fd);
    } else {
      ::close(fd);
    }
  }
  EXPECT_EQ(Scrape(metrics_port_).status, 0) << "a scrape past the cap was answered";
  EXPECT_TRUE(WaitListening(port_));
  for (const int fd : idle) ::close(fd);
  int status = 0;
  for (int tries = 0; tries < 200 && status != 200; ++tries) {
    status = Scrape(metrics_port_).status;
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(status, 200);
}

// A listening socket on a port of 127.0.0.1, as another program holding it.
int HoldLoopbackPort(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

TEST(MetricsOptionTest, ABadValueOrAnAddressInUseStopsTheStart) {
  // A value that is no HOST:PORT is a wrong command line (status 2, the usage after it).
  for (const char* value :
       {"9464", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:-1", "localhost:9464",
        "::1:9464", "[::1", "127.0.0.1:94x", "300.0.0.1:9464", ""}) {
    TempDir dir;
    ServerProcess server(dir.path(), {"--metrics", value});
    EXPECT_EQ(server.Wait(seconds(10)), 2) << value;
    EXPECT_TRUE(server.Errors().starts_with(
        "parlowen-server: option '--metrics' needs HOST:PORT, HOST an IPv4 address"))
        << value << ": " << server.Errors();
  }
  // An address that cannot be served stops the start with one line and status 1; the game's
  // port is not left listening.
  std::uint16_t taken = 0;
  const int holder = HoldLoopbackPort(taken);
  ASSERT_GE(holder, 0);
  TempDir dir;
  const std::uint16_t port = FreePort();
  dir.Write("Data.ini", DataIni(port));
  ServerProcess server(dir.path(), {"--metrics", "127.0.0.1:" + std::to_string(taken)});
  EXPECT_EQ(server.Wait(seconds(10)), 1);
  EXPECT_EQ(server.Errors(), "parlowen-server: cannot serve metrics on 127.0.0.1:" +
                                 std::to_string(taken) + ": Address already in use\n");
  EXPECT_TRUE(Refused(port));
  ::close(holder);
}

}  // namespace
}  // namespace parlowen::testing
