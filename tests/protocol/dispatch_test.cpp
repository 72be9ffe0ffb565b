// Which words reach a handler before and after login.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/connection.h"
#include "client/messages.h"
#include "server/server.h"
#include "session/slots.h"
#include "store/auth_codes.h"
#include "support/running_server.h"
#include "support/temp_dir.h"
#include "wire/frame.h"

namespace parlowen {
namespace {

using client::Connection;

// Gives each test its own temporary data folder, seven accounts that share one password, and a
// running server reached over loopback.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"Bob", "P1", "P2", "P3", "P4", "P5", "P6"}) {
      testing::WriteAccountFile(dir_, name, "pw");
    }
    server_ = std::make_unique<testing::RunningServer>(dir_);
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on without a
    // server.
    ASSERT_TRUE(server_->Start().ok());
  }

  // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns void; after a
  // failed connect the test still runs on.
  Connection Connect() {
    auto result = Connection::Connect("127.0.0.1", server_->port());
    EXPECT_TRUE(result.Ok()) << result.error;
    return std::move(result.connection);
  }

  // Consumes the first reply, so later reads start after MAXINFO; a refusal or no reply at all
  // gives false.
  bool LogIn(Connection& c, std::string_view name) {
    c.SendRaw(server_->LoginMessage(name, "pw"));
    auto reply = c.ReadMessage();
    return reply && reply->word == "MAXINFO";
  }

  testing::TempDir dir_;
  // Declared after dir_ and so destroyed before it: the server is gone before its folder object
  // is.
  std::unique_ptr<testing::RunningServer> server_;
};

TEST_F(DispatchTest, WordsMatchInAnyLetterCase) {
  Connection c = Connect();
  c.SendRaw(server_->CodedMessage("NewFAccountied", "a-b", "x"));
  auto created = c.ReadMessage();
  ASSERT_TRUE(created);
  // The second field tells the two account words apart: 1 answers newfaccountied, 2 answers
  // delimaccounted.
  EXPECT_EQ(created->Field(1), "1");
  c = Connect();  // a request with the codes is long: one a second, not to flood
  c.SendRaw(server_->CodedMessage("DELIMACCOUNTED", "Nobody", "x"));
  auto deleted = c.ReadMessage();
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->Field(1), "2");

  std::string login = server_->LoginMessage("Bob", "pw");
  // "logination" is ten characters long, so only the word changes and the fields behind it stay as
  // they were.
  login.replace(0, 10, "LoGiNaTiOn");
  c = Connect();
  c.SendRaw(login);
  auto maxinfo = c.ReadMessage();
  ASSERT_TRUE(maxinfo);
  EXPECT_EQ(maxinfo->word, "MAXINFO");

  c.Send({"PlayerMsg", "Nobody", "hello"});
  auto reply = c.ReadMessage();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->word, "PLAYERMSG");
  EXPECT_EQ(reply->Field(0), "Player is not online.");
}

TEST_F(DispatchTest, OtherWordsBeforeLoginAreIgnored) {
  Connection c = Connect();
  // One write: words that a slot not in play may not use, then one that answers.
  c.SendRaw(wire::Frame({"saymsg", "hi"}) + wire::Frame({"playermsg", "Bob", "hi"}) +
            wire::Frame({"bogus"}) + wire::Frame({"", "x"}) + wire::Frame({"banlist"}) +
            server_->CodedMessage("newfaccountied", "a-b", "x"));
  // The first reply read must belong to the last word sent; an answer to any of the five before it
  // would arrive here instead.
  auto reply = c.ReadMessage();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->word, "PLAINMSG");
  EXPECT_EQ(reply->Field(0),
            "Invalid name, only letters, numbers, spaces, and _ allowed in names.");
  EXPECT_TRUE(server_->Run(
      [](Server& s) { return SlotConnected(s.lobby(), 1) && !SlotPlaying(s.lobby(), 1); }));
}

TEST_F(DispatchTest, APlayingSlotIsKickedForAWordOutsideTheInPlayTable) {
  const std::vector<std::string> messages = {
      wire::Frame({"logination"}),
      server_->LoginMessage("Bob", "pw"),
      wire::Frame({"newfaccountied", "Someone", "x"}),
      wire::Frame({"delimaccounted", "Bob", "pw"}),
      wire::Frame({"", "x"}),
      wire::Frame({"bogus"}),
  };
  for (std::size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(i);
    // Every message ends its connection, so each gets a fresh login: i = 0 plays as P1, i = 5 as
    // P6.
    const std::string name = "P" + std::to_string(i + 1);
    Connection c = Connect();
    ASSERT_TRUE(LogIn(c, name));
    c.SendRaw(messages[i]);
    auto booted = c.ReadUntil("GLOBALMSG");
    ASSERT_TRUE(booted);
    EXPECT_EQ(booted->Field(0), name + " has been booted for ()");
    auto alert = c.ReadUntil("ALERTMSG");
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->Field(0), "You have lost your connection with Parlowen.");
    EXPECT_TRUE(c.WaitClosed());
  }
  // P4 sent delimaccounted with Bob's correct password; the file is still there, so the kick came
  // instead of the deletion.
  EXPECT_TRUE(dir_.Exists("accounts/Bob.ini"));
}

}  // namespace
}  // namespace parlowen
