// Sending over real loopback connections: the kick, the fan-outs, stream order and the output
// limit of a peer that does not read.
#include "session/outgoing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "net/network.h"
#include "server/server.h"
#include "support/net_fixture.h"
#include "wire/notices.h"

namespace parlowen::testing::net {
namespace {

using namespace std::string_literals;
using client::Connection;

// Everything that reaches the client within the time, as raw bytes.
std::string Drain(Connection& c, std::chrono::milliseconds quiet = 150ms) {
  std::string all;
  // The first read that comes back empty ends the loop, so anything sent after that is missed. A
  // check against "" therefore costs one full wait and proves only that nothing came within it.
  for (std::string part = c.ReadAvailable(quiet); !part.empty(); part = c.ReadAvailable(quiet)) {
    all += part;
  }
  return all;
}

TEST(Kick, APlayingSlotIsAnnouncedToAllThenAlertedAndClosed) {
  struct Case {
    std::string reason;
    std::string announcement;
  };
  // The empty reason is a case of its own because the parentheses stay: the announcement ends in
  // "()" and is not shortened.
  for (const Case& c :
       {Case{"Spam", "Ann has been booted for (Spam)"}, Case{"", "Ann has been booted for ()"}}) {
    // Each case needs a fresh world, since the kick closes slot 1 and the pane must hold exactly
    // one termination line at the end.
    NetWorld world;
    ASSERT_TRUE(world.Start());
    Connection ann = world.Connect();
    Connection bob = world.Connect();
    world.Play(1, "Ann");
    world.Play(2, "Bob");
    world.Run([&](Server& s) { KickSlot(s.lobby(), 1, c.reason, KickReason::kOperator); });
    // The s suffix keeps the bytes after the first NUL. The literal is split before "15" because
    // "\015" would be read as one octal escape (a carriage return) instead of a NUL followed by
    // the digits.
    const std::string notice = "GLOBALMSG\0"s + c.announcement +
                               "\0"
                               "15\0\xED"s;
    // Ann still counts as playing when the announcement goes out, so she gets it too, ahead of the
    // alert. Both texts have to leave before the socket closes.
    EXPECT_EQ(ann.ReadUntilClosed(2000ms),
              notice + "ALERTMSG\0You have lost your connection with Parlowen.\0\xED"s);
    EXPECT_TRUE(ann.PeerClosed());
    EXPECT_EQ(Drain(bob), notice);
    EXPECT_EQ(Count(world.MainPane(), "Connection from 127.0.0.1 has been terminated."), 1);
  }
}

TEST(Kick, AConnectedSlotThatIsNotPlayingGetsOnlyTheAlert) {
  NetWorld world;
  // The settings are written before Start so that the server comes up with them: GameName turns up
  // in the alert below, and MAX_PLAYERS=4 puts slot 5 outside the table.
  world.dir().Write(
      "Data.ini",
      "[CONFIG]\r\nGameName=Lobby\r\nWebSite=\r\nPort=0\r\n[MAX]\r\nMAX_PLAYERS=4\r\n"
      "MAX_ROOMS=3\r\nMAX_ROOM_MEMBERS=50\r\nMAX_GUILDS=20\r\nMAX_GUILD_MEMBERS=25\r\n"
      "MAX_POINTS=10000\r\n");
  ASSERT_TRUE(world.Start());
  Connection guest = world.Connect();
  Connection bob = world.Connect();
  world.Play(2, "Bob");
  world.Run([](Server& s) {
    // Slots 0, -3 and 5 lie outside 1 to 4 and their kicks must do nothing. Only the kick of slot
    // 1 may leave a trace, which is why the pane is expected to hold one termination line and not
    // four.
    KickSlot(s.lobby(), 0, "x", KickReason::kOperator);
    KickSlot(s.lobby(), -3, "x", KickReason::kOperator);
    KickSlot(s.lobby(), 5, "x", KickReason::kOperator);
    KickSlot(s.lobby(), 1, "x", KickReason::kOperator);
  });
  EXPECT_EQ(guest.ReadUntilClosed(2000ms),
            "ALERTMSG\0You have lost your connection with Lobby.\0\xED"s);
  // Bob is playing and would hear an announcement; his silence shows that the kick of a slot that
  // is not playing is not announced.
  EXPECT_EQ(Drain(bob), "");
  EXPECT_EQ(Count(world.MainPane(), "terminated"), 1);
}

TEST(FanOut, AdminNoticesReachOnlyPlayingAdministratorsInSlotOrder) {
  NetWorld world;
  ASSERT_TRUE(world.Start());
  std::vector<Connection> c;
  // Connections take the lowest free slot, so c[i] sits in slot i + 1: c[2] is slot 3, the one
  // that is connected but never plays.
  for (int i = 0; i < 4; ++i) c.push_back(world.Connect());
  world.Play(1, "Ann");
  world.Play(2, "Root", 2);
  world.Play(4, "Mod", 1);
  world.Run([](Server& s) { s.state().SetSlotAccess(3, 9); });  // connected, not playing
  world.Run([](Server& s) {
    // All three sends happen in one turn, so a playing administrator must see the admin notice
    // before the global one. The room text is in none of the expected strings: no slot here may
    // receive it.
    SendAdminNotice(s.lobby(), "psst", 11);
    SendGlobalNotice(s.lobby(), "all", 2);
    SendToRoom(s.lobby(), 1, "room");
  });
  const std::string admin =
      "ADMINMSG\0psst\0"
      "11\0\xED"s;
  const std::string global =
      "GLOBALMSG\0all\0"
      "2\0\xED"s;
  EXPECT_EQ(Drain(c[0]), global);
  EXPECT_EQ(Drain(c[1]), admin + global);
  // Slot 3 has access 9, higher than the others, and still gets neither notice: access without
  // playing is not enough.
  EXPECT_EQ(Drain(c[2]), "");
  EXPECT_EQ(Drain(c[3]), admin + global);
}

TEST(FanOut, NobodyHearsAnAdminNoticeWithoutPlayingAdministrators) {
  NetWorld world;
  ASSERT_TRUE(world.Start());
  Connection ann = world.Connect();
  world.Play(1, "Ann");
  world.Run([](Server& s) { SendAdminNotice(s.lobby(), "psst", 11); });
  EXPECT_EQ(Drain(ann), "");
}

TEST(Sending, ManySendsInOneTurnArriveWholeAndInOrder) {
  NetWorld world;
  ASSERT_TRUE(world.Start());
  Connection c = world.Connect();
  std::string expected;
  // The expected bytes come from PlayerNotice itself, so this test checks that nothing is lost,
  // split or reordered, not how a notice is laid out.
  for (int i = 0; i < 300; ++i) expected += PlayerNotice(std::to_string(i), 15);
  world.Run([](Server& s) {
    for (int i = 0; i < 300; ++i) {
      SendPlayerNotice(s.lobby(), 1, std::to_string(i), 15);
      SendToSlot(s.lobby(), 1, "");  // nothing goes out for an empty text
    }
    // Slot 2 is within the table but has no connection. The text must vanish without disturbing
    // what is queued for slot 1.
    SendToSlot(s.lobby(), 2, "not connected");
  });
  EXPECT_EQ(c.ReadBytes(expected.size(), 2000ms), expected);
  // The read above stops at the expected size and would not notice extra bytes; this one shows
  // that the empty texts added none.
  EXPECT_EQ(c.ReadAvailable(100ms), "");
}

TEST(Sending, PlayerDataIsComposedForTheSlot) {
  NetWorld world;
  ASSERT_TRUE(world.Start());
  Connection c = world.Connect();
  world.Play(1, "Ann", 3);
  // The fields come out in the order slot 1, name, access 3, guild, guild rank 2, each ended by a
  // NUL, with \xED closing the message. Guild and rank are set in the same turn that composes the
  // text.
  EXPECT_EQ(world.Run([](Server& s) {
    s.state().SetSlotGuild(1, "Knights");
    s.state().SetSlotGuildRank(1, 2);
    return BuildPlayerData(s.lobby(), 1);
  }),
            "PLAYERDATA\0"
            "1\0Ann\0"
            "3\0Knights\0"
            "2\0\xED"s);
  EXPECT_EQ(Drain(c, 50ms), "");  // composed, sent to nobody
}

// Resident memory of this whole process, server and clients together, in the kB that Linux
// reports. A line such as "VmRSS:   5120 kB" gives 5120: substr(6) drops the label, and stol skips
// the blanks and stops at the unit. The result is -1 when there is no such line.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(OutputLimit, APeerThatDoesNotReadIsClosedWhileTheOthersGoOn) {
  NetWorld world;
  ASSERT_TRUE(world.Start());
  Connection sink = world.Connect();    // sends, never reads
  Connection reader = world.Connect();  // reads everything
  world.Play(1, "Sink");
  world.Play(2, "Reader");
  ASSERT_EQ(sink.SendRaw("x"), client::Status::kOk);

