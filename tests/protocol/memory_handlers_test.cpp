// The handlers of every message family on the in-memory transport (tests/support/memory_lobby.h):
// the real lobby, stores and dispatcher, no sockets. The replies are those the loopback tests
// (the other files of this folder) see over real connections; the tables that need no sockets
// live here, and the loopback files keep what the network does.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "core/data_folder.h"
#include "core/ini.h"
#include "core/text.h"
#include "session/lobby.h"
#include "session/lobby_internal.h"
#include "session/outgoing.h"
#include "session/server_state.h"
#include "session/slots.h"
#include "store/file_account_store.h"
#include "store/hash_pool.h"
#include "store/password_hash.h"
#include "support/memory_lobby.h"
#include "support/running_server.h"

namespace parlowen::testing::memory {
namespace {

// Take gives a message as its fields joined with '|', so this is an ALERTMSG with one text field.
// A kicked slot gets it last, after the booted line that goes to all players.
const std::string kLostConnection = "ALERTMSG|You have lost your connection with Parlowen.";

// What each slot 1..count received since the last Take.
std::vector<std::vector<std::string>> TakeEach(MemoryLobby& world, int count) {
  // Slots count from 1 but the result counts from 0, so slot s is at got[s - 1]. Reading a slot
  // empties it, which means a second call returns only what arrived in between.
  std::vector<std::vector<std::string>> got;
  for (int slot = 1; slot <= count; ++slot) got.push_back(world.Take(slot));
  return got;
}

// ---------------------------------------------------------------------------------------------
// The fixture itself.

TEST(MemoryLobbyFixture, ConnectionsGenerationsAndCloses) {
  MemoryLobby world;
  ASSERT_TRUE(world.Start());
  EXPECT_EQ(world.transport().slots(), 16);
  ASSERT_TRUE(world.Connect(1, "127.0.0.5"));
  EXPECT_TRUE(SlotConnected(world.lobby(), 1));
  // Generations count the connections a slot has had, starting at 1 for the first.
  EXPECT_EQ(world.transport().Generation(1), 1u);
  // A pane entry begins with its line break instead of ending with one, hence the leading \r\n and
  // none after the last line.
  EXPECT_EQ(world.PaneText(Pane::Main),
            "\r\nAuthenticity codes generated in auth.ini.\r\nReceived connection from 127.0.0.5.");
  // A taken slot refuses a second connection instead of replacing the first one.
  EXPECT_FALSE(world.transport().Connect(1));  // taken

  // The status query: the count of players, unframed, then the close with a flush.
  world.Play(2, "Ann");
  // The query is three bare bytes without a message end, so it has to go through SendRaw, and its
  // answer has to be read with TakeRaw.
  world.SendRaw(1, "top");
  // Slot 1 is connected but not in play, so only Ann is counted.
  EXPECT_EQ(world.TakeRaw(1), " 1 ");
  EXPECT_TRUE(world.Closed(1));
  EXPECT_TRUE(world.transport().ClosedWithFlush(1));
  EXPECT_FALSE(world.transport().Connected(1));

  // A new connection on the slot is the next generation.
  ASSERT_TRUE(world.Connect(1));
  EXPECT_EQ(world.transport().Generation(1), 2u);
  // Closed speaks of the slot's present connection, so the earlier close no longer shows after the
  // reconnect.
  EXPECT_FALSE(world.Closed(1));

  // The peer closes a playing slot: the sweep saves the account, tells the front end and closes
  // at once.
  (void)world.observer().TakePlayerEvents();
  ASSERT_TRUE(world.transport().End(2));
  EXPECT_TRUE(world.transport().Connected(2));  // taken until the lobby closes it
  // End only marks the peer's side as finished; the slot is freed when the lobby runs and sweeps
  // it.
  world.RunUntilIdle();
  EXPECT_TRUE(world.Closed(2));
  EXPECT_FALSE(world.transport().ClosedWithFlush(2));
  EXPECT_EQ(world.observer().TakePlayerEvents(), Lines({"left 2"}));
  // A record is slot, generation and whether the close flushed. Slot 1's entry still says
  // generation 1 although the slot has since been reused, so a late close can be told from one of
  // the new connection.
  EXPECT_EQ(world.transport().closes(),
            (std::vector<MemoryTransport::CloseRecord>{{1, 1, true}, {2, 1, false}}));
}

// While a request waits for the hash workers the slot is held, and still read; what the peer
// sends meanwhile is handled afterwards, in order.
// A slot that once buffered almost 64 KiB of input without a MSG_END keeps no more memory than its
// buffered bytes after its connection has ended, and none of it once the slot is handed to the
// next connection.
TEST(MemoryLobbyFixture, AnEndedConnectionGivesItsInputBufferBack) {
  MemoryLobby world;
  ASSERT_TRUE(world.Start());
  ASSERT_TRUE(world.Connect(1));
  // Two deliveries make the buffer grow by appending: 100 + 60,000 = 60,100 bytes, with no message
  // end among them, so nothing is taken out.
  ASSERT_TRUE(world.transport().Deliver(1, std::string(100, 'a')));
  ASSERT_TRUE(world.transport().Deliver(1, std::string(60'000, 'a')));
  EXPECT_GE(LobbyInternals::Input(world.lobby(), 1)->RecvBuffer().capacity(), 60'100u);
  ASSERT_TRUE(world.transport().End(1));
  world.RunUntilIdle();
  // The bytes stay readable after the close; only the spare capacity goes. Any growth slack beyond
  // 60,100 must shrink to under 900 bytes to stay below the 61,000 limit.
  EXPECT_EQ(LobbyInternals::Input(world.lobby(), 1)->RecvBuffer(), std::string(60'100, 'a'));
  EXPECT_LT(LobbyInternals::Input(world.lobby(), 1)->RecvBuffer().capacity(), 61'000u);
  ASSERT_TRUE(world.Connect(1));
  // The next connection starts with neither the old bytes nor their memory. A buffer that was
  // merely cleared would keep its capacity and fail here.
  EXPECT_LT(LobbyInternals::Input(world.lobby(), 1)->RecvBuffer().capacity(), 1024u);
}

// Shows that holding a slot defers the handling of its input, not the reading of it: the second
// message is accepted while the login is still being checked, and is answered only after the
// login's own reply.
TEST(MemoryLobbyFixture, AHeldSlotKeepsReadingAndTheOrder) {
  MemoryLobby world;
  ASSERT_TRUE(world.Start());
  testing::WriteAccountFile(world.dir(), "Bob", "secret");
  ASSERT_TRUE(world.Connect(1));
  // Deliver hands over the bytes without waiting for the password check, which leaves the slot
  // held for the next lines to look at.
  ASSERT_TRUE(world.transport().Deliver(1, world.LoginMessage("Bob", "secret")));
  EXPECT_TRUE(world.lobby().InputHeld(1));
  EXPECT_FALSE(world.transport().Paused(1));
  // This arrives before the login has finished. Handled at once, it would come from a slot that is
  // not in play yet.
  ASSERT_TRUE(world.transport().Deliver(1, Framed({"playermsg", "Nobody", "hi"})));
  // Settle lets the outstanding check finish and its result be handled, so both replies are there
  // afterwards.
  EXPECT_TRUE(world.Settle());
  // The count covers the whole run, so a pause that was lifted again before Settle returned would
  // show here as well.
  EXPECT_EQ(world.transport().PauseCount(1), 0);
  // The order is the point: MAXINFO answers the login first, then the refusal answers the
  // playermsg that was kept back.
  EXPECT_EQ(world.Take(1), Lines({"MAXINFO|Parlowen|16|3", "PLAYERMSG|Player is not online.|15"}));
}

// A held slot whose peer closes is freed at once, and its queued check is dropped unrun; one
// that sends more than the bound while held is kicked for flooding.
TEST(MemoryLobbyFixture, AHeldSlotThatEndsIsFreedAtOnceAndItsCheckDropped) {
  MemoryLobby world;
  // The password is hashed before the lobby starts, so the time that takes does not fall into the
  // part of the test where checks overlap.
  testing::WriteAccountFile(world.dir(), "Bob", HashPassword("pw", 200000));
  ASSERT_TRUE(world.Start());
  HashPool& hashes = world.hashes();
  // Slot 1's check runs on the one worker; slot 2's, from the same address, waits its turn.
  ASSERT_TRUE(world.Connect(1));
  ASSERT_TRUE(world.Connect(2));
  ASSERT_TRUE(world.transport().Deliver(1, world.LoginMessage("Bob", "pw")));
  ASSERT_TRUE(world.transport().Deliver(2, world.LoginMessage("Bob", "pw")));
  // The count is 1 only while slot 1's check is still running. Once that ends, slot 2's check
  // would start and the drop below could not be seen.
  EXPECT_EQ(hashes.waiting(), 1u);
  ASSERT_TRUE(world.transport().End(2));
  world.RunUntilIdle();
  EXPECT_TRUE(world.Closed(2));
  // The queued check leaves the queue when its slot ends and is counted as dropped, so no worker
  // time is spent on a connection that is gone.
  EXPECT_EQ(hashes.waiting(), 0u);
  EXPECT_EQ(hashes.dropped(), 1u);

  ASSERT_TRUE(world.Connect(3));
  // Slot 1's check still occupies the worker, so this slot is held as well, and what it sends next
  // piles up as held input.
  ASSERT_TRUE(world.transport().Deliver(3, world.LoginMessage("Bob", "pw")));
  // Exactly kMaxHeldInput bytes after the login message are enough to pass the bound.
  ASSERT_TRUE(world.transport().Deliver(3, std::string(Lobby::kMaxHeldInput, 'x')));
  world.RunUntilIdle();
  EXPECT_TRUE(world.Closed(3));
  EXPECT_EQ(world.Take(3), Lines({"ALERTMSG|You have lost your connection with Parlowen."}));
  // Slot 1 was not touched by what happened to the other two, and its login completes normally.
  EXPECT_TRUE(world.Settle());
  EXPECT_EQ(world.Take(1), Lines({"MAXINFO|Parlowen|16|3"}));
  // Three logins were sent but one check was started: those of slots 2 and 3 were given up before
  // reaching the worker.
  EXPECT_EQ(hashes.started(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Accounts: "newfaccountied", "delimaccounted" (account_test.cpp over loopback).

TEST(MemoryAccount, CreateThenLogInThenTakenName) {
  MemoryLobby world;
  ASSERT_TRUE(world.Start());
  ASSERT_TRUE(world.Connect(1));
  // The spaces around the name and the capital in the password are deliberate; the checks below
  // show what becomes of them.
  world.SendCoded(1, "newfaccountied", "  New_Player 1 ", "Secret");
  EXPECT_EQ(world.Take(1), Lines({"PLAINMSG|Your account has been created!|1"}));
  // The file is named after the trimmed name, with its letter case and its inner space kept.
  ASSERT_TRUE(world.dir().Exists("accounts/New_Player 1.ini"));
  const std::string stored =
      ReadIniValue(world.dir() / "accounts/New_Player 1.ini", "Account", "Password");
  EXPECT_TRUE(IsHashedPassword(stored));
  // Letter case in passwords does not count: created as "Secret", it verifies as "secret" here and
  // logs in as "SECRET" at the end of the test.
  EXPECT_TRUE(VerifyPassword("secret", stored));
  // The log line carries the name as it was sent, untrimmed: "Account " + "  New_Player 1 " + "
  // has been created." gives three spaces before the name and two after it.
  const std::string line = "Account   New_Player 1  has been created.";
  EXPECT_NE(world.PaneText(Pane::Main).find(line), std::string::npos);
  EXPECT_NE(world.FileText(kPlayerLog).find(line), std::string::npos);

  // Names are compared without regard to letter case, so this one collides with New_Player 1.
  world.SendCoded(1, "newfaccountied", "new_player 1", "x");
  EXPECT_EQ(world.Take(1), Lines({"PLAINMSG|Sorry, that account name is already taken!|1"}));
  world.SendCoded(1, "newfaccountied", "a-b", "x");
  EXPECT_EQ(world.Take(1),
            Lines({"PLAINMSG|Invalid name, only letters, numbers, spaces, and _ allowed in "
                   "names.|1"}));

  // Slot 2 was not connected before: Login opens the connection itself when there is none.
  EXPECT_EQ(world.Login(2, "new_player 1", "SECRET"), Lines({"MAXINFO|Parlowen|16|3"}));
}

// All cases run in order on one connection and one data folder, so later rows depend on earlier
// ones: a wrong password must leave Dave's file for the row that deletes it, and the last row
// finds Carol already gone.
TEST(MemoryAccount, DeleteRemovesTheVerifiedFileAndRefusesTheRest) {
  MemoryLobby world;
  // One account has its password as plain text and the other as a hash; deletion has to verify
  // both forms.
  testing::WriteAccountFile(world.dir(), "Carol", "Pass Word");
  testing::WriteAccountFile(world.dir(), "Dave", HashPassword("dave pw", 1000));
  ASSERT_TRUE(world.Start());
  ASSERT_TRUE(world.Connect(1));
  struct Case {
    // The word, the account name and the password, in that order.
    std::vector<std::string> fields;
    std::vector<std::string> reply;
  };
  // The replies end in field 2, where the creation replies above end in 1 and the login refusals
  // below in 3. The accepted passwords differ from the stored ones in letter case, and Carol's
  // also in outer spaces.
  const std::vector<Case> cases = {
      {{"delimaccounted", "Dave", "wrong"}, {"PLAINMSG|Incorrect password.|2"}},
      {{"delimaccounted", "Nobody", "x"}, {"PLAINMSG|That account name does not exist.|2"}},
      {{"delimaccounted", " cAROL ", "  pass word "},
       {"PLAINMSG|Your account has been deleted.|2"}},
      {{"delimaccounted", "dave", "DAVE PW"}, {"PLAINMSG|Your account has been deleted.|2"}},
      {{"delimaccounted", "Carol", "pass word"}, {"PLAINMSG|That account name does not exist.|2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields[1]);
    world.SendCoded(1, c.fields[0], c.fields[1], c.fields[2]);
    EXPECT_EQ(world.Take(1), c.reply);
    // A refusal leaves the connection open, which the next row needs.
    EXPECT_FALSE(world.Closed(1));
  }
  EXPECT_FALSE(world.dir().Exists("accounts/Carol.ini"));
  EXPECT_FALSE(world.dir().Exists("accounts/Dave.ini"));
  // The log has the name as requested but trimmed: " cAROL " appears as cAROL, not as the Carol of
  // the file. The creation line, by contrast, keeps the outer spaces.
  EXPECT_NE(world.FileText(kPlayerLog).find("Account cAROL has been deleted."), std::string::npos);
  EXPECT_NE(world.FileText(kPlayerLog).find("Account dave has been deleted."), std::string::npos);
  // Unlike a creation, a deletion is written to the player log only and does not show on the Main
  // pane.
  EXPECT_EQ(world.PaneText(Pane::Main).find("deleted"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Login: "logination" (login_test.cpp over loopback).

TEST(MemoryLogin, AGoodLoginGetsMaxInfoAndPlays) {
  MemoryLobby world;
  testing::WriteAccountFile(world.dir(), "Bob", "secret");
  ASSERT_TRUE(world.Start());
  // Neither the letter case of the name nor the case and outer spaces of the password matter.
  EXPECT_EQ(world.Login(1, "bOB", " SECRET "), Lines({"MAXINFO|Parlowen|16|3"}));
  EXPECT_TRUE(SlotPlaying(world.lobby(), 1));
  // The slot takes the name as the account has it, not as it was typed, so "bOB" plays as Bob.
  EXPECT_EQ(world.state().SlotName(1), "Bob");
  // The slot remembers which file the login verified. Later writes go through this and not through
  // a path rebuilt from the typed name.
  EXPECT_EQ(FileAccountStore::FileOf(world.state().Slot(1)->Account).filename(), "Bob.ini");
  // The search text starts at the colon because the time stands before it in the log.
  EXPECT_NE(world.FileText(kPlayerLog).find(": Bob has logged in from 127.0.0.1.\r\n"),
            std::string::npos);
  EXPECT_NE(world.PaneText(Pane::Main).find("Bob has logged in from 127.0.0.1."),
            std::string::npos);
  EXPECT_EQ(world.observer().TakePlayerEvents(), Lines({"in play 1 Bob"}));

  // A second login of the account is refused while the first plays.
  EXPECT_EQ(world.Login(2, "BOB", "secret"),
            Lines({"PLAINMSG|Multiple account logins is not authorized.|3"}));
}

// The cases share slot 1, and that works only because a refused login leaves the connection open
// and the slot without a name, ready for the next attempt.
TEST(MemoryLogin, RefusalsLeaveTheSlotAsItWas) {
  MemoryLobby world;
  testing::WriteAccountFile(world.dir(), "Bob", "secret");
  ASSERT_TRUE(world.Start());
  struct Case {
    std::string name, password;
    std::vector<std::string> reply;
  };
  // An empty password is treated as a wrong one. A name with a character that is not allowed gets
  // the duping text, not the one for an unknown account.
  const std::vector<Case> cases = {
      {"Bob", "wrong", {"PLAINMSG|Incorrect password.|3"}},
      {"Bob", "", {"PLAINMSG|Incorrect password.|3"}},
      {"Nobody", "x", {"PLAINMSG|That account name does not exist.|3"}},
      {"a-b", "secret", {"PLAINMSG|Account duping is not allowed!|3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + "/" + c.password);
    EXPECT_EQ(world.Login(1, c.name, c.password), c.reply);
    EXPECT_FALSE(world.Closed(1));
    EXPECT_FALSE(SlotPlaying(world.lobby(), 1));
    // A name left behind by a refused attempt could make the slot count as that player in later
    // lookups.
    EXPECT_FALSE(SlotHasName(world.lobby(), 1));
  }
  EXPECT_EQ(world.FileText(kPlayerLog).find("logged in"), std::string::npos);
}

// A login with the right name and password but one altered code letter must be refused before
// anything else in the same read is looked at.
TEST(MemoryLogin, AWrongAuthenticityCodeGetsTheAlertAndTheConnectionClosed) {
  MemoryLobby world;
  testing::WriteAccountFile(world.dir(), "Bob", "secret");
  ASSERT_TRUE(world.Start());
  ASSERT_TRUE(world.Connect(1));
  std::string login = world.LoginMessage("Bob", "secret");
  // The last letter of the third code (the field before the number and its separator).
  const std::size_t number_start = login.rfind('\0', login.size() - 3) + 1;
  // number_start - 1 is the separator in front of the number, so number_start - 2 is the last
  // letter of the code before it. The reference lets the next line change the message in place.
  char& letter = login[number_start - 2];
  // Swapping with 'a' or 'b' always yields a different letter, and the length stays the same, so
  // the message remains well formed and only the code is wrong.
  letter = letter == 'a' ? 'b' : 'a';
  // What follows the login in the same read is never handled.
  world.SendRaw(1, login + Framed({"newfaccountied", "a-b", "x"}));
  // The second message asks for the name "a-b", which would have drawn an invalid-name reply. Its
  // absence proves that the rest of the read was discarded.
  EXPECT_EQ(world.Take(1), Lines({"ALERTMSG|Script Kiddy Alert!"}));
  EXPECT_TRUE(world.Closed(1));
  EXPECT_EQ(world.FileText(kPlayerLog).find("has logged in"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Guilds: the six guild words (moved from guild_test.cpp, which keeps the save at disconnect).

struct Membership {
  std::string guild;  // as stored in the slot
  int rank = 0;
  // Lets whole arrays of three be compared with EXPECT_EQ.
  bool operator==(const Membership&) const = default;
};

// GoogleTest finds this through the argument's namespace and uses it to print both sides when a
// comparison fails.
std::ostream& operator<<(std::ostream& out, const Membership& m) {
  return out << "{\"" << m.guild << "\", " << m.rank << "}";
}

// Players Ann (slot 1), Anna (slot 2) and Bob (slot 3); Ann sends unless a case says otherwise.
struct GuildCase {
  std::string name;
  // Index 0 is slot 1. An empty initializer means that all three are guildless at rank 0.
  std::array<Membership, 3> before;
  std::vector<std::string> fields;
  std::vector<std::string> reply;  // what the sender receives; nobody else receives anything
  // Written with the spaces the case started with; the test trims these names before comparing.
  std::array<Membership, 3> after;
  // An index from 0, so the slot is sender + 1. Only the blank-name case sets it, to Anna, so that
  // the lowest slot it acts on is not the sender's own.
  std::size_t sender = 0;
};

// In these cases the sender's rank counts only for guilddisown: rank 1 cannot remove rank 4, but 2
// can remove 2. Elsewhere a rank 0 sender admits a trainee or hands out 255. Names match by prefix
// from the lowest slot: "an" is Ann, "anna" can only be Anna. A name of spaces fits everybody and
// so means slot 1, while an empty one is refused. Being guildless counts as a guild of its own, so
// two guildless players pass the same-guild test.
const std::vector<GuildCase>& GuildCases() {
  static const std::vector<GuildCase> cases = {
      // Refusals: one reply, nothing changes.
      {"makeguild for nobody online",
       {},
       {"makeguild", "Zed", "Knights"},
       {"PLAYERMSG|Player is offline|15"},
       {}},
      {"makeguild for a player in a guild",
       {{{}, {}, {"Knights", 1}}},
       {"makeguild", "bob", "Rooks"},
       {"PLAYERMSG|Player is already in a guild|4"},
       {{{}, {}, {"Knights", 1}}}},
      {"guildtrainee for nobody online",
       {},
       {"guildtrainee", "Zed"},
       {"PLAYERMSG|Player is offline|15"},
       {}},
      {"guildtrainee for a player in a guild",
       {{{"Knights", 4}, {}, {"Rooks", 0}}},
       {"guildtrainee", "bob"},
       {"PLAYERMSG|Player is already in a guild|4"},
       {{{"Knights", 4}, {}, {"Rooks", 0}}}},
      {"guildmember for nobody online",
       {},
       {"guildmember", "Zed"},
       {"PLAYERMSG|Player is offline|15"},
       {}},
      {"guildmember across letter case",
       {{{"Knights", 4}, {}, {"knights", 0}}},
       {"guildmember", "bob"},
       {"PLAYERMSG|That player is not in your guild|4"},
       {{{"Knights", 4}, {}, {"knights", 0}}}},
      {"guildmember for a guildless player from a guild",
       {{{"Knights", 4}, {}, {}}},
       {"guildmember", "bob"},
       {"PLAYERMSG|That player is not in your guild|4"},
       {{{"Knights", 4}, {}, {}}}},
      {"guildmember for a player above rank 1",
       {{{"Knights", 4}, {}, {"Knights", 2}}},
       {"guildmember", "bob"},
       {"PLAYERMSG|That player has already been admitted|4"},
       {{{"Knights", 4}, {}, {"Knights", 2}}}},
      {"guildchangeaccess with an empty name",
       {},
       {"guildchangeaccess", "", "3"},
       {"PLAYERMSG|You must enter a player Name To proceed.|15"},
       {}},
      {"guildchangeaccess for nobody online",
       {},
       {"guildchangeaccess", "Zed", "3"},
       {"PLAYERMSG|Player Is offline|15"},
       {}},
      {"guildchangeaccess for another guild",
       {{{"Knights", 4}, {}, {"Rooks", 0}}},
       {"guildchangeaccess", "bob", "3"},
       {"PLAYERMSG|Player Is Not In your guild|4"},
       {{{"Knights", 4}, {}, {"Rooks", 0}}}},
      {"guilddisown for nobody online",
       {},
       {"guilddisown", "Zed"},
       {"PLAYERMSG|Player is offline|15"},
       {}},
      {"guilddisown for another guild",
       {{{"Knights", 4}, {}, {"Rooks", 0}}},
       {"guilddisown", "bob"},
       {"PLAYERMSG|Player is not in your guild|4"},
       {{{"Knights", 4}, {}, {"Rooks", 0}}}},
      {"guilddisown of a higher rank",
       {{{"Knights", 1}, {}, {"Knights", 4}}},
       {"guilddisown", "bob"},
       {"PLAYERMSG|Player has a higher guild level than you.|4"},
       {{{"Knights", 1}, {}, {"Knights", 4}}}},
      {"guildleave outside any guild",
       {{{"   ", 3}, {}, {}}},
       {"guildleave"},
       {"PLAYERMSG|You are not in a guild.|4"},
       {{{"   ", 3}, {}, {}}}},

      // Changes: no reply.
      {"makeguild founds a guild",
       {},
       {"makeguild", "bob", "Knights"},
       {},
       {{{}, {}, {"Knights", 4}}}},
      {"makeguild with an empty name leaves a guildless founder",
       {},
       {"makeguild", "bob", ""},
       {},
       {{{}, {}, {"", 4}}}},
      {"makeguild for oneself", {}, {"makeguild", "ann", "Mine"}, {}, {{{"Mine", 4}, {}, {}}}},
      {"a prefix names the lowest slot", {}, {"makeguild", "an", "X"}, {}, {{{"X", 4}, {}, {}}}},
      {"the whole name names the later slot",
       {},
       {"makeguild", "anna", "X"},
       {},
       {{{}, {"X", 4}, {}}}},
      {"guildtrainee takes the sender's guild at rank 0",
       {{{" Knights ", 4}, {}, {}}},
       {"guildtrainee", "bob"},
       {},
       {{{" Knights ", 4}, {}, {"Knights", 0}}}},
      {"guildtrainee from a guildless sender",
       {{{}, {}, {"", 7}}},
       {"guildtrainee", "bob"},
       {},
       {{{}, {}, {"", 0}}}},
      {"guildmember admits a trainee",
       {{{"Knights", 0}, {}, {"Knights", 0}}},
       {"guildmember", "bob"},
       {},
       {{{"Knights", 0}, {}, {"Knights", 1}}}},
      {"guildmember of names equal once trimmed",
       {{{"Knights  ", 4}, {}, {"  Knights", 0}}},
       {"guildmember", "bob"},
       {},
       {{{"Knights  ", 4}, {}, {"Knights", 1}}}},
      {"guildmember between guildless players",
       {},
       {"guildmember", "bob"},
       {},
       {{{}, {}, {"", 1}}}},
      {"guildchangeaccess sets any rank up to 255",
       {{{"Knights", 0}, {}, {"Knights", 1}}},
       {"guildchangeaccess", "bob", "255"},
       {},
       {{{"Knights", 0}, {}, {"Knights", 255}}}},
      {"guildchangeaccess of a guildless player",
       {},
       {"guildchangeaccess", "bob", "9"},
       {},
       {{{}, {}, {"", 9}}}},
      {"guildchangeaccess with a blank name acts on the lowest slot",
       {},
       {"guildchangeaccess", "   ", "6"},
       {},
       {{{"", 6}, {}, {}}},
       1},
      {"guilddisown of an equal rank",
       {{{"Knights", 2}, {}, {"Knights", 2}}},
       {"guilddisown", "bob"},
       {},
       {{{"Knights", 2}, {}, {"", 0}}}},
      {"guilddisown of a guildless player",
       {{{}, {}, {"", 0}}},
       {"guilddisown", "bob"},
       {},
       {{{}, {}, {"", 0}}}},
      {"guilddisown of oneself",
       {{{"Knights", 4}, {}, {}}},
       {"guilddisown", "ann"},
       {},
       {{{"", 0}, {}, {}}}},
      {"a founder who leaves leaves the members as they are",
       {{{"Knights", 4}, {"Knights", 1}, {}}},
       {"guildleave"},
       {},
       {{{"", 0}, {"Knights", 1}, {}}}},
  };
  return cases;
}

// The leading :: is needed: inside parlowen::testing::memory a plain testing:: means
// parlowen::testing and not GoogleTest's namespace.
class MemoryGuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so the tests do not run against a
    // lobby that failed to start.
    ASSERT_TRUE(world_.Start());
    // Ann has to be in a lower slot than Anna, because the prefix cases rely on the lowest
    // matching slot being chosen.
    world_.Play(1, "Ann");
    world_.Play(2, "Anna");
    world_.Play(3, "Bob");
  }

  // Writes the memberships straight into the server state, without messages, so a case does not
  // depend on what the one before it left behind and causes no output of its own.
  void Set(const std::array<Membership, 3>& members) {
    for (int i = 0; i < 3; ++i) {
      world_.state().SetSlotGuild(i + 1, members[i].guild);
      world_.state().SetSlotGuildRank(i + 1, members[i].rank);
    }
  }

  // Reads back what the state reports for the three slots, in the same order as Set, so the
  // results can be compared with a table row directly.
  std::array<Membership, 3> Get() {
    std::array<Membership, 3> m;
    for (int i = 0; i < 3; ++i)
      m[i] = {world_.state().SlotGuild(i + 1), world_.state().SlotGuildRank(i + 1)};
    return m;
  }

  MemoryLobby world_;
};

TEST_F(MemoryGuildTest, RefusalsAndChanges) {
  for (const GuildCase& c : GuildCases()) {
    SCOPED_TRACE(c.name);
    Set(c.before);
    const int sender = static_cast<int>(c.sender) + 1;
    world_.Send(sender, c.fields);
    for (int slot = 1; slot <= 3; ++slot) {
      // Checks all three slots, so a change announced to the player concerned, or to a bystander,
      // fails the case. It also empties them for the next case.
      EXPECT_EQ(world_.Take(slot), slot == sender ? c.reply : Lines({})) << "slot " << slot;
      EXPECT_FALSE(world_.Closed(slot));
    }
    std::array<Membership, 3> expected = c.after;
    // Guild names come back from the state trimmed: Ann's "Knights  " reads as "Knights", and
    // three spaces read as an empty name. The expected values need the same treatment.
    for (Membership& m : expected) m.guild = std::string(TrimView(m.guild));
    EXPECT_EQ(Get(), expected);
  }
}

// A rank that is not a whole number 0..255 is refused and the rank is kept.
TEST_F(MemoryGuildTest, ChangeAccessRefusesRanksOutside0To255) {
  // 256 is the first value past the range and would become 0 if cut to a byte; the last text is
  // too long even for 64 bits and must be refused, not wrapped.
  for (std::string rank : {"256", "-1", "abc", "", "1.5", "99999999999999999999"}) {
    SCOPED_TRACE("rank '" + rank + "'");
    // Set again for each text, so that one wrongly accepted rank does not spoil the checks that
    // follow.
    Set({{{"Knights", 4}, {}, {"Knights", 1}}});
    world_.Send(1, {"guildchangeaccess", "bob", rank});
    EXPECT_EQ(world_.Take(1),
              Lines({"PLAYERMSG|Guild rank must be a whole number from 0 to 255.|4"}));
    // Index 2 is slot 3, Bob, who must still have the rank 1 he started with.
    EXPECT_EQ(Get()[2], (Membership{"Knights", 1}));
  }
  Set({{{"Knights", 4}, {}, {"Knights", 1}}});
  // Spaces around the number are allowed, and 0 is the lower end of the range, so this one goes
  // through.
  world_.Send(1, {"guildchangeaccess", "bob", " 0 "});
  EXPECT_EQ(Get()[2], (Membership{"Knights", 0}));
}

// makeguild, then guildleave: the composed PLAYERDATA text of the changed slot carries its new
// guild and rank each time.
TEST_F(MemoryGuildTest, MakeGuildThenLeaveAndThePlayerData) {
  world_.Send(1, {"makeguild", "bob", "Knights"});
  // The last two fields are the guild and the rank; makeguild gives the founder rank 4.
  EXPECT_EQ(BuildPlayerData(world_.lobby(), 3),
            Framed({"PLAYERDATA", "3", "Bob", "0", "Knights", "4"}));
  world_.Send(3, {"guildleave"});
  EXPECT_EQ(BuildPlayerData(world_.lobby(), 3), Framed({"PLAYERDATA", "3", "Bob", "0", "", "0"}));
  // The first leave has already emptied the guild, so the second is refused.
  world_.Send(3, {"guildleave"});
  // Exactly one line since the start of the test, so neither founding the guild nor the first
  // leave sent Bob anything.
  EXPECT_EQ(world_.Take(3), Lines({"PLAYERMSG|You are not in a guild.|4"}));
  EXPECT_EQ(TakeEach(world_, 2), (std::vector<std::vector<std::string>>{{}, {}}));
}

// ---------------------------------------------------------------------------------------------
// Chat: who receives each channel's relay, and what the panes and the logs show (the relay table
// moved from chat_test.cpp, which keeps the screening kicks and the private messages).

// The panes' texts and the two event logs at one moment, to see what a message added to them.
Trace Observe(const MemoryLobby& world) {
  Trace t;
  // Goes through all panes by index, including those that no message should touch, so stray text
  // in them is noticed too.
  for (int p = 0; p < kPaneCount; ++p) t.panes[p] = world.PaneText(static_cast<Pane>(p));
  t.player_log = world.FileText(kPlayerLog);
  t.admin_log = world.FileText(kAdminLog);
  return t;
}

// Players: Ann (access 1, slot 1), Bob (access 0, slot 2), Cid (access 2, slot 3).
struct RelayCase {
  std::string name;
  std::size_t sender;
  std::vector<std::string> fields;
  // Applies to the sender, for this one case only.
  bool muted = false;
  // From here on the members default to empty, so a row may stop early; whatever it leaves out is
  // expected to have gained nothing.
  std::vector<std::vector<std::string>> received = {};  // per slot 1..3
  std::string main_pane = {};                           // what each pane and log gained
  std::string broadcast_pane = {};
  std::string global_pane = {};
  std::string admin_pane = {};
  std::string player_log = {};
  std::string admin_log = {};
};
// Access 1 and access 2 both count as administrator here. Muting silently drops an administrator's
// broadcast and global messages but not his admin messages. A player is told that room, emote,
// broadcast and global messages are disabled, yet gets no reply to an admin message, which only
// shows on the Admin pane.
TEST(MemoryChat, EachChannelReachesExactlyItsReceivers) {
  // Logged lines begin with this fixed time text, which lets the cases compare whole lines.
  // Broadcasts go to the player log, global and admin messages to the admin log.
  const std::string t = std::string(kLogTime);
  const std::vector<RelayCase> cases = {
      {"room talk from a player is refused",
       1,
       {"saymsg", "hello"},
       false,
       {{}, {"PLAYERMSG|Room messages have been disabled by the server!|12"}, {}}},
      {"room talk from an administrator is dropped", 0, {"saymsg", "hello"}, false, {{}, {}, {}}},
      {"emote from a player is refused",
       1,
       {"emotemsg", "waves"},
       false,
       {{}, {"PLAYERMSG|Emote messages have been disabled by the server!|12"}, {}}},
      {"emote from an administrator is dropped", 2, {"emotemsg", "waves"}, false, {{}, {}, {}}},
      {"broadcast from a player is refused",
       1,
       {"broadcastmsg", "hello"},
       false,
       {{}, {"PLAYERMSG|Broadcast messages have been disabled by the server!|12"}, {}}},
      {"broadcast from an administrator reaches everybody",
       0,
       {"broadcastmsg", "hello all"},
       false,
       {{"GLOBALMSG|Ann: hello all|15"},
        {"GLOBALMSG|Ann: hello all|15"},
        {"GLOBALMSG|Ann: hello all|15"}},
       "\r\nAnn: hello all",
       "\r\nAnn: hello all",
       "",
       "",
       t + "Ann: hello all\r\n",
       ""},
      {"an empty broadcast is the name and a colon",
       2,
       {"broadcastmsg", ""},
       false,
       {{"GLOBALMSG|Cid: |15"}, {"GLOBALMSG|Cid: |15"}, {"GLOBALMSG|Cid: |15"}},
       "\r\nCid: ",
       "\r\nCid: ",
       "",
       "",
       t + "Cid: \r\n",
       ""},
      {"a muted administrator's broadcast is dropped",
       0,
       {"broadcastmsg", "hi"},
       true,
       {{}, {}, {}}},
      {"global message from a player is refused",
       1,
       {"globalmsg", "hey"},
       false,
       {{}, {"PLAYERMSG|Global messages have been disabled by the server!|12"}, {}}},
      {"global message from an administrator reaches everybody",
       2,
       {"globalmsg", "hey"},
       false,
       {{"GLOBALMSG|(global) Cid: hey|2"},
        {"GLOBALMSG|(global) Cid: hey|2"},
        {"GLOBALMSG|(global) Cid: hey|2"}},
       "\r\n(global) Cid: hey",
       "",
       "\r\nCid: hey",
       "",
       "",
       t + "(global) Cid: hey\r\n"},
      {"a muted administrator's global message is dropped",
       2,
       {"globalmsg", "hey"},
       true,
       {{}, {}, {}}},
      {"admin message reaches the administrators only, the sender included",
       0,
       {"adminmsg", "psst"},
       false,
       {{"ADMINMSG|(admin Ann) psst|11"}, {}, {"ADMINMSG|(admin Ann) psst|11"}},
       "",
       "",
       "",
       "\r\nAnn: psst",
       "",
       t + "(admin Ann) psst\r\n"},
      {"a muted administrator still reaches the admin channel",
       2,
       {"adminmsg", "still here"},
       true,
       {{"ADMINMSG|(admin Cid) still here|11"}, {}, {"ADMINMSG|(admin Cid) still here|11"}},
       "",
       "",
       "",
       "\r\nCid: still here",
       "",
       t + "(admin Cid) still here\r\n"},
      {"admin message from a player shows on the Admin pane only",
       1,
       {"adminmsg", "let me in"},
       false,
       {{}, {}, {}},
       "",
       "",
       "",
       "\r\nBob: let me in"},
  };

  MemoryLobby world;
  ASSERT_TRUE(world.Start());
  // The third argument is the access level. Having an administrator on either side of the player
  // shows that relays go by access and not by slot order.
  world.Play(1, "Ann", 1);
  world.Play(2, "Bob", 0);
  world.Play(3, "Cid", 2);
  for (const RelayCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int slot = static_cast<int>(c.sender) + 1;
    // Set directly in the state, so the muting itself produces no message or log line that would
    // mix with the case.
    world.state().Slot(slot)->Muted = c.muted;
    // Panes and logs keep growing over the cases, so a case can only be judged by the difference
    // between before and after.
    const Trace before = Observe(world);
    world.Send(slot, c.fields);
    const Trace added = Growth(before, Observe(world));
    for (int i = 1; i <= 3; ++i) {
      // Also empties the slots, so that the next case sees only its own messages.
      EXPECT_EQ(world.Take(i), c.received[static_cast<std::size_t>(i - 1)]) << "slot " << i;
      EXPECT_FALSE(world.Closed(i)) << "slot " << i;
    }
    EXPECT_EQ(added.panes[static_cast<int>(Pane::Main)], c.main_pane);
    EXPECT_EQ(added.panes[static_cast<int>(Pane::Broadcast)], c.broadcast_pane);
    EXPECT_EQ(added.panes[static_cast<int>(Pane::Global)], c.global_pane);
    EXPECT_EQ(added.panes[static_cast<int>(Pane::Admin)], c.admin_pane);
    // No row writes to these three. That includes saymsg and emotemsg, which are refused or
    // dropped without being shown on the Room or Emote pane.
    for (Pane quiet : {Pane::Room, Pane::Private, Pane::Emote}) {
      EXPECT_EQ(added.panes[static_cast<int>(quiet)], "");
    }
    EXPECT_EQ(added.player_log, c.player_log);
    EXPECT_EQ(added.admin_log, c.admin_log);
    // A case sets the flag of its own sender only, so it has to be cleared here or it would
    // outlive the case.
    world.state().Slot(slot)->Muted = false;
  }
}

// A private message reaches its target and the sender; a name nobody plays is refused.
TEST(MemoryChat, PlayerMsgTellsTheTargetAndRefusesNobody) {
  MemoryLobby world;
  ASSERT_TRUE(world.Start());
  world.Play(1, "Alice");
  world.Play(2, "Bobby");
  world.Play(3, "Bob");
  // "bo" fits both Bobby in slot 2 and Bob in slot 3; the lower slot wins, and Bob hears nothing.
  world.Send(1, {"playermsg", "bo", "hi"});
  EXPECT_EQ(
      TakeEach(world, 3),
      (std::vector<std::vector<std::string>>{
          {"PLAYERMSG|You tell Bobby, 'hi'|15"}, {"PLAYERMSG|Alice tells you, 'hi'|15"}, {}}));
  // Comparing the whole file also shows that Play puts players in play without writing login lines
  // to this log.
  EXPECT_EQ(world.FileText(kPlayerLog), std::string(kLogTime) + "Alice tells Bobby, 'hi'\r\n");
  world.Send(1, {"playermsg", "Zed", "hi"});
  EXPECT_EQ(TakeEach(world, 3), (std::vector<std::vector<std::string>>{
                                    {"PLAYERMSG|Player is not online.|15"}, {}, {}}));
}

// An unprintable text gets the sender kicked: the booted line to every player, the alert to the
// sender, and his connection closed after its output.
TEST(MemoryChat, AnUnprintableTextKicksTheSender) {
  MemoryLobby world;
  ASSERT_TRUE(world.Start());
  // Even access 4 does not exempt the sender from the text check.
  world.Play(1, "Ann", 4);
  world.Play(2, "Bob");
  // The tab is the unprintable character; the letters around it do not save the message.
  world.Send(1, {"broadcastmsg", "a\tb"});
  const std::string booted = "GLOBALMSG|Ann has been booted for (Broadcast Text Modification)|15";
  // The sender is still among the players when the booted line goes out, so he gets it before his
  // own alert.
  EXPECT_EQ(world.Take(1), Lines({booted, kLostConnection}));
  EXPECT_TRUE(world.transport().ClosedWithFlush(1));
  EXPECT_EQ(world.Take(2), Lines({booted}));
  EXPECT_FALSE(world.Closed(2));
  // The text is refused before it is shown, so the pane stays empty and does not hold part of it.
  EXPECT_EQ(world.PaneText(Pane::Broadcast), "");
}

// ---------------------------------------------------------------------------------------------
// Rooms, the games list, friends, player statistics (social_test.cpp over loopback).

TEST(MemoryRooms, RequestNewRoomGetsNothing) {
  MemoryLobby world;
  ASSERT_TRUE(world.Start());
  world.Play(1, "Ann");
  world.Play(2, "Bob");
  // Once without fields and once with them, so the silence does not depend on how complete the
  // request is.
  for (const std::vector<std::string>& fields :
       {std::vector<std::string>{"requestnewroom"},
        std::vector<std::string>{"requestnewroom", "Lobby", "12"}}) {
    world.Send(1, fields);
    EXPECT_EQ(TakeEach(world, 2), (std::vector<std::vector<std::string>>{{}, {}}));
    EXPECT_FALSE(world.Closed(1));
    EXPECT_FALSE(world.Closed(2));
  }
}

// The lobby runs on while the file changes underneath it, so a list kept in memory from an earlier
// request would fail the second or third check.
TEST(MemoryGamesList, ReadAfreshForEveryRequest) {
  MemoryLobby world;
  ASSERT_TRUE(world.Start());
  world.Play(1, "Ann");
  world.Send(1, {"gameslist"});
  // With no games configured the reply is the count alone.
  EXPECT_EQ(world.Take(1), Lines({"GAMESLIST|0"}));
  world.dir().Write("games.ini", "[Games]\r\nMAX_GAMES=2\r\n1=Chess\r\n2=Checkers\r\n");
  world.Send(1, {"gameslist"});
  EXPECT_EQ(world.Take(1), Lines({"GAMESLIST|2|Chess|Checkers"}));
  world.dir().Write("games.ini", "[Games]\r\nMAX_GAMES=3\r\n1=Chess\r\n3=Go\r\n");
  world.Send(1, {"gameslist"});
  // The count comes from MAX_GAMES and not from the number of entries found. The missing entry 2
  // stays as an empty field, which keeps Go in position 3.
  EXPECT_EQ(world.Take(1), Lines({"GAMESLIST|3|Chess||Go"}));
}

// A refused duplicate is harsher than other refusals: it ends the connection. The test therefore
// also checks that the save which follows does not damage the list.
TEST(MemoryFriends, AddsToTheVerifiedFileAndADuplicateAlertsAndCloses) {
  MemoryLobby world;
  testing::WriteAccountFile(world.dir(), "Ann", std::string(kPassword));
  ASSERT_TRUE(world.Start());
  // Logged in as "ann": the list goes into the file the login verified, Ann.ini.
  ASSERT_EQ(world.Login(1, "ann"), Lines({"MAXINFO|Parlowen|16|3"}));
  world.Play(2, "Bob");
  // Reads the file anew at every call, so the checks see what is on disk and not a copy from
  // memory.
  auto friends = [&](std::string_view key) {
    return ReadIniShort(world.dir() / "accounts/Ann.ini", "Friends", key);
  };

  // Duplicates are compared with letter case, so "bob" is not one of "Bob" and both are stored.
  for (std::string name : {"Bob", "bob"}) {
    world.Send(1, {"friendsrcool", name});
    EXPECT_EQ(TakeEach(world, 2), (std::vector<std::vector<std::string>>{{}, {}}));
    EXPECT_FALSE(world.Closed(1));
  }
  // The count and the numbered keys have to agree: count 2 goes with keys 1 and 2.
  EXPECT_EQ(friends("FriendCount"), "2");
  EXPECT_EQ(friends("1"), "Bob");
  EXPECT_EQ(friends("2"), "bob");
  EXPECT_FALSE(world.dir().Exists("accounts/ann.ini"));

  // This time the spelling is exactly that of entry 1, which makes it a duplicate.
  world.Send(1, {"friendsrcool", "Bob"});
  EXPECT_EQ(world.Take(1), Lines({"ALERTMSG|Bob is already as friend."}));
  EXPECT_TRUE(world.transport().ClosedWithFlush(1));
  EXPECT_EQ(world.Take(2), Lines({}));
  // The save at the close keeps the list.
  EXPECT_EQ(friends("FriendCount"), "2");
  // The refused name must not have been written under the next number, even with the count
  // unchanged.
  EXPECT_EQ(friends("3"), "");
}

// Moved from social_test.cpp: one fresh lobby per case.
TEST(MemoryPlayerStats, PacketFromTheAccountFile) {
  struct Case {
    std::string name;
    std::string account_lines;  // [Account] lines of Bob's file after Name, Password, Access
    std::string request;
    // Starts with the name as requested, not as the account spells it, so a request for "BOB" is
    // answered with BOB.
    std::vector<std::string> fields;  // the reply after its word; empty = no reply
  };
  // Chosen so that some values change on the way: Points 007 becomes 7, and the year-first date
  // comes out month first as 12/21/2026.
  const std::string all =
      "Points=007\r\nLocation=Harbour\r\nRealName=Robert B\r\nWebsite=bob.example\r\n"
      "Email=bob@bob.example\r\nAvatar=7\r\nRegistered=2026-12-21 14:05:09\r\nMessage=Hi all\r\n"
      "Guild=Knights\r\nGuildAccess=4\r\n";
  // Missing points read as 0, but points that are not a number, or that need more than 32 bits
  // such as 4294967296, give an empty field. A midnight time is left off the date. GuildAccess
  // passes through as text, so "high" survives. The path row leads to a file that exists and still
  // gets no reply.
  const std::vector<Case> cases = {
      {"every key, the name as requested",
       all,
       "bob",
       {"bob", "7", "Harbour", "Robert B", "bob.example", "bob@bob.example", "7",
        "12/21/2026 14:05:09", "Hi all", "Knights", "4", "2"}},
      {"missing keys", "", "Bob", {"Bob", "0", "", "", "", "", "", "", "", "", "", "2"}},
      {"points with spaces, a midnight date",
       "Points=  12  \r\nRegistered=03/04/2025 00:00:00\r\n",
       "BOB",
       {"BOB", "12", "", "", "", "", "", "03/04/2025", "", "", "", "2"}},
      {"values that are not numbers or dates",
       "Points=lots\r\nRegistered=last week\r\nGuildAccess=high\r\n",
       "Bob",
       {"Bob", "", "", "", "", "", "", "", "", "", "high", "2"}},
      {"points beyond 32 bits",
       "Points=4294967296\r\n",
       "Bob",
       {"Bob", "", "", "", "", "", "", "", "", "", "", "2"}},
      {"a name that cannot be an account", all, "b-o-b", {}},
      {"a path as the name", all, "../accounts/Bob", {}},
      {"a name without an account", all, "Nobody", {}},
      {"an empty name", all, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Bob's account file differs from case to case, so each one starts with its own data folder.
    MemoryLobby world;
    ASSERT_TRUE(world.Start());
    world.Play(1, "Ann");
    world.Play(2, "Bob", 2, c.account_lines);
    world.Send(1, {"playerstatspacket", c.request});
    std::vector<std::string> expected;
    // A request that gets no answer leaves expected empty, so the check below then demands silence
    // and not an empty packet.
    if (!c.fields.empty()) {
      std::string line = "PLAYERSTATSPACKET";
      for (const std::string& f : c.fields) line += "|" + f;
      expected.push_back(line);
    }
    EXPECT_EQ(world.Take(1), expected);
    EXPECT_EQ(world.Take(2), Lines({}));
  }
}

// ---------------------------------------------------------------------------------------------
// Administration (admin_test.cpp over loopback): the dispatcher's access levels, kicks, bans and
// the ban list.

// Adm (slot 1) sends with the access of the case; Pat (slot 2, access 0) is the target.
TEST(MemoryAdmin, EachWordAtAndBelowItsLevel) {
  // Using a word above one's access gets the sender booted, and this line goes to everybody, the
  // intended target included.
  const std::string cloned = "GLOBALMSG|Adm has been booted for (Admin Cloning)|15";
  const std::string kicked = "GLOBALMSG|Pat has been kicked from Parlowen by Adm!|15";
  const std::string banned = "GLOBALMSG|Pat has been banned from Parlowen by Adm!|15";
  struct Case {
    std::string word;
    int access;
    std::vector<std::string> to_adm, to_pat;
    bool adm_closed, pat_closed;
    std::string admin_log;
  };
  const std::string t(kLogTime);
  // The rows come in pairs, one level below and then exactly at the level needed: 1 to kick, 2 to
  // ban, 3 to list the bans, 4 to destroy them. Below it Adm loses his connection, Pat keeps his,
  // and nothing is written to the admin log.
  const std::vector<Case> cases = {
      {"kickplayer", 0, {cloned, kLostConnection}, {cloned}, true, false, ""},
      {"kickplayer",
       1,
       {kicked},
       {kicked, "ALERTMSG|You have been kicked by Adm!"},
       false,
       true,
       t + "Adm has kicked Pat.\r\n"},
      {"banplayer", 1, {cloned, kLostConnection}, {cloned}, true, false, ""},
      {"banplayer",
       2,
       {banned},
       {banned, "ALERTMSG|You have been banned by Adm!"},
       false,
       true,
       t + "Adm has banned Pat.\r\n"},
      {"banlist", 2, {cloned, kLostConnection}, {cloned}, true, false, ""},
      {"banlist", 3, {}, {}, false, false, ""},  // an empty list sends nothing
      {"bandestroy", 3, {cloned, kLostConnection}, {cloned}, true, false, ""},
      {"bandestroy", 4, {"PLAYERMSG|Ban list destroyed.|15"}, {}, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word + " at access " + std::to_string(c.access));
    // A case may close either slot and compares the whole admin log, so it cannot share a lobby
    // with another.
    MemoryLobby world;
    ASSERT_TRUE(world.Start());
    world.Play(1, "Adm", c.access);
    world.Play(2, "Pat");
    // The name matters only to the kick and the ban; the two ban list words receive it as well and
    // ignore it.
    world.Send(1, {c.word, "pat"});
    EXPECT_EQ(world.Take(1), c.to_adm);
    EXPECT_EQ(world.Take(2), c.to_pat);
    EXPECT_EQ(world.Closed(1), c.adm_closed);
    EXPECT_EQ(world.Closed(2), c.pat_closed);
    EXPECT_EQ(world.FileText(kAdminLog), c.admin_log);
  }
}

// A ban by an administrator holds at the next connection from that network.
TEST(MemoryAdmin, ABanHoldsAtTheNextConnection) {
  MemoryLobby world;
  ASSERT_TRUE(world.Start());
  world.Play(1, "Adm", 2);
  // Connected first so that Pat comes from this address; Play then uses the connection that is
  // already there.
  ASSERT_TRUE(world.Connect(2, "127.0.0.7"));
  world.Play(2, "Pat");
  world.Send(1, {"banplayer", "pa"});
  EXPECT_EQ(world.FileText(kBanList), "127.0.0.,Adm\r\n");
  EXPECT_TRUE(world.Closed(2));
  world.TakeAll();

  // Another address of the same network. The transport still accepts it, which is why Connect
  // succeeds; the lobby then sends the alert and closes.
  ASSERT_TRUE(world.Connect(3, "127.0.0.9"));
  EXPECT_EQ(world.Take(3), Lines({"ALERTMSG|You have been banned from Parlowen, and can no longer "
                                  "play until it is lifted."}));
  EXPECT_TRUE(world.Closed(3));
}

TEST(MemoryAdmin, BanListNumberedInFileOrderThenDestroyed) {
  MemoryLobby world;
  // The same network is listed twice under different names, to show that entries are neither
  // merged nor sorted.
  world.dir().Write(kBanList, "192.168.0.,Zed\r\n10.1.2.,Server\r\n10.1.2.,Amy\r\n");
  ASSERT_TRUE(world.Start());
  world.Play(1, "Top", 4);
  world.Play(2, "Pat");
  world.Send(1, {"banlist"});
  // The numbers are positions in the file, counted from 1, with one message per entry.
  EXPECT_EQ(world.Take(1), Lines({"PLAYERMSG|1: Banned IP 192.168.0. by Zed|15",
                                  "PLAYERMSG|2: Banned IP 10.1.2. by Server|15",
                                  "PLAYERMSG|3: Banned IP 10.1.2. by Amy|15"}));
  EXPECT_EQ(world.Take(2), Lines({}));
  // The second round finds the list already gone and must answer just like the first.
  for (int twice = 0; twice < 2; ++twice) {
    world.Send(1, {"bandestroy"});
    EXPECT_EQ(world.Take(1), Lines({"PLAYERMSG|Ban list destroyed.|15"}));
  }
  world.Send(1, {"banlist"});
  // An empty list gets no reply at all, not even a heading, so silence is the sign that the
  // entries are gone.
  EXPECT_EQ(world.Take(1), Lines({}));
}

}  // namespace
}  // namespace parlowen::testing::memory
