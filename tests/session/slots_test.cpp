// Connections and slots over real loopback connections: placement on the lowest free slot, the
// full table, the status query, the ban check, the ends of a connection and holding.
#include "session/slots.h"
#include "session/lobby_internal.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "net/framing.h"
#include "net/network.h"
#include "server/server.h"
#include "session/receive.h"
#include "store/account_file.h"
#include "store/file_account_store.h"
#include "support/net_fixture.h"
#include "support/running_server.h"

namespace parlowen::testing::net {
namespace {

using namespace std::string_literals;
using client::Connection;

TEST(Slots, TwoClientsTakeTheLowestFreeSlotsAndBothStay) {
  NetWorld world;
  ASSERT_TRUE(world.Start());
  Connection a = world.Connect();
  Connection b = world.Connect();
  EXPECT_TRUE(world.Connected(1));
  EXPECT_TRUE(world.Connected(2));
  EXPECT_EQ(world.ConnectedCount(), 2);
  // A connection that is accepted gets no greeting; the client has to speak first.
  EXPECT_EQ(a.ReadAvailable(100ms), "");
  EXPECT_FALSE(a.PeerClosed());
  EXPECT_FALSE(b.PeerClosed());
  EXPECT_EQ(Count(world.MainPane(), "Received connection from 127.0.0.1."), 2);

  // Slot 1 frees and is the next one taken.
  a.Close();
  // The server learns of the close on its own time. Connecting before slot 1 is free would put the
  // new client in slot 3.
  ASSERT_TRUE(WaitFor([&] { return !world.Connected(1); }));
  Connection c = world.Connect();
  EXPECT_TRUE(world.Connected(1));
  EXPECT_TRUE(world.Connected(2));
}

TEST(Slots, ANewConnectionStartsFreeOfThePreviousLogin) {
  NetWorld world;
  ASSERT_TRUE(world.Start());
  {
    // The inner block matters: its end destroys the connection, which is what frees slot 1.
    Connection a = world.Connect();
    world.Play(1, "Ann", 3);
    ASSERT_EQ(a.SendRaw("half a mess"), client::Status::kOk);
    // The text has no end mark, so it stays in the receive buffer. Waiting until it is there makes
    // sure that there is a leftover to clear; otherwise the empty buffer checked later would prove
    // nothing.
    ASSERT_TRUE(WaitFor([&] {
      return world.Run([](Server& s) {
        return LobbyInternals::Input(s.lobby(), 1)->RecvBuffer();
      }) == "half a mess";
    }));
  }
  ASSERT_TRUE(WaitFor([&] { return !world.Connected(1); }));
  Connection b = world.Connect();
  // The new client has slot 1 again, whose record held the name Ann and access 3. Name, playing
  // state, buffered input and access must all be reset.
  world.Run([](Server& s) {
    EXPECT_TRUE(SlotConnected(s.lobby(), 1));
    EXPECT_FALSE(SlotHasName(s.lobby(), 1));
    EXPECT_FALSE(SlotPlaying(s.lobby(), 1));
    EXPECT_EQ(LobbyInternals::Input(s.lobby(), 1)->RecvBuffer(), "");
    EXPECT_EQ(s.state().SlotAccess(1), 0);
  });
}

// Raises the open-file limit so that the server and its clients fit in this one process.
bool RaiseOpenFileLimit(rlim_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= wanted) return true;
  // An unprivileged process cannot go beyond the hard limit, so the function gives up here and the
  // caller skips its test. Only the soft limit is raised, and it stays raised for the rest of the
  // process.
  if (limit.rlim_max < wanted) return false;
  limit.rlim_cur = wanted;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

TEST(Slots, AConnectionBeyondTheLastSlotIsClosedAtOnceAndTheOthersStay) {
  // Both ends of each connection live in this process: 500 clients take 1000 descriptors and the
  // extra one two more. The rest leaves room for the server's own files.
  if (!RaiseOpenFileLimit(1400)) GTEST_SKIP() << "needs 1400 open files";
  NetWorld world;
  world.dir().Write("Data.ini",
                    "[CONFIG]\r\nGameName=Parlowen\r\nWebSite=\r\nPort=0\r\n[MAX]\r\n"
                    "MAX_PLAYERS=500\r\nMAX_ROOMS=3\r\nMAX_ROOM_MEMBERS=50\r\nMAX_GUILDS=20\r\n"
                    "MAX_GUILD_MEMBERS=25\r\nMAX_POINTS=10000\r\n"
                    // the slot table is what is tested: one address may fill it
                    "MAX_PRELOGIN_PER_ADDRESS=500\r\n");
  ASSERT_TRUE(world.Start());
  std::vector<Connection> clients;
  for (int i = 0; i < 500; ++i) {
    auto result = Connection::Connect("127.0.0.1", world.server().port());
    ASSERT_TRUE(result.Ok()) << i << ": " << result.error;
    clients.push_back(std::move(result.connection));
  }
  // A client's connect can succeed before the server has accepted it, so the count is awaited and
  // not read once.
  ASSERT_TRUE(WaitFor([&] { return world.ConnectedCount() == 500; }));
  EXPECT_TRUE(world.Run([](Server& s) {
    for (int slot = 1; slot <= 500; ++slot) {
      if (!s.net().Connected(slot)) return false;
    }
    return true;
  }));

  // Connecting still succeeds with a full table, because the system completes the handshake; the
  // refusal shows only as the close that follows.
  auto extra = Connection::Connect("127.0.0.1", world.server().port());
  ASSERT_TRUE(extra.Ok());
  EXPECT_TRUE(extra.connection.WaitClosed(2000ms));
  // The refused client gets no explanation, just the close.
  EXPECT_EQ(extra.connection.Buffered(), "");

  EXPECT_EQ(world.ConnectedCount(), 500);
  // 500 and not 501: the connection beyond the table is not logged as received.
  EXPECT_EQ(Count(world.MainPane(), "Received connection"), 500);
  // Ten clients, slots 1, 51 and so on up to 451, stand for the rest; reading from all 500 would
  // only add time.
  for (int i = 0; i < 500; i += 50) {
    EXPECT_EQ(clients[static_cast<std::size_t>(i)].ReadAvailable(1ms), "");
    EXPECT_FALSE(clients[static_cast<std::size_t>(i)].PeerClosed()) << i;
  }
}

TEST(StatusQuery, TopAsAWholeDeliveryGetsTheCountOfPlayingSlotsThenTheClose) {
  NetWorld world;
  ASSERT_TRUE(world.Start());
  Connection ann = world.Connect();
  Connection bob = world.Connect();
  Connection idle = world.Connect();  // connected, not playing: not counted
  world.Play(1, "Ann");
  world.Play(2, "Bob");

  Connection query = world.Connect();
  // Sent without an end mark: the query is recognised by the delivery being exactly these three
  // bytes.
  ASSERT_EQ(query.SendRaw("top"), client::Status::kOk);
  // The answer is bare text, with no message word and no end mark. Neither the idle client nor the
  // asking connection in slot 4 is counted.
  EXPECT_EQ(query.ReadUntilClosed(2000ms), " 2 ");
  EXPECT_TRUE(query.PeerClosed());
  // The text stays in the closed slot's buffer; its close was logged as any other.
  EXPECT_EQ(world.Run([](Server& s) { return LobbyInternals::Input(s.lobby(), 4)->RecvBuffer(); }),
            "top");
  EXPECT_FALSE(world.Connected(4));
  EXPECT_EQ(Count(world.MainPane(), "Connection from 127.0.0.1 has been terminated."), 1);
}

TEST(StatusQuery, OtherTextsAreNoQuery) {
  NetWorld world;
  ASSERT_TRUE(world.Start());
  // Each case misses by one detail: an end mark, upper case, two deliveries, a blank after, a
  // blank before. After "to" and "p" the buffer does read "top", yet no answer may come, so the
  // buffered text alone is not what decides.
  const std::vector<std::vector<std::string>> cases = {
      {"top\xED"s}, {"TOP"}, {"to", "p"}, {"top "}, {" top"}};
  for (const auto& deliveries : cases) {
    Connection c = world.Connect();
    std::string sent;
    for (const std::string& part : deliveries) {
      ASSERT_EQ(c.SendRaw(part), client::Status::kOk);
      sent += part;
      // An end mark completes the message, so it is not expected to stay in the buffer and waiting
      // for it there could run out of time.
      if (sent.find('\xED') != std::string::npos) continue;
      // Each part is a delivery of its own: wait until the server has buffered it.
      ASSERT_TRUE(WaitFor([&] {
        // Without this wait TCP could join "to" and "p" into one delivery, which would be a real
        // query and close the connection.
        return world.Run([](Server& s) {
          return LobbyInternals::Input(s.lobby(), 1)->RecvBuffer();
        }) == sent;
      }));
    }
    EXPECT_EQ(c.ReadAvailable(150ms), "") << sent;
    EXPECT_FALSE(c.PeerClosed()) << sent;
    EXPECT_TRUE(world.Connected(1)) << sent;
    c.Close();
    // The next case looks at slot 1 again, so this connection must be gone before another one is
    // made.
    ASSERT_TRUE(WaitFor([&] { return !world.Connected(1); }));
  }
}

TEST(Slots, ABannedAddressGetsTheAlertAndIsClosedWithoutTheConnectionLine) {
  NetWorld world;
  world.dir().Write("banlist.txt", "127.0.0.,Someone\r\n");
  ASSERT_TRUE(world.Start());
  auto result = Connection::Connect("127.0.0.1", world.server().port());
  ASSERT_TRUE(result.Ok());
  Connection& c = result.connection;
  const auto alert = c.ReadMessage(2000ms);
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->word, "ALERTMSG");
  EXPECT_EQ(alert->fields, std::vector<std::string>{
                               "You have been banned from Parlowen, and can no longer play until "
                               "it is lifted."});
  EXPECT_TRUE(c.WaitClosed(2000ms));
  const std::string pane = world.MainPane();
  // A banned address leaves the termination line without a matching "Received connection" line, so
  // the two counts in the pane need not agree.
  EXPECT_EQ(Count(pane, "Received connection"), 0);
  EXPECT_EQ(Count(pane, "Connection from 127.0.0.1 has been terminated."), 1);
}

// A player in slot 1 whose account file is bound, with a score that only the slot knows.
void BindAccount(NetWorld& world, int slot) {
  WriteAccountFile(world.dir(), "Ann", "pw");
  world.Play(slot, "Ann");
  world.Run([&](Server& s) {
    PlayerSlot* p = s.state().Slot(slot);
    // The identity and the version are both taken from the file on disk, so the account file has
    // to be written before this point.
    const std::filesystem::path file = world.dir() / "accounts/Ann.ini";
    p->Account = FileAccountStore::IdOf(file);
    p->LoadedVersion = VersionOfFile(IdentifyAccountFile(file));
    p->Points = 42;
    // The fields were changed directly through the pointer, so the state has to be told that the
    // record is different.
    s.state().RecordChanged(slot);
  });
}

TEST(Slots, APeerThatClosesLeavesWithoutALineAndItsAccountIsSaved) {
  NetWorld world;
  ASSERT_TRUE(world.Start());
  {
    Connection c = world.Connect();
    BindAccount(world, 1);
  }
  ASSERT_TRUE(WaitFor([&] { return !world.Connected(1); }));
  EXPECT_EQ(world.Events(), std::vector<std::string>{"left 1"});
  // A close that comes from the peer writes no termination line; only one made by the server does,
  // as the next test shows.
  EXPECT_EQ(Count(world.MainPane(), "terminated"), 0);
  EXPECT_NE(world.dir().Read("accounts/Ann.ini").find("Points=42"), std::string::npos);
  // The record keeps its values; closing the ended slot again writes nothing.
  world.Run([](Server& s) {
    // Ending a connection does not wipe the record. It is reset when the next connection takes the
    // slot, so code that reads a name must also check that the slot is connected.
    EXPECT_EQ(s.state().SlotName(1), "Ann");
    CloseSlot(s.lobby(), 1);
  });
  EXPECT_EQ(Count(world.MainPane(), "terminated"), 0);
  EXPECT_EQ(world.Events().size(), 1u);
}

TEST(Slots, CloseSlotWritesItsLineSavesAPlayingSlotOnceAndTheClientSeesTheEnd) {
  NetWorld world;
  ASSERT_TRUE(world.Start());
  Connection c = world.Connect();
  Connection other = world.Connect();
  BindAccount(world, 1);
  world.Run([](Server& s) { CloseSlot(s.lobby(), 1); });
  EXPECT_TRUE(c.WaitClosed(2000ms));
  EXPECT_EQ(Count(world.MainPane(), "Connection from 127.0.0.1 has been terminated."), 1);
  // One event for one close: a second "left 1" would mean that the leaving was handled twice.
  EXPECT_EQ(world.Events(), std::vector<std::string>{"left 1"});
  EXPECT_NE(world.dir().Read("accounts/Ann.ini").find("Points=42"), std::string::npos);
  // A slot that was not playing is not saved.
  world.Run([](Server& s) { CloseSlot(s.lobby(), 2); });
  // Slot 2 was connected but never played, so its close adds no event to the list.
  EXPECT_EQ(world.Events(), std::vector<std::string>{"left 1"});
}

TEST(Slots, ASocketErrorIsReportedAndFreesTheSlotOnceItsAccountIsSaved) {
  NetWorld world;
  ASSERT_TRUE(world.Start());
  Connection c = world.Connect();
  BindAccount(world, 1);
  world.Run([](Server& s) {
    // The failure is reported by hand while the real socket is still healthy, which makes the
    // error path repeatable. The code and the text come back unchanged in the event below.
    s.lobby().OnEnded(1, TransportEnd::kFailed, 110, "Connection timed out");
    // Ended at once: nothing more is handled or sent for it; the socket goes at the turn's end.
    EXPECT_FALSE(SlotConnected(s.lobby(), 1));
    // Two views differ here: the lobby already treats the slot as ended, while the network still
    // holds the socket and with it the slot number.
    EXPECT_TRUE(s.net().Connected(1));
  });
  // The sweep at the turn's end hands the save to the store writer; the socket goes once the
  // account is in its file.
  world.server().Sync();
  EXPECT_FALSE(world.Run([](Server& s) { return s.net().Connected(1); }));
  // The order counts: the error is reported first, then the leaving.
  EXPECT_EQ(world.Events(),
            (std::vector<std::string>{"error 1 110 Connection timed out", "left 1"}));
  EXPECT_NE(world.dir().Read("accounts/Ann.ini").find("Points=42"), std::string::npos);
  EXPECT_EQ(Count(world.MainPane(), "terminated"), 0);
  EXPECT_TRUE(c.WaitClosed(2000ms));
  // The slot takes the next connection.
  Connection next = world.Connect();
  EXPECT_TRUE(world.Connected(1));
}

TEST(Slots, PredicatesAndLookUps) {
  NetWorld world;
  ASSERT_TRUE(world.Start());
  std::vector<Connection> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(world.Connect());
  // The blanks around the name are deliberate; the lookups below must find it without them.
  world.Play(1, "  annabel  ");
  world.Play(2, "Bob");
  world.Play(3, "Anna");
  world.Run([](Server& s) {  // named, not playing
    s.state().Slot(4)->SetName("Named");
    s.state().RecordChanged(4);
  });
  world.Run([](Server& s) {
    // Slot numbers run from 1 to max. Numbers outside that range must answer false or an empty
    // address and not reach into the table.
    const int max = s.state().MaxPlayers();
    EXPECT_FALSE(SlotPlaying(s.lobby(), 0));
    EXPECT_FALSE(SlotPlaying(s.lobby(), max + 1));
    EXPECT_FALSE(SlotConnected(s.lobby(), -1));
    EXPECT_EQ(SlotAddress(s.lobby(), 0), "");
    EXPECT_EQ(SlotAddress(s.lobby(), 1), "127.0.0.1");
    EXPECT_TRUE(SlotHasName(s.lobby(), 4));
    EXPECT_FALSE(SlotPlaying(s.lobby(), 4));
    EXPECT_FALSE(SlotHasName(s.lobby(), 5));
    // Slot 4 has a name but is not playing, so three are counted and not four.
    EXPECT_EQ(CountPlaying(s.lobby()), 3);

    // Case and outer blanks are ignored, inner blanks are not, so "anna bel" is a different name.
    // A slot that has a name counts here even when it is not playing.
    EXPECT_TRUE(NameLoggedIn(s.lobby(), " ANNABEL "));
    EXPECT_TRUE(NameLoggedIn(s.lobby(), "named"));
    EXPECT_FALSE(NameLoggedIn(s.lobby(), "anna bel"));

    struct Case {
      const char* prefix;
      int slot;
    };
    // The lowest playing slot that matches wins, and 0 means none. "anna" gives slot 1 (annabel)
    // although slot 3 is called exactly Anna, and an empty prefix matches the first playing slot.
    // "annabelle" is longer than the name it would have to start, and "Named" belongs to a slot
    // that is not playing.
    for (const Case& c :
         {Case{"", 1}, Case{"AN", 1}, Case{"  AN  ", 1}, Case{"anna", 1}, Case{"annaB", 1},
          Case{"bo", 2}, Case{"annabelle", 0}, Case{"Named", 0}, Case{"x", 0}}) {
      EXPECT_EQ(FindPlayingByPrefix(s.lobby(), c.prefix), c.slot) << "\"" << c.prefix << "\"";
    }
  });
  // An ended connection is skipped though its record still holds the name.
  clients[0].Close();
  ASSERT_TRUE(WaitFor([&] { return !world.Connected(1); }));
  world.Run([](Server& s) {
    // With slot 1 ended, the same prefix moves on to Anna in slot 3, and the empty prefix below to
    // Bob in slot 2.
    EXPECT_EQ(FindPlayingByPrefix(s.lobby(), "an"), 3);
    EXPECT_FALSE(NameLoggedIn(s.lobby(), "annabel"));
    EXPECT_EQ(CountPlaying(s.lobby()), 2);
    EXPECT_EQ(FindPlayingByPrefix(s.lobby(), ""), 2);
  });
}

TEST(Holding, InputWaitsWhileTheSlotIsHeldAndIsHandledAfterTheRelease) {
  NetWorld world;
  ASSERT_TRUE(world.Start());
  Connection c = world.Connect();
  // The hold is in place before the client sends anything, and the ticket taken in the same turn
  // belongs to this very connection.
  const SlotTicket ticket = world.Run([](Server& s) {
    HoldSlot(s.lobby(), 1);
    return TicketFor(s.lobby(), 1);
  });
  ASSERT_EQ(c.SendRaw("top"), client::Status::kOk);
  EXPECT_EQ(c.ReadAvailable(200ms), "");
  world.Run([](Server& s) {
    // While the slot is held, the input does not even reach the receive buffer, and the connection
    // stays open.
    EXPECT_EQ(LobbyInternals::Input(s.lobby(), 1)->RecvBuffer(), "");
    EXPECT_TRUE(SlotConnected(s.lobby(), 1));
  });
  world.Run([&](Server& s) { ReleaseSlot(s.lobby(), ticket); });
  // After the release the waiting text is handled as if it had just arrived: still a whole "top",
  // answered with 0 because nobody is playing.
  EXPECT_EQ(c.ReadUntilClosed(2000ms), " 0 ");
  EXPECT_TRUE(c.PeerClosed());
}

TEST(Holding, ATicketOutlivesNeitherItsConnectionNorAReuseOfTheSlot) {
  NetWorld world;
  ASSERT_TRUE(world.Start());
  SlotTicket old;
  {
    Connection c = world.Connect();
    old = world.Run([](Server& s) { return TicketFor(s.lobby(), 1); });
    EXPECT_TRUE(world.Run([&](Server& s) { return TicketValid(s.lobby(), old); }));
  }
  ASSERT_TRUE(WaitFor([&] { return !world.Connected(1); }));
  // The ticket is void as soon as its connection has ended, even before anyone else takes the
  // slot.
  EXPECT_FALSE(world.Run([&](Server& s) { return TicketValid(s.lobby(), old); }));
  Connection again = world.Connect();
  world.Run([&](Server& s) {
    // The slot number is 1 both times, so a ticket has to identify the connection and not just the
    // slot.
    EXPECT_FALSE(TicketValid(s.lobby(), old));
    EXPECT_TRUE(TicketValid(s.lobby(), TicketFor(s.lobby(), 1)));
    // Releasing the old connection's hold leaves the new one alone.
    HoldSlot(s.lobby(), 1);
    ReleaseSlot(s.lobby(), old);
  });
  // Lets the server finish its pending work first, so that a release taking effect late would
  // still be caught by the check.
  world.server().Sync();
  EXPECT_TRUE(world.Run([](Server& s) { return s.lobby().InputHeld(1); }));
}

TEST(Receive, InputPast64KiBWithoutMsgEndKicksEvenAnAdministrator) {
  NetWorld world;
  ASSERT_TRUE(world.Start());
  Connection admin = world.Connect();
  Connection watcher = world.Connect();
  world.Play(1, "Root", 5);
  world.Play(2, "Watcher");
  // 70,000 bytes are 4,464 more than 64 KiB (65,536), and none of them is an end mark, so no
  // message is ever completed.
  ASSERT_EQ(admin.SendRaw(std::string(70'000, 'a')), client::Status::kOk);
  const auto notice = watcher.ReadMessage(2000ms);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->word, "GLOBALMSG");
  // The kick is announced like an operator's, with the reason in parentheses; access 5 does not
  // exempt the sender.
  EXPECT_EQ(notice->fields,
            (std::vector<std::string>{"Root has been booted for (Data Flooding)", "15"}));
  EXPECT_TRUE(admin.WaitClosed(2000ms));
  // The closed slot keeps its buffer, so its size can still be read: the input past the limit was
  // not stored.
  EXPECT_LE(
      world.Run([](Server& s) { return LobbyInternals::Input(s.lobby(), 1)->RecvBuffer().size(); }),
      kMaxUnterminatedInput);
}

}  // namespace
}  // namespace parlowen::testing::net