  const std::string text(60'000, 'c');
  // The size of the whole message, framing included, because the reader's progress is counted in
  // raw bytes.
  const std::size_t one = GlobalNotice(text, 2).size();
  const long before = ResidentKiB();
  long peak = before;
  std::size_t max_unsent = 0;
  std::size_t received = 0;
  int sent = 0;
  // The bound keeps the test finite: 2000 notices are about 120 MB, far past the limit, so a sink
  // still connected after them fails the assertion below the loop.
  for (; sent < 2000 && world.Connected(1); ++sent) {
    // Sending and measuring share one turn, so the figure includes the notice that was just
    // queued.
    max_unsent = std::max(max_unsent, world.Run([&](Server& s) {
      SendGlobalNotice(s.lobby(), text, 2);
      return s.net().UnsentBytes(1);
    }));
    // The reader catches up before the next notice goes out, which keeps its own backlog from
    // reaching the limit. The bound uses sent + 1 because sent is raised only after the body: in
    // the first pass it is 0 and one whole notice is awaited.
    while (received < static_cast<std::size_t>(sent + 1) * one) {
      const std::string got = reader.ReadAvailable(2000ms);
      ASSERT_FALSE(got.empty()) << "the reader stalled after " << received << " bytes";
      received += got.size();
    }
    peak = std::max(peak, ResidentKiB());
  }
  ASSERT_FALSE(world.Connected(1)) << "never closed after " << sent << " notices";
  // 1 MiB is 1,048,576 bytes, so 17 waiting notices fit (about 1,020,000 bytes) and an 18th does
  // not. More than that are sent before the close, as the socket buffers take some first.
  EXPECT_LE(max_unsent, std::size_t{1} << 20);
  EXPECT_EQ(Count(world.MainPane(), "Connection from 127.0.0.1 has been terminated."), 1);
  EXPECT_EQ(world.Events(), std::vector<std::string>{"left 1"});

  // The reader's chat goes on.
  world.Run([&](Server& s) { SendGlobalNotice(s.lobby(), "still here", 2); });
  // The loop consumed whole notices only, so the next bytes must be exactly this one; anything the
  // sink's close had sent to the others would show up here.
  EXPECT_EQ(reader.ReadBytes(GlobalNotice("still here", 2).size(), 2000ms),
            GlobalNotice("still here", 2));
  EXPECT_TRUE(world.Connected(2));
  std::printf(
      "[ output limit ] closed after %d notices of %zu bytes; most unsent %zu bytes; "
      "RSS %ld KiB before, %ld KiB at most (+%ld KiB)\n",
      sent, one, max_unsent, before, peak, peak - before);
  // Memory growth is recorded, with no expectation on it; the limit itself is checked through the
  // unsent bytes.
  RecordProperty("rss_growth_kib", static_cast<int>(peak - before));
}

}  // namespace
}  // namespace parlowen::testing::net

