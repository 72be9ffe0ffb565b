// Account files that fail closed: a file the server cannot read is never an account without a
// password or values, a session saves only the file it loaded, and what a player can make the
// server store is bounded. Over real loopback connections where the network matters, on the
// in-memory transport otherwise.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/connection.h"
#include "client/messages.h"
#include "core/ini.h"
#include "server/server.h"
#include "session/accounts.h"
#include "session/server_state.h"
#include "session/slots.h"
#include "store/account_sections.h"
#include "store/auth_codes.h"
#include "store/password_hash.h"
#include "support/descriptor_starvation.h"
#include "support/memory_lobby.h"
#include "support/running_server.h"

namespace parlowen::testing {
namespace {

using memory::MemoryLobby;

const std::string kBob =
    "[Account]\r\nName=Bob\r\nPassword=secret\r\nAccess=5\r\nPoints=77\r\nGuild=Knights\r\n";
const std::string kUnreadable =
    "Sorry, the server could not read that account, please try again later.";

std::size_t CountLines(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// The attack: while the server is out of descriptors, a login with an empty password to an
// existing account. It is refused as unreadable, the file stays as it was, and once descriptors
// are back the owner logs in with his password and keeps his Access and Points.
TEST(UnreadableAccount, ALoginWhileNoFileCanBeOpenedIsRefusedOverLoopback) {
  SKIP_WHERE_STARVATION_ENDS_THE_PROCESS();
  TempDir dir;
  dir.Write("accounts/Bob.ini", kBob);
  RunningServer server(dir);
  ASSERT_TRUE(server.Start().ok());
  std::string c1, c2, c3, number;
  ASSERT_TRUE(AuthCodes::ReadForClient(DataFolder(dir.path()), c1, c2, c3, number).ok());
  auto connected = client::Connection::Connect("127.0.0.1", server.port());
  ASSERT_TRUE(connected.Ok()) << connected.error;
  client::Connection c = std::move(connected.connection);
  auto login = [&](std::string_view password) {
    c.Send(client::LoginFields("Bob", password, "1", "0", "0", c1, c2, c3, number));
    return c.ReadMessage();
  };
  for (int i = 0; i < 500 && !server.Run([](Server& s) { return SlotConnected(s.lobby(), 1); });
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  ::testing::internal::CaptureStderr();
  std::vector<std::optional<wire::Message>> refused;
  {
    DescriptorStarvation starved;
    refused.push_back(login(""));
    refused.push_back(login("secret"));
  }
  const std::string errors = ::testing::internal::GetCapturedStderr();
  for (const auto& reply : refused) {
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->word, "PLAINMSG");
    EXPECT_EQ(reply->Field(0), kUnreadable);
    EXPECT_EQ(reply->Field(1), "3");
  }
  EXPECT_EQ(CountLines(errors, "Login refused: cannot read "), 2u) << errors;
  EXPECT_EQ(CountLines(errors, "Bob.ini: Too many open files\n"), 2u) << errors;
  EXPECT_EQ(errors.find("secret"), std::string::npos);
  EXPECT_EQ(dir.Read("accounts/Bob.ini"), kBob);
  EXPECT_FALSE(server.Run([](Server& s) { return SlotPlaying(s.lobby(), 1); }));

  auto reply = login("secret");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->word, "MAXINFO") << reply->Field(0);
  const auto [access, points] = server.Run([](Server& s) {
    return std::make_pair(s.state().Slot(1)->Access, s.state().Slot(1)->Points);
  });
  EXPECT_EQ(access, 5);
  EXPECT_EQ(points, 77);
  c.Close();
  for (int i = 0; i < 500 && server.Run([](Server& s) { return s.net().Connected(1); }); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const IniDocument saved = IniDocument::Load(dir / "accounts/Bob.ini");
  EXPECT_EQ(saved.Find("Account", "Access"), "5");
  EXPECT_EQ(saved.Find("Account", "Points"), "77");
  EXPECT_TRUE(VerifyPassword("secret", saved.Find("Account", "Password").value_or("")));
}

// The same for every request that reads an account file, and for a file over the size bound:
// login and delete get the unreadable reply with their numbers, the statistics request no reply,
// nothing changes, and each refusal is one line on standard error naming the file and the cause.
TEST(UnreadableAccount, LoginDeleteAndStatisticsRefuseAFileTheyCannotRead) {
  SKIP_WHERE_STARVATION_ENDS_THE_PROCESS();
  struct Case {
    std::string name;
    bool starve;
    std::string padding;  // appended to the file
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"no descriptor left", true, "", "Too many open files"},
      {"a file over 1 MiB", false, "[Padding]\r\nx=" + std::string(1 << 20, 'x') + "\r\n",
       "is larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryLobby world;
    world.dir().Write("accounts/Bob.ini", kBob + c.padding);
    ASSERT_TRUE(world.Start());
    world.Play(2, "Ann");
    ASSERT_TRUE(world.Connect(1));
    world.TakeAll();

    const std::string attack = world.LoginMessage("Bob", "");  // auth.ini is read now
    ::testing::internal::CaptureStderr();
    std::vector<std::string> login, del, stats;
    // Made before the descriptors run short: it reads auth.ini.
    const std::string delete_message = world.CodedMessage("delimaccounted", "Bob", "secret");
    {
      std::optional<DescriptorStarvation> starved;
      if (c.starve) starved.emplace();
      world.SendRaw(1, attack);
      login = world.Take(1);
      world.clock().AdvanceMs(kFloodWindowMs);
      world.SendRaw(1, delete_message);
      del = world.Take(1);
      world.Send(2, {"playerstatspacket", "Bob"});
      stats = world.Take(2);
    }
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(login, Lines({"PLAINMSG|" + kUnreadable + "|3"}));
    EXPECT_EQ(del, Lines({"PLAINMSG|" + kUnreadable + "|2"}));
    EXPECT_EQ(stats, Lines({}));
    EXPECT_FALSE(SlotPlaying(world.lobby(), 1));
    EXPECT_EQ(world.dir().Read("accounts/Bob.ini"), kBob + c.padding);
    EXPECT_EQ(world.FileText("logs/player.txt"), "");
    EXPECT_EQ(CountLines(errors, "\n"), 3u) << errors;
    EXPECT_EQ(CountLines(errors, "Bob.ini"), 3u) << errors;
    EXPECT_EQ(CountLines(errors, c.cause), 3u) << errors;
    for (const char* what : {"Login refused: ", "Delete refused: ", "Statistics not sent: "}) {
      EXPECT_EQ(CountLines(errors, what), 1u) << what << errors;
    }
    if (c.starve) {
      EXPECT_EQ(world.Login(1, "Bob", "secret"), Lines({"MAXINFO|Parlowen|16|3"}));
      EXPECT_EQ(world.state().Slot(1)->Access, 5);
      EXPECT_EQ(world.state().Slot(1)->Points, 77);
    }
  }
}

// A player in play whose account is deleted from a second connection and created anew by a third
// with another password: his save writes nothing, on either end of his session.
TEST(BoundAccountFile, ADeletedAccountIsNotWrittenBackOverOneMadeAnew) {
  struct Case {
    std::string name;
    bool close;  // "Close" saves him (SaveAllAccounts) rather than the end of his connection
  };
  for (const Case& c : {Case{"the connection ends", false}, Case{"Close", true}}) {
    SCOPED_TRACE(c.name);
    MemoryLobby world;
    world.dir().Write("accounts/Bob.ini", kBob);
    ASSERT_TRUE(world.Start());
    ASSERT_EQ(world.Login(1, "Bob", "secret"), Lines({"MAXINFO|Parlowen|16|3"}));
    world.state().Slot(1)->Points = 999;

    ASSERT_TRUE(world.Connect(2));
    world.SendCoded(2, "delimaccounted", "Bob", "secret");
    EXPECT_EQ(world.Take(2), Lines({"PLAINMSG|Your account has been deleted.|2"}));
    ASSERT_TRUE(world.Connect(3));
    world.SendCoded(3, "newfaccountied", "Bob", "new pw");
    EXPECT_EQ(world.Take(3), Lines({"PLAINMSG|Your account has been created!|1"}));
    const std::string created = world.dir().Read("accounts/Bob.ini");

    ::testing::internal::CaptureStderr();
    if (c.close) {
      SaveAllAccounts(world.lobby());
    } else {
      ASSERT_TRUE(world.transport().End(1));
      world.RunUntilIdle();
      EXPECT_TRUE(world.Closed(1));
    }
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.find("The account of Bob was not saved: "), 0u) << errors;
    EXPECT_EQ(CountLines(errors, "\n"), 1u) << errors;
    EXPECT_EQ(world.dir().Read("accounts/Bob.ini"), created);
    if (c.close) continue;

    EXPECT_EQ(world.Login(4, "Bob", "secret"), Lines({"PLAINMSG|Incorrect password.|3"}));
    EXPECT_EQ(world.Login(4, "Bob", "new pw"), Lines({"MAXINFO|Parlowen|16|3"}));
    EXPECT_EQ(world.state().Slot(4)->Points, 0);
    EXPECT_EQ(world.state().Slot(4)->Access, 0);
    const IniDocument file = IniDocument::Load(world.dir() / "accounts/Bob.ini");
    EXPECT_EQ(file.Find("Account", "Points"), std::nullopt);
    EXPECT_EQ(file.Find("Account", "Guild"), std::nullopt);
    EXPECT_TRUE(VerifyPassword("new pw", file.Find("Account", "Password").value_or("")));
  }
}

// DESIGN decision 16: a friend name is at most an account name (the rule, not blank, at most 20
// characters after trimming), and a list holds at most 1000 of them.
TEST(BoundedFriends, NamesThatCannotBeAccountsAreNotStoredAndTheListEndsAt1000) {
  MemoryLobby world;
  std::string friends = "[Friends]\r\nFriendCount=999\r\n";
  for (int i = 1; i <= 999; ++i) friends += std::to_string(i) + "=f" + std::to_string(i) + "\r\n";
  world.dir().Write("accounts/Ann.ini", "[Account]\r\nName=Ann\r\nPassword=pw\r\n" + friends);
  ASSERT_TRUE(world.Start());
  world.Play(1, "Ann");
  const std::string before = world.dir().Read("accounts/Ann.ini");
  for (const std::string& name :
       {std::string(60000, 'a'), std::string(21, 'b'), std::string("   "), std::string(),
        std::string("x-y"), std::string(30, ' ') + "Cid" + std::string(30, 'd')}) {
    SCOPED_TRACE(name.substr(0, 40));
    world.Send(1, {"friendsrcool", name});
    EXPECT_EQ(world.Take(1), Lines({}));
    EXPECT_FALSE(world.Closed(1));
    EXPECT_EQ(world.dir().Read("accounts/Ann.ini"), before);
  }
  auto stored = [&](std::string_view key) {
    return ReadIniShort(world.dir() / "accounts/Ann.ini", "Friends", key);
  };
  // The 1000th friend: 20 characters once trimmed, stored trimmed.
  const std::string twenty = "Twenty Characters 20";
  world.Send(1, {"friendsrcool", "  " + twenty + "  "});
  EXPECT_EQ(world.Take(1), Lines({}));
  EXPECT_EQ(stored("FriendCount"), "1000");
  EXPECT_NE(world.dir().Read("accounts/Ann.ini").find("\r\n1000=" + twenty + "\r\n"),
            std::string::npos);
  // The 1001st.
  world.Send(1, {"friendsrcool", "Dan"});
  EXPECT_EQ(world.Take(1), Lines({"PLAYERMSG|Your friend list is full.|15"}));
  EXPECT_FALSE(world.Closed(1));
  EXPECT_EQ(stored("FriendCount"), "1000");
  EXPECT_EQ(stored("1001"), "");
}

// A friend added to a file that replaced the one the player loaded goes nowhere.
TEST(BoundedFriends, AFriendIsNotAddedToAFileThatReplacedThePlayers) {
  MemoryLobby world;
  ASSERT_TRUE(world.Start());
  world.Play(1, "Ann");
  world.dir().Write("accounts/Ann.new", "[Account]\r\nName=Ann\r\nPassword=other\r\n");
  std::filesystem::rename(world.dir() / "accounts/Ann.new", world.dir() / "accounts/Ann.ini");
  ::testing::internal::CaptureStderr();
  world.Send(1, {"friendsrcool", "Bob"});
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(world.Take(1), Lines({}));
  EXPECT_EQ(world.dir().Read("accounts/Ann.ini"), "[Account]\r\nName=Ann\r\nPassword=other\r\n");
  EXPECT_NE(errors.find("Friend not added: "), std::string::npos) << errors;
  EXPECT_NE(errors.find("Ann.ini has been replaced"), std::string::npos) << errors;
}

}  // namespace
}  // namespace parlowen::testing
