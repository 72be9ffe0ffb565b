// Throttled password guessing: the counting class over a fake clock, then logins and deletes on the
// in-memory lobby (the loopback side is in login_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "session/lobby.h"
#include "session/login_throttle.h"
#include "session/slots.h"
#include "store/account_store.h"
#include "store/hash_pool.h"
#include "store/password_hash.h"
#include "support/memory_lobby.h"
#include "support/running_server.h"

namespace parlowen::testing::memory {
namespace {

constexpr std::int64_t kMinute = LoginThrottle::kWindowMs;

TEST(LoginThrottle, AnAccountIsThrottledAfterFiveFailuresWithinAMinuteUntilAMinuteAfterTheLast) {
  FakeClock clock;
  LoginThrottle throttle;
  auto fail = [&](std::string_view account, std::string_view address) {
    return throttle.RecordFailure(account, address, clock.NowMs());
  };
  // Four failures spread over more than a minute never add up to five within one.
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(fail("Bob", "10.0.0." + std::to_string(i)).account);
    clock.AdvanceMs(15000);
  }
  EXPECT_FALSE(fail("bob", "10.0.0.9").account);  // the first of these is a minute old now
  EXPECT_FALSE(throttle.Throttled("Bob", "10.0.0.9", clock.NowMs()));
  clock.AdvanceMs(1000);
  // Five within a minute, from any addresses, in any letter case: throttled once.
  const LoginThrottle::Started started = fail(" BOB ", "10.0.0.8");
  EXPECT_TRUE(started.account);
  EXPECT_FALSE(started.address);
  EXPECT_TRUE(throttle.Throttled("bob", "192.168.1.1", clock.NowMs()));
  EXPECT_FALSE(throttle.Throttled("Ann", "10.0.0.8", clock.NowMs()));
  clock.AdvanceMs(kMinute - 1);
  EXPECT_TRUE(throttle.Throttled("Bob", "192.168.1.1", clock.NowMs()));
  clock.AdvanceMs(1);
  EXPECT_FALSE(throttle.Throttled("Bob", "192.168.1.1", clock.NowMs()));
}

TEST(LoginThrottle, AnAddressIsThrottledAfterTwentyFailuresOverAnyAccounts) {
  FakeClock clock;
  LoginThrottle throttle;
  for (int i = 1; i < LoginThrottle::kAddressLimit; ++i) {
    EXPECT_FALSE(
        throttle.RecordFailure("acct" + std::to_string(i), "10.0.0.1", clock.NowMs()).address);
    clock.AdvanceMs(100);
  }
  EXPECT_FALSE(throttle.Throttled("someone", "10.0.0.1", clock.NowMs()));
  EXPECT_TRUE(throttle.RecordFailure("last", "10.0.0.1", clock.NowMs()).address);
  EXPECT_TRUE(throttle.Throttled("someone", "10.0.0.1", clock.NowMs()));
  EXPECT_FALSE(throttle.Throttled("someone", "10.0.0.2", clock.NowMs()));
  // Records that have run out are forgotten and start again from nothing.
  clock.AdvanceMs(3 * kMinute);
  EXPECT_FALSE(throttle.Throttled("someone", "10.0.0.1", clock.NowMs()));
  EXPECT_FALSE(throttle.RecordFailure("acct1", "10.0.0.1", clock.NowMs()).address);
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
const std::string kWrongLogin = "PLAINMSG|Incorrect password.|3";

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The sixth wrong password within a minute is answered without a hash (the answer is there before
// any worker could have run), the correct one is refused the same way, and once a minute has
// passed since the last wrong one, the correct password works.
TEST(ThrottledLogins, TheSixthWrongPasswordAndThenTheRightOneAreRefusedWithoutAHash) {
  MemoryLobby world;
  testing::WriteAccountFile(world.dir(), "Bob", HashPassword("secret", 1000));
  ASSERT_TRUE(world.Start());
  HashPool& hashes = world.accounts().hashes();
  for (int i = 0; i < LoginThrottle::kAccountLimit; ++i) {
    // From two addresses: the account's count does not care.
    const int slot = 1 + i % 2;
    if (!SlotConnected(world.lobby(), slot)) {
      ASSERT_TRUE(world.Connect(slot, i % 2 ? "10.0.0.2" : "10.0.0.1"));
    }
    EXPECT_EQ(world.Login(slot, "Bob", "wrong"), Lines({kWrongLogin}));
  }
  const std::string line =
      "Logins to account Bob are throttled for a minute after 5 failed passwords.";
  EXPECT_EQ(Count(world.FileText(kAdminLog), line), 1);
  EXPECT_EQ(Count(world.PaneText(Pane::Main), line), 1);
  const auto started = hashes.started();

  ASSERT_TRUE(world.Connect(3, "10.0.0.3"));
  for (const char* password : {"wrong", "secret"}) {
    SCOPED_TRACE(password);
    world.clock().AdvanceMs(kFloodWindowMs);
    ASSERT_TRUE(world.transport().Deliver(3, world.LoginMessage("BOB", password)));
    world.RunUntilIdle();  // no waiting for the workers
    EXPECT_EQ(world.Take(3), Lines({kThrottledLogin}));
    EXPECT_FALSE(world.lobby().Input(3)->held());
  }
  EXPECT_EQ(hashes.started(), started);
  EXPECT_EQ(Count(world.FileText(kAdminLog), line), 1);  // one line per throttle
  EXPECT_EQ(world.FileText(kAdminLog).find("secret"), std::string::npos);
  EXPECT_EQ(world.FileText(kAdminLog).find("wrong"), std::string::npos);

  // Just short of a minute after the fifth wrong password: the two tries above and the Login
  // below each move the clock by the flood window.
  world.clock().AdvanceMs(kMinute - 3 * kFloodWindowMs - 1);
  EXPECT_EQ(world.Login(3, "Bob", "secret"), Lines({kThrottledLogin}));
  world.clock().AdvanceMs(kMinute);
  EXPECT_EQ(world.Login(3, "Bob", "secret"), Lines({"MAXINFO|Parlowen|16|3"}));
}

// A check already on its way when the account is throttled is refused like the others, even with
// the right password.
TEST(ThrottledLogins, ACheckUnderWayWhenTheThrottleStartsIsRefused) {
  MemoryLobby world;
  testing::WriteAccountFile(world.dir(), "Bob", HashPassword("secret", 1000));
  ASSERT_TRUE(world.Start());
  for (int i = 0; i < LoginThrottle::kAccountLimit - 1; ++i) {
    EXPECT_EQ(world.Login(1, "Bob", "wrong"), Lines({kWrongLogin}));
  }
  ASSERT_TRUE(world.Connect(2, "10.0.0.2"));
  world.clock().AdvanceMs(kFloodWindowMs);
  // The fifth wrong password is checked first (it was first in the queue); the right one then
  // comes back into a throttle that has started.
  ASSERT_TRUE(world.transport().Deliver(1, world.LoginMessage("Bob", "wrong")));
  ASSERT_TRUE(world.transport().Deliver(2, world.LoginMessage("Bob", "secret")));
  EXPECT_TRUE(world.Settle());
  EXPECT_EQ(world.Take(1), Lines({kWrongLogin}));
  EXPECT_EQ(world.Take(2), Lines({kThrottledLogin}));
  EXPECT_FALSE(SlotPlaying(world.lobby(), 2));
}

// Twenty wrong passwords from one address over any accounts throttle that address, also for
// deletes (answered with the delete's number); other addresses are not affected.
TEST(ThrottledLogins, AnAddressAndDeletesAreThrottledToo) {
  MemoryLobby world;
  for (int i = 0; i < 10; ++i) {
    testing::WriteAccountFile(world.dir(), "u" + std::to_string(i), HashPassword("pw", 1000));
  }
  ASSERT_TRUE(world.Start());
  ASSERT_TRUE(world.Connect(1, "10.0.0.1"));
  for (int i = 0; i < LoginThrottle::kAddressLimit; ++i) {
    const std::string name = "u" + std::to_string(i % 10);
    if (i % 2) {
      world.Send(1, {"delimaccounted", name, "wrong"});
      EXPECT_EQ(world.Take(1), Lines({"PLAINMSG|Incorrect password.|2"}));
    } else {
      EXPECT_EQ(world.Login(1, name, "wrong"), Lines({kWrongLogin}));
    }
  }
  EXPECT_NE(world.FileText(kAdminLog).find(
                "Logins from 10.0.0.1 are throttled for a minute after 20 failed passwords."),
            std::string::npos);
  world.Send(1, {"delimaccounted", "u9", "pw"});
  EXPECT_EQ(world.Take(1), Lines({"PLAINMSG|Too many failed logins, please wait a minute.|2"}));
  world.Send(1, {"delimaccounted", "Nobody", "pw"});
  EXPECT_EQ(world.Take(1), Lines({"PLAINMSG|Too many failed logins, please wait a minute.|2"}));
  EXPECT_EQ(world.Login(1, "u9", "pw"), Lines({kThrottledLogin}));
  EXPECT_TRUE(world.dir().Exists("accounts/u9.ini"));
  ASSERT_TRUE(world.Connect(2, "10.0.0.2"));
  EXPECT_EQ(world.Login(2, "u9", "pw"), Lines({"MAXINFO|Parlowen|16|3"}));
}

// A throttled connection that keeps trying gets one reply a second: the second reply waits, with
// the slot held, and what the connection sends meanwhile waits behind it.
TEST(ThrottledLogins, AConnectionThatKeepsTryingIsAnsweredOnceASecond) {
  MemoryLobby world;
  testing::WriteAccountFile(world.dir(), "Bob", HashPassword("secret", 1000));
  ASSERT_TRUE(world.Start());
  for (int i = 0; i < LoginThrottle::kAccountLimit; ++i) {
    EXPECT_EQ(world.Login(1, "Bob", "wrong"), Lines({kWrongLogin}));
  }
  world.clock().AdvanceMs(kFloodWindowMs);
  ASSERT_TRUE(world.transport().Deliver(1, world.LoginMessage("Bob", "x")));
  world.RunUntilIdle();
  EXPECT_EQ(world.Take(1), Lines({kThrottledLogin}));
  ASSERT_TRUE(world.transport().Deliver(1, world.LoginMessage("Bob", "y")));
  ASSERT_TRUE(world.transport().Deliver(1, Framed({"newfaccountied", "a-b", "x"})));
  world.RunUntilIdle();
  EXPECT_TRUE(world.lobby().Input(1)->held());
  EXPECT_TRUE(world.Take(1).empty());
  EXPECT_TRUE(world.Settle());  // the second's wait runs out
  EXPECT_EQ(world.Take(1),
            Lines({kThrottledLogin,
                   "PLAINMSG|Invalid name, only letters, numbers, spaces, and _ allowed in "
                   "names.|1"}));

  // A connection that ends while its reply waits is freed at once; nothing is sent to it.
  world.clock().AdvanceMs(kFloodWindowMs);
  ASSERT_TRUE(world.transport().Deliver(1, world.LoginMessage("Bob", "z")));
  world.RunUntilIdle();
  ASSERT_TRUE(world.lobby().Input(1)->held());
  ASSERT_TRUE(world.transport().End(1));
  world.RunUntilIdle();
  EXPECT_TRUE(world.Closed(1));
  EXPECT_TRUE(world.Take(1).empty());
}

}  // namespace
}  // namespace parlowen::testing::memory
