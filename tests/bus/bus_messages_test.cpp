/*
 * Tests the encoding of messages between lobbies, the rosters a lobby keeps of the others, and the
 * check of lobby names. The codec tests send messages through encode and decode and feed
 * hand-joined payloads that must be refused. The roster tests feed news to a RemoteLobbies through
 * Hear, with the time passed in as a number, and check both the verdict and what lookups then
 * find. Their steps build on each other, so the order of the calls is part of each case.
 */
#include "bus/bus_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/remote_lobbies.h"

namespace parlowen::testing {
namespace {

// The fields with a zero byte between each two.
std::string Join(const std::vector<std::string>& fields) {
  std::string out;
  for (const std::string& f : fields) {
    // Compares addresses, not texts: a later field with the same text as the first must still get
    // its separator.
    if (&f != &fields.front()) out.push_back('\0');
    out += f;
  }
  return out;
}

RosterNews News(RosterNews::Kind kind, std::uint64_t run, std::uint64_t seq,
                std::vector<RosterEntry> added = {}, std::vector<RosterEntry> removed = {}) {
  RosterNews news;
  news.kind = kind;
  news.run = run;
  news.seq = seq;
  // Reads the size before `added` is moved from below. A test that needs another count, or a
  // snapshot in several parts, sets those members afterwards.
  news.count = static_cast<int>(added.size());
  news.added = std::move(added);
  news.removed = std::move(removed);
  return news;
}

TEST(BusMessages, EveryKindComesBackAsItWent) {
  // This run number has its top bit set, so it comes back intact only if all 64 bits are kept.
  // Parts count from 0, so part 1 of 2 is the last one.
  RosterNews snap = News(RosterNews::Kind::kSnapshot, 0xabcdef0123456789, 7, {{3, "Bob"}});
  snap.part = 1;
  snap.parts = 2;
  const std::vector<BusMessage> messages = {
      {"east", RelayedLine{RelayForm::kGlobalNotice, 2, "(global) Al: hi there"}},
      {"east", RelayedLine{RelayForm::kAdminNotice, 11, ""}},
      {"east", RelayedLine{RelayForm::kBareText, 0, "bare\r\ntext\x01"}},
      {"w_2", PrivateLine{"Al", "Bobby", "psst, 'x'"}},
      {"w_2", News(RosterNews::Kind::kBeat, 1, 0)},
      {"w_2", News(RosterNews::Kind::kChange, 9, 12, {{1, "A b_1"}}, {{1, "Old"}, {2, "Gone"}})},
      {"w_2", snap},
      {"w_2", SyncAsk{""}},
      {"w_2", SyncAsk{"east"}},
  };
  for (const BusMessage& m : messages) {
    const std::string bytes = EncodeBusMessage(m);
    const std::optional<BusMessage> back = DecodeBusMessage(bytes);
    ASSERT_TRUE(back.has_value()) << bytes;
    EXPECT_EQ(back->origin, m.origin);
    // Encoding the decoded message again compares the payload of each kind with one check, without
    // looking into the variants.
    EXPECT_EQ(EncodeBusMessage(*back), bytes);
  }
}

// Whatever a lobby would not send is refused whole: a text that could forge a client message
// (a zero byte or MSG_END), a name or number out of range, a field too many or too few.
TEST(BusMessages, WhatNoLobbySendsIsRefused) {
  const std::string big(kMaxBusText + 1, 'x');
  // Several rows sit just past a limit: 256 is one more than an 8-bit number holds, 32768 one more
  // than a signed 16-bit slot, and part 2 of 2 is out of range because parts count from 0. Roster
  // entries follow the header as triples of sign, slot and name, so a "+" and a slot without a
  // name is refused too.
  const std::vector<std::string> refused = {
      Join({""}),
      Join({"line"}),
      Join({"line", "east", "g", "2"}),
      Join({"line", "east", "g", "2", "hi", "more"}),
      Join({"line", "ea.st", "g", "2", "hi"}),
      Join({"line", "", "g", "2", "hi"}),
      Join({"line", "east", "x", "2", "hi"}),
      Join({"line", "east", "g", "256", "hi"}),
      Join({"line", "east", "g", "-1", "hi"}),
      Join({"line", "east", "g", " 2", "hi"}),
      Join({"line", "east", "g", "2", "hi\xed"}),
      Join({"line", "east", "g", "2", big}),
      Join({"pm", "east", "Al", "", "hi"}),
      Join({"pm", "east", "Al", "Bo\tb", "hi"}),
      Join({"pm", "east", std::string(65, 'A'), "Bob", "hi"}),
      Join({"roster", "east", "beat", "0", "1", "0", "0", "1"}),
      Join({"roster", "east", "beat", "1", "1", "0", "0", "1", "+", "1", "Al"}),
      Join({"roster", "east", "change", "1", "1", "1", "0", "1", "+", "0", "Al"}),
      Join({"roster", "east", "change", "1", "1", "1", "0", "1", "+", "32768", "Al"}),
      Join({"roster", "east", "change", "1", "1", "1", "0", "1", "*", "1", "Al"}),
      Join({"roster", "east", "change", "1", "1", "1", "0", "1", "+", "1"}),
      Join({"roster", "east", "snap", "1", "1", "1", "2", "2", "+", "1", "Al"}),
      Join({"roster", "east", "snap", "1", "1", "1", "0", "1", "-", "1", "Al"}),
      Join({"roster", "east", "snap", "1", "1", "40000", "0", "1"}),
      Join({"roster", "east", "nap", "1", "1", "0", "0", "1"}),
      Join({"roster", "east", "beat", "11111111111111111", "1", "0", "0", "1"}),
      Join({"sync", "east", "a.b"}),
      Join({"sync", "east"}),
      Join({"hello", "east", "x"}),
      std::string(kMaxBusPayload + 1, 'x'),
  };
  for (const std::string& bytes : refused) {
    // PrintToString escapes zero and other unprintable bytes, so a failure shows the whole
    // payload.
    EXPECT_FALSE(DecodeBusMessage(bytes).has_value()) << ::testing::PrintToString(bytes);
  }
  std::vector<std::string> many = {"roster", "east", "change", "1", "1", "1", "0", "1"};
  // The <= runs the loop kMaxRosterEntries + 1 times, one entry over the limit.
  for (std::size_t i = 0; i <= kMaxRosterEntries; ++i) many.insert(many.end(), {"+", "1", "Al"});
  EXPECT_FALSE(DecodeBusMessage(Join(many)).has_value());
}

// The lobby under test is named "home" and has run 42. Each test gets a new object, so no roster
// carries over, and time moves only through the values passed to Hear and ForgetSilent.
class RemoteLobbiesTest : public ::testing::Test {
 protected:
  using Verdict = RemoteLobbies::Verdict;
  RemoteLobbies lobbies_{"home", 42};
  std::int64_t now_ = 10'000;
};

// Changes apply in order; a gap or a restart (another run) asks for the roster, and the
// snapshot that answers puts it right.
TEST_F(RemoteLobbiesTest, ChangesInOrderAndSnapshotsAfterAGap) {
  using K = RosterNews::Kind;
  // A change from a lobby whose roster is not yet held cannot be applied, so Bob stays unknown
  // until the snapshot.
  EXPECT_EQ(lobbies_.Hear("b", News(K::kChange, 5, 1, {{2, "Bob"}}), now_), Verdict::kAskAgain);
  EXPECT_FALSE(lobbies_.FindByPrefix("bo"));
  RosterNews snap = News(K::kSnapshot, 5, 1, {{2, "Bob"}, {4, "Bobby"}});
  EXPECT_EQ(lobbies_.Known(), 0u);
  EXPECT_EQ(lobbies_.Hear("b", snap, now_), Verdict::kOk);
  EXPECT_EQ(lobbies_.Known(), 1u);
  // Spaces around the prefix and letter case do not count. Bob and Bobby both match, and Bob wins
  // with slot 2 against slot 4.
  EXPECT_EQ(lobbies_.FindByPrefix(" bo ")->name, "Bob");
  EXPECT_EQ(lobbies_.Hear("b", News(K::kChange, 5, 2, {}, {{2, "Bob"}}), now_), Verdict::kOk);
  EXPECT_EQ(lobbies_.FindByPrefix("BO")->name, "Bobby");
  // Seq 3 lost: 4 asks, and asks only once within kAskEveryMs.
  now_ += RemoteLobbies::kAskEveryMs;
  // The clock was moved on first, so the question asked at the start of the test no longer holds
  // this one back.
  EXPECT_EQ(lobbies_.Hear("b", News(K::kChange, 5, 4), now_), Verdict::kAskAgain);
  // The gap is still open here, but the last question is only 10 ms old. The same beat a full
  // kAskEveryMs after that question asks again.
  EXPECT_EQ(lobbies_.Hear("b", News(K::kBeat, 5, 4), now_ + 10), Verdict::kOk);
  EXPECT_EQ(lobbies_.Hear("b", News(K::kBeat, 5, 4), now_ + RemoteLobbies::kAskEveryMs),
            Verdict::kAskAgain);
  // A restarted lobby (a new run) starts from nothing.
  EXPECT_EQ(lobbies_.Hear("b", News(K::kBeat, 6, 0), now_ + 3000), Verdict::kAskAgain);
  // Bobby was found until now; the new run drops the old roster before any snapshot replaces it.
  EXPECT_FALSE(lobbies_.FindByPrefix("bo"));
}

TEST_F(RemoteLobbiesTest, SnapshotPartsOutOfTurnAreNotTaken) {
  RosterNews first = News(RosterNews::Kind::kSnapshot, 5, 3, {{1, "Al"}});
  first.parts = 2;
  RosterNews second = News(RosterNews::Kind::kSnapshot, 5, 3, {{2, "Bea"}});
  second.part = 1;
  second.parts = 2;
  // Part 1 without part 0 before it is not kept, only answered with a question.
  EXPECT_EQ(lobbies_.Hear("b", second, now_), Verdict::kAskAgain);
  EXPECT_EQ(lobbies_.Hear("b", first, now_ + 2000), Verdict::kOk);
  // Also shows that the early second part was dropped; had it been kept, the roster would now be
  // whole.
  EXPECT_FALSE(lobbies_.FindByPrefix("al"));  // not whole yet
  EXPECT_EQ(lobbies_.Hear("b", second, now_ + 2000), Verdict::kOk);
  EXPECT_EQ(lobbies_.FindByPrefix("be")->name, "Bea");
  EXPECT_EQ(lobbies_.FindByPrefix("al")->name, "Al");
}

// Ties: the lobbies in byte order of their names, then the lowest slot of that lobby.
TEST_F(RemoteLobbiesTest, TiesGoToTheFirstLobbyByNameThenTheLowestSlot) {
  using K = RosterNews::Kind;
  lobbies_.Hear("west", News(K::kSnapshot, 1, 0, {{1, "Bobby"}}), now_);
  lobbies_.Hear("east", News(K::kSnapshot, 2, 0, {{9, "Bob"}, {3, "Bobo"}}), now_);
  // Byte order puts capitals first, so "East" comes before "east" and "west". Boris therefore wins
  // from slot 5 although west has a match in slot 1.
  lobbies_.Hear("East", News(K::kSnapshot, 3, 0, {{5, "Boris"}}), now_);
  const auto found = lobbies_.FindByPrefix("bo");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->lobby, "East");
  lobbies_.Hear("East", News(K::kChange, 3, 1, {}, {{5, "Boris"}}), now_);
  // With Boris gone, "east" is next. Its entries were given with slot 9 before slot 3, so this
  // shows that the slot decides and not the order of arrival.
  EXPECT_EQ(lobbies_.FindByPrefix("bo")->name, "Bobo");
  EXPECT_EQ(lobbies_.FindByPrefix("bobb")->lobby, "west");
  EXPECT_FALSE(lobbies_.FindByPrefix("bobx"));
}

TEST_F(RemoteLobbiesTest, CountsForgetsTheSilentAndKnowsItsOwnName) {
  using K = RosterNews::Kind;
  RosterNews beat = News(K::kBeat, 1, 0);
  // Replaces the 0 that News set. Beats bring no names, yet their counts add up in Total: 7 + 5 =
  // 12.
  beat.count = 7;
  lobbies_.Hear("a", beat, now_);
  beat.count = 5;
  beat.run = 2;
  lobbies_.Hear("b", beat, now_ + 3000);
  EXPECT_EQ(lobbies_.Total(), 12);
  // Lobby "a" has been silent for exactly kForgetMs, which is already enough to drop it; "b" was
  // heard 3000 ms later and stays.
  lobbies_.ForgetSilent(now_ + RemoteLobbies::kForgetMs);
  EXPECT_EQ(lobbies_.Total(), 5);
  EXPECT_EQ(lobbies_.size(), 1u);
  // The own name with the own run is the lobby's own news coming back. With another run, 43, it
  // means that a second lobby uses the name. Neither is added to the list.
  EXPECT_EQ(lobbies_.Hear("home", News(K::kBeat, 42, 0), now_), Verdict::kNotListened);
  EXPECT_EQ(lobbies_.Hear("home", News(K::kBeat, 43, 0), now_), Verdict::kSameName);
  EXPECT_EQ(lobbies_.size(), 1u);
}

TEST(LobbyName, OneTokenOfLettersDigitsDashAndUnderscore) {
  for (const char* ok : {"a", "east-1", "W_2", "0"}) EXPECT_TRUE(IsValidLobbyName(ok)) << ok;
  // The last entry begins with a valid letter, so the check must cover the whole text and not only
  // its start.
  for (const char* bad : {"", "a.b", "a*", ">", "a b", "é", "a\r\n"}) {
    EXPECT_FALSE(IsValidLobbyName(bad)) << bad;
  }
  // 64 characters is the longest name accepted.
  EXPECT_TRUE(IsValidLobbyName(std::string(64, 'x')));
  EXPECT_FALSE(IsValidLobbyName(std::string(65, 'x')));
}

}  // namespace
}  // namespace parlowen::testing
