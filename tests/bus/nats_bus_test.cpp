/*
 * Runs the message bus against a NATS server that the fixture starts anew for each of its tests,
 * and checks the subject rule without one. The tests expect handlers to run on the shared
 * io_context, so the lists they fill stay empty until RunUntil turns it. The usual order is
 * connect, subscribe, flush so that the server knows the subscription, act, then turn the loop
 * until the lists show the result.
 */
#include "bus/nats_bus.h"

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <functional>
#include <string>
#include <vector>

#include "support/throwaway_nats.h"

namespace parlowen::testing {
namespace {

TEST(BusSubject, OnlyPlainTokensAndWhereAllowedWildcards) {
  struct Case {
    const char* subject;
    bool plain;
    bool with_wildcards;
  } cases[] = {
      {"chat.global", true, true},
      {"lobby.east-1.kick", true, true},
      {"chat.*", false, true},
      {"chat.>", false, true},
      {"chat.>.x", false, false},
      {"chat.a*", false, false},
      {"", false, false},
      {"chat..global", false, false},
      {".chat", false, false},
      {"chat.", false, false},
      {"chat global", false, false},
      {"chat\r\nPUB x 1", false, false},
      {"chat.\xe9", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidSubject(c.subject), c.plain) << c.subject;
    EXPECT_EQ(IsValidSubject(c.subject, true), c.with_wildcards) << c.subject;
  }
  // 256 letters make one plain token, so the length alone can be the reason for the refusal.
  EXPECT_FALSE(IsValidSubject(std::string(256, 'a')));
}

// A server, a bus connected to it, and the server thread run until something has happened.
class BusTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(nats_.ok()) << nats_.error(); }

  // The callbacks capture the fixture, which outlives the buses because those are locals of the
  // test bodies. The 50 ms wait keeps the reconnect test short.
  Status Connect(NatsBus& bus) {
    BusOptions options;
    options.reconnect_wait = std::chrono::milliseconds(50);
    options.lost = [this] { events_.push_back("lost"); };
    options.back = [this] { events_.push_back("back"); };
    return bus.Connect(nats_.Url(), options);
  }
  // Looks at done between turns, for at most 1200 turns of 50 ms, or 60 s. A failed ASSERT_TRUE
  // leaves just this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE; otherwise they
  // would go on to index lists that may still be empty.
  void RunUntil(const std::function<bool()>& done) {
    // Kept busy, so that a turn waits for work rather than returning at once.
    auto busy = asio::make_work_guard(io_);
    for (int turn = 0; turn < 1200 && !done(); ++turn) {
      // An earlier run can leave the context stopped, and a stopped one returns at once without
      // running a handler.
      io_.restart();
      io_.run_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(done());
  }

  ThrowawayNats nats_;
  asio::io_context io_;
  std::vector<std::string> events_;
  std::vector<std::pair<std::string, std::string>> received_;
};

TEST_F(BusTest, PublishedMessagesArriveInOrderWithTheirBytes) {
  NatsBus a(io_), b(io_);
  ASSERT_TRUE(Connect(a).ok());
  ASSERT_TRUE(Connect(b).ok());
  ASSERT_TRUE(b.Subscribe("chat.*", [this](std::string subject, std::string payload) {
                 received_.emplace_back(std::move(subject), std::move(payload));
               }).ok());
  // Nothing orders a's publish after b's subscribe, as they use two connections, and NATS drops a
  // message that has no subscriber. The round trip puts the subscription first.
  ASSERT_TRUE(b.Flush(std::chrono::seconds(5)).ok());
  // The length is given because of the zero byte: built from the pointer alone, the string would
  // end after "one".
  const std::string bytes("one\0two\xed\r\n", 10);
  ASSERT_TRUE(a.Publish("chat.global", bytes).ok());
  ASSERT_TRUE(a.Publish("chat.admin", "second").ok());
  ASSERT_TRUE(a.Publish("other", "not for b").ok());
  ASSERT_NO_FATAL_FAILURE(RunUntil([&] { return received_.size() >= 2; }));
  EXPECT_EQ(received_[0], (std::pair<std::string, std::string>{"chat.global", bytes}));
  EXPECT_EQ(received_[1], (std::pair<std::string, std::string>{"chat.admin", "second"}));
  EXPECT_EQ(a.Publish("chat global", "x").code(), StatusCode::kInvalid);
  EXPECT_EQ(a.Publish("chat.*", "x").code(), StatusCode::kInvalid);
}

TEST_F(BusTest, AServerAwayAndBackIsToldAndDeliveryResumes) {
  NatsBus bus(io_);
  ASSERT_TRUE(Connect(bus).ok());
  ASSERT_TRUE(bus.Subscribe("chat.global",
                            [this](std::string, std::string payload) {
                              received_.emplace_back("", std::move(payload));
                            })
                  .ok());
  ASSERT_TRUE(bus.Flush(std::chrono::seconds(5)).ok());

  ASSERT_TRUE(nats_.Stop());
  ASSERT_NO_FATAL_FAILURE(RunUntil([&] { return !events_.empty(); }));
  EXPECT_EQ(events_, std::vector<std::string>{"lost"});
  // Kept while away, sent once back.
  EXPECT_TRUE(bus.Publish("chat.global", "while away").ok());

  ASSERT_TRUE(nats_.Start()) << nats_.error();
  ASSERT_NO_FATAL_FAILURE(RunUntil([&] { return events_.size() >= 2; }));
  EXPECT_EQ(events_, (std::vector<std::string>{"lost", "back"}));
  ASSERT_TRUE(bus.Publish("chat.global", "after").ok());
  ASSERT_NO_FATAL_FAILURE(
      RunUntil([&] { return !received_.empty() && received_.back().second == "after"; }));
  // Nobody subscribed again, so this also shows that the subscription outlived the lost
  // connection.
  EXPECT_EQ(received_.front().second, "while away");
}

TEST_F(BusTest, ConnectRefusesOtherFormsAndAnswersUnavailableWithoutAServer) {
  for (const char* url :
       {"127.0.0.1:4222", "http://127.0.0.1:4222", "nats://user:pw@127.0.0.1:1", "nats://"}) {
    NatsBus bus(io_);
    EXPECT_EQ(bus.Connect(url).code(), StatusCode::kInvalid) << url;
  }
  ASSERT_TRUE(nats_.Stop());
  NatsBus bus(io_);
  EXPECT_EQ(bus.Connect(nats_.Url()).code(), StatusCode::kUnavailable);
  // A bus that never connected refuses a publish, whereas one that lost its server keeps it for
  // later.
  EXPECT_EQ(bus.Publish("chat.global", "x").code(), StatusCode::kUnavailable);
}

TEST_F(BusTest, NoHandlerRunsOnceTheBusIsGone) {
  auto bus = std::make_unique<NatsBus>(io_);
  ASSERT_TRUE(Connect(*bus).ok());
  ASSERT_TRUE(bus->Subscribe("chat.global",
                             [this](std::string, std::string payload) {
                               received_.emplace_back("", std::move(payload));
                             })
                  .ok());
  ASSERT_TRUE(bus->Flush(std::chrono::seconds(5)).ok());
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(bus->Publish("chat.global", "x").ok());
  // The answer to this flush follows the 100 messages on the same connection, so they are back
  // while io_ has not run yet and their handlers are still due when the bus goes.
  ASSERT_TRUE(bus->Flush(std::chrono::seconds(5)).ok());
  bus.reset();
  io_.restart();
  io_.run_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(received_.empty());
}

}  // namespace
}  // namespace parlowen::testing
