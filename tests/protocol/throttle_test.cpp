// Throttled password guessing: the counting class over a fake clock, then logins and deletes on the
// in-memory lobby (the loopback side is in login_test.cpp). The attacks come first: a throttle
// must never be a way to lock somebody else out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "session/lobby.h"
#include "session/lobby_internal.h"
#include "session/login_throttle.h"
#include "session/slots.h"
#include "store/file_account_store.h"
#include "store/hash_pool.h"
#include "store/password_hash.h"
#include "support/memory_lobby.h"
#include "support/running_server.h"

namespace parlowen::testing::memory {
namespace {

constexpr std::int64_t kMinute = LoginThrottle::kWindowMs;

TEST(LoginThrottle, APairLocksAfterFiveFailuresAndOnlyThatPair) {
  FakeClock clock;
  LoginThrottle throttle;
  for (int i = 0; i < LoginThrottle::kPairLimit - 1; ++i) {
    EXPECT_FALSE(throttle.RecordFailure("Bob", "10.0.0.1", clock.NowMs()).pair);
    clock.AdvanceMs(1000);
  }
  EXPECT_FALSE(throttle.Refused("bob", "10.0.0.1", clock.NowMs()));
  EXPECT_TRUE(throttle.RecordFailure(" BOB ", "10.0.0.1", clock.NowMs()).pair);
  EXPECT_TRUE(throttle.Refused("Bob", "10.0.0.1", clock.NowMs()));
  EXPECT_FALSE(throttle.Refused("Bob", "10.0.0.2", clock.NowMs()));  // the owner elsewhere
  EXPECT_FALSE(throttle.Refused("Ann", "10.0.0.1", clock.NowMs()));
  clock.AdvanceMs(kMinute - 1);
  EXPECT_TRUE(throttle.Refused("Bob", "10.0.0.1", clock.NowMs()));
  clock.AdvanceMs(1);
  EXPECT_FALSE(throttle.Refused("Bob", "10.0.0.1", clock.NowMs()));
}

TEST(LoginThrottle, AnAddressLocksAfterTwentyFailuresOverAnyAccounts) {
  FakeClock clock;
  LoginThrottle throttle;
  for (int i = 1; i < LoginThrottle::kAddressLimit; ++i) {
    EXPECT_FALSE(
        throttle.RecordFailure("acct" + std::to_string(i), "10.0.0.1", clock.NowMs()).address);
    clock.AdvanceMs(100);
  }
  EXPECT_FALSE(throttle.Refused("someone", "10.0.0.1", clock.NowMs()));
  EXPECT_TRUE(throttle.RecordFailure("last", "10.0.0.1", clock.NowMs()).address);
  EXPECT_TRUE(throttle.Refused("someone", "10.0.0.1", clock.NowMs()));
  EXPECT_FALSE(throttle.Refused("someone", "10.0.0.2", clock.NowMs()));
  // Records that have run out are forgotten and start again from nothing.
  clock.AdvanceMs(3 * kMinute);
  EXPECT_FALSE(throttle.Refused("someone", "10.0.0.1", clock.NowMs()));
  EXPECT_FALSE(throttle.RecordFailure("acct1", "10.0.0.1", clock.NowMs()).address);
}

// A guess spread over many addresses puts the account under guard: an address that has guessed
// is refused, a fresh one waits for a turn, turns are spaced and booked only so far ahead. So the
// guesses of any number of addresses stay bounded, and the owner waits instead of being refused.
TEST(LoginThrottle, ADistributedGuessIsBoundedByTurnsAndTheOwnerWaitsForOne) {
  FakeClock clock;
  LoginThrottle throttle;
  auto address = [](int i) { return "10.1.0." + std::to_string(i); };
  for (int i = 0; i < LoginThrottle::kAccountLimit - 1; ++i) {
    EXPECT_FALSE(throttle.RecordFailure("Bob", address(i), clock.NowMs()).account);
  }
  EXPECT_EQ(throttle.BookTurn("Bob", address(50), clock.NowMs()), 0);  // no guard yet: no wait
  EXPECT_TRUE(throttle.RecordFailure("Bob", address(9), clock.NowMs()).account);
  EXPECT_TRUE(throttle.Refused("Bob", address(3), clock.NowMs()));  // has guessed
  EXPECT_FALSE(throttle.Refused("Bob", "192.168.1.7", clock.NowMs()));
  const std::int64_t horizon_turns =
      LoginThrottle::kGuardHorizonMs / LoginThrottle::kGuardIntervalMs;
  for (std::int64_t turn = 0; turn <= horizon_turns; ++turn) {
    EXPECT_EQ(throttle.BookTurn("Bob", address(20 + static_cast<int>(turn)), clock.NowMs()),
              turn * LoginThrottle::kGuardIntervalMs);
  }
  EXPECT_EQ(throttle.BookTurn("Bob", "192.168.1.7", clock.NowMs()), std::nullopt);  // all booked
  EXPECT_EQ(throttle.BookTurn("Ann", "192.168.1.7", clock.NowMs()), 0);  // another account
  clock.AdvanceMs(LoginThrottle::kGuardIntervalMs);
  EXPECT_EQ(throttle.BookTurn("Bob", "192.168.1.7", clock.NowMs()), LoginThrottle::kGuardHorizonMs);
  clock.AdvanceMs(kMinute);  // the guard has run out
  EXPECT_EQ(throttle.BookTurn("Bob", "192.168.1.8", clock.NowMs()), 0);
}

TEST(LoginThrottle, RepliesToOneConnectionAreASecondApart) {
  FakeClock clock;
  LoginThrottle throttle;
  EXPECT_EQ(throttle.ReplyDelay(1, 7, clock.NowMs()), 0);
  EXPECT_EQ(throttle.ReplyDelay(1, 7, clock.NowMs()), 1000);  // booked behind the first
  clock.AdvanceMs(300);
  EXPECT_EQ(throttle.ReplyDelay(1, 7, clock.NowMs()), 1700);
  EXPECT_EQ(throttle.ReplyDelay(2, 1, clock.NowMs()), 0);  // another connection
  EXPECT_EQ(throttle.ReplyDelay(1, 8, clock.NowMs()), 0);  // the slot's next connection
  clock.AdvanceMs(5000);
  EXPECT_EQ(throttle.ReplyDelay(1, 8, clock.NowMs()), 0);
}

const std::string kThrottledLogin = "PLAINMSG|Too many failed logins, please wait a minute.|3";
const std::string kThrottledDelete = "PLAINMSG|Too many failed logins, please wait a minute.|2";
const std::string kWrongLogin = "PLAINMSG|Incorrect password.|3";
const std::string kWrongDelete = "PLAINMSG|Incorrect password.|2";
const std::string kLoggedIn = "MAXINFO|Parlowen|16|3";
const std::string kBusyLogin =
    "PLAINMSG|Too many requests from your address at once, please try again.|3";

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The attack: deletes without the codes and with wrong passwords, as many as one likes. They are
// refused as a login without codes is, before any password or throttle, so the owner still logs
// in, also an administrator.
TEST(ThrottledLogins, DeletesWithoutCodesNeverLockTheOwnerOut) {
  MemoryLobby world;
  testing::WriteAccountFile(world.dir(), "Boss", HashPassword("secret", 1000), 255);
  ASSERT_TRUE(world.Start());
  HashPool& hashes = world.hashes();
  const auto started = hashes.started();
  for (int i = 0; i < 3 * LoginThrottle::kAddressLimit; ++i) {
    ASSERT_TRUE(world.Connect(1, "10.0.0.1"));
    world.Send(1, std::vector<std::string>{"delimaccounted", "Boss", "guess" + std::to_string(i)});
    EXPECT_EQ(world.Take(1), Lines({"ALERTMSG|Script Kiddy Alert!"}));
    EXPECT_TRUE(world.Closed(1));
  }
  EXPECT_EQ(hashes.started(), started);
  ASSERT_TRUE(world.Connect(2, "10.0.0.2"));
  EXPECT_EQ(world.Login(2, "Boss", "secret"), Lines({kLoggedIn}));
  EXPECT_TRUE(world.dir().Exists("accounts/Boss.ini"));
}

// Deletes with the codes count on their own throttle: an address that guesses by deleting is
// refused deletes of that account, and nothing it did locks a login, not even its own.
TEST(ThrottledLogins, WrongDeletesCountOnTheirOwnThrottle) {
  MemoryLobby world;
  testing::WriteAccountFile(world.dir(), "Bob", HashPassword("secret", 1000));
  ASSERT_TRUE(world.Start());
  ASSERT_TRUE(world.Connect(1, "10.0.0.1"));
  for (int i = 0; i < LoginThrottle::kPairLimit; ++i) {
    world.SendCoded(1, "delimaccounted", "Bob", "wrong");
    EXPECT_EQ(world.Take(1), Lines({kWrongDelete}));
  }
  EXPECT_EQ(Count(world.FileText(kAdminLog),
                  "Deletes to account Bob from 10.0.0.1 are throttled for a minute after 5 failed "
                  "passwords."),
            1);
  world.SendCoded(1, "delimaccounted", "Bob", "secret");
  EXPECT_EQ(world.Take(1), Lines({kThrottledDelete}));
  EXPECT_TRUE(world.dir().Exists("accounts/Bob.ini"));
  EXPECT_EQ(world.Login(1, "Bob", "secret"), Lines({kLoggedIn}));
}

// Wrong passwords from one address lock that address out of the account; the owner from his own
// address logs in, and so does he when the guesses come from many addresses at once.
TEST(ThrottledLogins, GuessesFromOtherAddressesNeverLockTheOwnerOut) {
  MemoryLobby world;
  testing::WriteAccountFile(world.dir(), "Bob", HashPassword("secret", 1000));
  ASSERT_TRUE(world.Start());
  for (int i = 0; i < LoginThrottle::kPairLimit; ++i) {
    EXPECT_EQ(world.Login(1, "Bob", "wrong"), Lines({kWrongLogin}));
  }
  EXPECT_EQ(world.Login(1, "Bob", "secret"), Lines({kThrottledLogin}));  // same address
  ASSERT_TRUE(world.Connect(2, "10.0.0.2"));
  EXPECT_EQ(world.Login(2, "Bob", "secret"), Lines({kLoggedIn}));
  world.transport().End(2);
  world.RunUntilIdle();

  // A minute later, enough addresses to pass the account's limit: the account is under guard.
  world.clock().AdvanceMs(kMinute);
  for (int i = 0; i < LoginThrottle::kAccountLimit; ++i) {
    ASSERT_TRUE(world.Connect(3, "10.2.0." + std::to_string(i)));
    EXPECT_EQ(world.Login(3, "Bob", "wrong"), Lines({kWrongLogin}));
    world.transport().End(3);
    world.RunUntilIdle();
  }
  EXPECT_NE(world.FileText(kAdminLog).find(
                "Logins to account Bob are slowed for a minute after 10 failed passwords."),
            std::string::npos);
  ASSERT_TRUE(world.Connect(3, "10.2.0.4"));  // has guessed: refused, even with the password
  EXPECT_EQ(world.Login(3, "Bob", "secret"), Lines({kThrottledLogin}));
  ASSERT_TRUE(world.Connect(4, "10.0.0.4"));  // the owner, from an address of his own
  EXPECT_EQ(world.Login(4, "Bob", "secret"), Lines({kLoggedIn}));
}

// Checks queued from one address cost no hash once the address or the account locks them out:
// they are answered at once. And no address has more than a few checks waiting at a time.
TEST(ThrottledLogins, QueuedChecksAreDroppedOnceLockedAndBoundedPerAddress) {
  MemoryLobby world;
  testing::WriteAccountFile(world.dir(), "Bob", HashPassword("secret", 1000));
  for (int i = 0; i < 16; ++i) {
    testing::WriteAccountFile(world.dir(), "u" + std::to_string(i), HashPassword("pw", 1000));
  }
  ASSERT_TRUE(world.Start());
  HashPool& hashes = world.hashes();
  for (int i = 0; i < LoginThrottle::kPairLimit - 1; ++i) {
    EXPECT_EQ(world.Login(1, "Bob", "wrong"), Lines({kWrongLogin}));
  }
  const auto started = hashes.started();
  // One check runs, four wait behind it; the one that runs locks the pair, and the four are
  // answered without a hash.
  for (int slot = 2; slot <= 5; ++slot) ASSERT_TRUE(world.Connect(slot, kAddress));
  world.clock().AdvanceMs(kFloodWindowMs);
  for (int slot = 1; slot <= 5; ++slot) {
    ASSERT_TRUE(world.transport().Deliver(slot, world.LoginMessage("Bob", "wrong")));
  }
  EXPECT_TRUE(world.Settle());
  EXPECT_EQ(hashes.started(), started + 1);
  EXPECT_EQ(world.Take(1), Lines({kWrongLogin}));
  for (int slot = 2; slot <= 5; ++slot) EXPECT_EQ(world.Take(slot), Lines({kThrottledLogin}));

  // Sixteen checks from one address at once, as many as it may have connections before login:
  // one runs and the others wait, within the hash pool's bound for the address, which start-up
  // sets to that cap, so that none of them is refused as busy.
  for (int slot = 1; slot <= 5; ++slot) ASSERT_TRUE(world.transport().End(slot));
  world.RunUntilIdle();
  for (int slot = 1; slot <= 16; ++slot) ASSERT_TRUE(world.Connect(slot, "10.0.0.9"));
  world.clock().AdvanceMs(kFloodWindowMs);
  for (int slot = 1; slot <= 16; ++slot) {
    ASSERT_TRUE(
        world.transport().Deliver(slot, world.LoginMessage("u" + std::to_string(slot - 1), "x")));
  }
  EXPECT_LE(hashes.waiting(),
            static_cast<std::size_t>(world.state().settings().MAX_PRELOGIN_PER_ADDRESS));
  EXPECT_TRUE(world.Settle());
  int wrong = 0;
  int busy = 0;
  for (int slot = 1; slot <= 16; ++slot) {
    const std::vector<std::string> got = world.Take(slot);
    wrong += got == Lines({kWrongLogin});
    busy += got == Lines({kBusyLogin});
  }
  EXPECT_EQ(wrong, 16);
  EXPECT_EQ(busy, 0);
}

// A check already on its way when its pair locks is refused like the others, even with the right
// password.
TEST(ThrottledLogins, ACheckUnderWayWhenItsAddressLocksIsRefused) {
  MemoryLobby world;
  testing::WriteAccountFile(world.dir(), "Bob", HashPassword("secret", 1000));
  ASSERT_TRUE(world.Start());
  for (int i = 0; i < LoginThrottle::kPairLimit - 1; ++i) {
    EXPECT_EQ(world.Login(1, "Bob", "wrong"), Lines({kWrongLogin}));
  }
  ASSERT_TRUE(world.Connect(2, kAddress));
  world.clock().AdvanceMs(kFloodWindowMs);
  // The fifth wrong password is checked first (it was first in the queue); the right one then
  // comes back into a lock that has started.
  ASSERT_TRUE(world.transport().Deliver(1, world.LoginMessage("Bob", "wrong")));
  ASSERT_TRUE(world.transport().Deliver(2, world.LoginMessage("Bob", "secret")));
  EXPECT_TRUE(world.Settle());
  EXPECT_EQ(world.Take(1), Lines({kWrongLogin}));
  EXPECT_EQ(world.Take(2), Lines({kThrottledLogin}));
  EXPECT_FALSE(SlotPlaying(world.lobby(), 2));
}

// The sixth wrong password of a pair within a minute is answered without a hash, the correct one
// is refused the same way, and once a minute has passed since the last wrong one, it works.
TEST(ThrottledLogins, ALockedPairIsRefusedWithoutAHashForAMinute) {
  MemoryLobby world;
  testing::WriteAccountFile(world.dir(), "Bob", HashPassword("secret", 1000));
  ASSERT_TRUE(world.Start());
  HashPool& hashes = world.hashes();
  for (int i = 0; i < LoginThrottle::kPairLimit; ++i) {
    EXPECT_EQ(world.Login(1, "Bob", "wrong"), Lines({kWrongLogin}));
  }
  const std::string line =
      "Logins to account Bob from 127.0.0.1 are throttled for a minute after 5 failed passwords.";
  EXPECT_EQ(Count(world.FileText(kAdminLog), line), 1);
  EXPECT_EQ(Count(world.PaneText(Pane::Main), line), 1);
  const auto started = hashes.started();
  ASSERT_TRUE(world.Connect(3, kAddress));
  for (const char* password : {"wrong", "secret"}) {
    SCOPED_TRACE(password);
    world.clock().AdvanceMs(kFloodWindowMs);
    ASSERT_TRUE(world.transport().Deliver(3, world.LoginMessage("BOB", password)));
    world.RunUntilIdle();  // no waiting for the workers
    EXPECT_EQ(world.Take(3), Lines({kThrottledLogin}));
    EXPECT_FALSE(world.lobby().InputHeld(3));
  }
  EXPECT_EQ(hashes.started(), started);
  EXPECT_EQ(world.FileText(kAdminLog).find("secret"), std::string::npos);
  world.clock().AdvanceMs(kMinute);
  EXPECT_EQ(world.Login(3, "Bob", "secret"), Lines({kLoggedIn}));
}

// Twenty wrong passwords from one address over any accounts lock that address for logins; deletes
// keep their own count. Other addresses are not affected.
TEST(ThrottledLogins, AnAddressLocksForLoginsAfterTwentyFailures) {
  MemoryLobby world;
  for (int i = 0; i < 10; ++i) {
    testing::WriteAccountFile(world.dir(), "u" + std::to_string(i), HashPassword("pw", 1000));
  }
  ASSERT_TRUE(world.Start());
  ASSERT_TRUE(world.Connect(1, "10.0.0.1"));
  for (int i = 0; i < LoginThrottle::kAddressLimit; ++i) {
    EXPECT_EQ(world.Login(1, "u" + std::to_string(i % 10), "wrong"), Lines({kWrongLogin}));
  }
  EXPECT_NE(world.FileText(kAdminLog).find(
                "Logins from 10.0.0.1 are throttled for a minute after 20 failed passwords."),
            std::string::npos);
  EXPECT_EQ(world.Login(1, "Nobody", "pw"), Lines({kThrottledLogin}));
  world.SendCoded(1, "delimaccounted", "u9", "wrong");
  EXPECT_EQ(world.Take(1), Lines({kWrongDelete}));
  ASSERT_TRUE(world.Connect(2, "10.0.0.2"));
  EXPECT_EQ(world.Login(2, "u9", "pw"), Lines({kLoggedIn}));
}

// A refused connection that keeps trying gets one reply a second: the second reply waits, with
// the slot held, and what the connection sends meanwhile waits behind it.
TEST(ThrottledLogins, AConnectionThatKeepsTryingIsAnsweredOnceASecond) {
  MemoryLobby world;
  testing::WriteAccountFile(world.dir(), "Bob", HashPassword("secret", 1000));
  ASSERT_TRUE(world.Start());
  for (int i = 0; i < LoginThrottle::kPairLimit; ++i) {
    EXPECT_EQ(world.Login(1, "Bob", "wrong"), Lines({kWrongLogin}));
  }
  world.clock().AdvanceMs(kFloodWindowMs);
  ASSERT_TRUE(world.transport().Deliver(1, world.LoginMessage("Bob", "x")));
  world.RunUntilIdle();
  EXPECT_EQ(world.Take(1), Lines({kThrottledLogin}));
  ASSERT_TRUE(world.transport().Deliver(1, world.LoginMessage("Bob", "y")));
  ASSERT_TRUE(world.transport().Deliver(1, Framed({"logination", "a-b"})));
  world.RunUntilIdle();
  EXPECT_TRUE(world.lobby().InputHeld(1));
  EXPECT_TRUE(world.Take(1).empty());
  EXPECT_TRUE(world.Settle());  // the second's wait runs out
  EXPECT_EQ(world.Take(1), Lines({kThrottledLogin, "PLAINMSG|Account duping is not allowed!|3"}));

  // A connection that ends while its reply waits is freed at once; nothing is sent to it.
  world.clock().AdvanceMs(kFloodWindowMs);
  ASSERT_TRUE(world.transport().Deliver(1, world.LoginMessage("Bob", "z")));
  world.RunUntilIdle();
  ASSERT_TRUE(world.lobby().InputHeld(1));
  ASSERT_TRUE(world.transport().End(1));
  world.RunUntilIdle();
  EXPECT_TRUE(world.Closed(1));
  EXPECT_TRUE(world.Take(1).empty());
}

}  // namespace
}  // namespace parlowen::testing::memory
