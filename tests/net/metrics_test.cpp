// The metrics endpoint of a running server: it answers while the server thread is busy, and each
// kind of kick and ban is counted under its own label.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "core/constants.h"
#include "support/http_get.h"
#include "support/net_fixture.h"

namespace parlowen::testing::net {
namespace {

using namespace std::string_literals;
using client::Connection;

ServerOptions WithMetrics() {
  ServerOptions options;
  options.metrics = MetricsAddress{"127.0.0.1", 0};
  return options;
}

double Sample(std::uint16_t port, const std::string& series) {
  const HttpAnswer answer = Scrape(port);
  EXPECT_EQ(answer.status, 200);
  return SampleValue(answer.body, series).value_or(-1);
}

TEST(Metrics, AScrapeIsAnsweredWhileTheServerThreadIsBusy) {
  NetWorld world(WithMetrics());
  ASSERT_TRUE(world.Start());
  const std::uint16_t port = world.Run([](Server& s) { return s.MetricsPort(); });
  ASSERT_NE(port, 0);
  Connection ann = world.Connect();
  world.Play(1, "Ann");
  // The server thread waits, inside one event, until the scrape below has been answered: a
  // scrape that needed the server thread would never be.
  std::promise<void> scraped;
  std::future<void> busy = std::async(
      std::launch::async, [&] { world.Run([&](Server&) { scraped.get_future().wait(); }); });
  const HttpAnswer answer = Scrape(port);
  scraped.set_value();
  busy.get();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(SampleValue(answer.body, "parlowen_players_in_play"), 1);
  EXPECT_EQ(SampleValue(answer.body, "parlowen_connections"), 1);
}

TEST(Metrics, EachKickAndBanIsCountedUnderItsCause) {
  struct Case {
    const char* series;
    int access;         // of the player who sends
    std::string bytes;  // what he sends
  };
  const std::string big(70 * 1024, 'x');
  const std::vector<Case> cases = {
      {"parlowen_kicks_total{reason=\"unknown_word\"}", 0, "nosuchword\0\xED"s},
      {"parlowen_kicks_total{reason=\"admin_cloning\"}", 0, "kickplayer\0Bob\0\xED"s},
      {"parlowen_kicks_total{reason=\"text_modification\"}", 1, "globalmsg\0bad\x01text\0\xED"s},
      {"parlowen_kicks_total{reason=\"data_flooding\"}", 0, big},
      {"parlowen_kicks_total{reason=\"administrator\"}", 1, "kickplayer\0Bob\0\xED"s},
      {"parlowen_bans_total{by=\"administrator\"}", 2, "banplayer\0Bob\0\xED"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.series);
    NetWorld world(WithMetrics());
    ASSERT_TRUE(world.Start());
    const std::uint16_t port = world.Run([](Server& s) { return s.MetricsPort(); });
    Connection ann = world.Connect();
    Connection bob = world.Connect();
    world.Play(1, "Ann", c.access);
    world.Play(2, "Bob");
    EXPECT_EQ(Sample(port, c.series), 0);
    ASSERT_EQ(ann.SendRaw(c.bytes), client::Status::kOk);
    EXPECT_TRUE(WaitFor([&] { return Sample(port, c.series) == 1; }));
    // One cause, counted once: every other kick and ban stays at 0.
    const std::string page = Scrape(port).body;
    double kicks = 0;
    for (const char* label : {"data_flooding", "packet_flooding", "admin_cloning", "unknown_word",
                              "text_modification", "administrator", "operator"}) {
      kicks += SampleValue(page, "parlowen_kicks_total{reason=\""s + label + "\"}").value_or(-9);
    }
    const double bans =
        SampleValue(page, "parlowen_bans_total{by=\"administrator\"}").value_or(-9) +
        SampleValue(page, "parlowen_bans_total{by=\"operator\"}").value_or(-9);
    EXPECT_EQ(kicks + bans, 1) << page;
  }
}

}  // namespace
}  // namespace parlowen::testing::net