namespace parlowen::testing::net {
namespace {

// DESIGN decision 16: one reply goes out whole when nothing waits behind the write in flight, up
// to 16 MiB, and the 1 MiB cap counts what is queued besides it.
TEST(OutputLimit, OneLargeReplyGoesOutWholeAndTheCapCountsTheRest) {
  struct Case {
    std::string name;
    std::vector<std::size_t> bodies;  // sent in one turn, in order
    bool closed;
  };
  const std::size_t mib = std::size_t{1} << 20;
  // The cases sit on both sides of the two bounds. After 8 MiB, two chats add 200 bytes, far below
  // 1 MiB, while a further 2 MiB exceeds it. 16 MiB passes and one byte more does not. In the last
  // case the large text comes second, with 1 MiB less 100 bytes ahead of it, so it counts against
  // the cap in full.
  const std::vector<Case> cases = {
      {"8 MiB, then chat", {8 * mib, 100, 100}, false},
      {"16 MiB", {16 * mib}, false},
      {"more than 16 MiB", {16 * mib + 1}, true},
      {"a second large reply while the first is unsent", {8 * mib, 2 * mib}, true},
      {"a large reply behind a megabyte of chat", {mib - 100, 2 * mib}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetWorld world;
    ASSERT_TRUE(world.Start());
    Connection reader = world.Connect();
    world.Play(1, "Reader");
    std::size_t total = 0;
    world.Run([&](Server& s) {
      for (std::size_t size : c.bodies) {
        // Every body is handed over before the client reads anything, so the outcome depends on
        // what is queued and not on a fast reader.
        SendToSlot(s.lobby(), 1, std::string(size, 'r'));
        total += size;
      }
    });
    if (c.closed) {
      EXPECT_TRUE(reader.WaitClosed(std::chrono::seconds(5)));
      // The client can see the close before the server's own table shows it, hence the wait.
      EXPECT_TRUE(WaitFor([&] { return !world.Connected(1); }));
      continue;
    }
    const auto got = reader.ReadBytes(total, std::chrono::seconds(10));
    ASSERT_TRUE(got.has_value());
    // All bodies consist of the same letter, so this proves the amount, not the order; the next
    // test covers order.
    EXPECT_EQ(*got, std::string(total, 'r'));
    EXPECT_TRUE(world.Connected(1));
  }
}

// The socket takes a large reply a piece at a time, and the bodies queued behind it (more than one
// gather send takes) go out after it, each whole and in order.
TEST(Sending, BodiesQueuedBehindAWriteTheSocketTakesInPiecesArriveInOrder) {
  NetWorld world;
  ASSERT_TRUE(world.Start());
  Connection reader = world.Connect();
  world.Play(1, "Reader");
  std::string expected(8 << 20, 'L');
  std::vector<std::string> bodies;
  for (int i = 0; i < 150; ++i) {
    // The number in front and the changing letter make each body distinct, so a swap or a gap
    // shows. Body 0 is "0:" and 5000 times 'a', body 149 has 5149 letters. Together they are
    // 761,665 bytes, under the 1 MiB that may queue behind the large reply.
    bodies.push_back(std::to_string(i) + ":" +
                     std::string(5000 + i, static_cast<char>('a' + i % 26)));
  }
  for (const std::string& body : bodies) expected += body;
  world.Run([&](Server& s) {
    SendToSlot(s.lobby(), 1, std::string(8 << 20, 'L'));
    for (const std::string& body : bodies) SendToSlot(s.lobby(), 1, body);
  });
  const auto got = reader.ReadBytes(expected.size(), std::chrono::seconds(10));
  ASSERT_TRUE(got.has_value());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of nine megabytes
  // each.
  EXPECT_TRUE(*got == expected);
  EXPECT_TRUE(world.Connected(1));
  // With everything delivered the count must be back at zero; a remainder would mean that bytes
  // sent in pieces were not fully subtracted.
  EXPECT_EQ(world.Run([](Server& s) { return s.net().UnsentBytes(1); }), 0u);
}

}  // namespace
}  // namespace parlowen::testing::net
