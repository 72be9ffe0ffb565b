// "newfaccountied" and "delimaccounted" over real loopback connections.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "client/connection.h"
#include "core/ini.h"
#include "server/server.h"
#include "store/password_hash.h"
#include "support/running_server.h"
#include "support/temp_dir.h"
#include "wire/frame.h"

namespace parlowen {
namespace {

using client::Connection;

// These texts are compared whole, so a change of one character in a reply fails here. The two
// requests use them differently: a bad or blank name gets this one when an account is made, and
// kNoSuchAccount when one is deleted.
constexpr std::string_view kInvalidName =
    "Invalid name, only letters, numbers, spaces, and _ allowed in names.";
constexpr std::string_view kTaken = "Sorry, that account name is already taken!";
constexpr std::string_view kCreated = "Your account has been created!";
constexpr std::string_view kNoSuchAccount = "That account name does not exist.";
constexpr std::string_view kWrongPassword = "Incorrect password.";
constexpr std::string_view kDeleted = "Your account has been deleted.";

class AccountTest : public ::testing::Test {
 protected:
  void StartServer(ServerOptions options = {}) {
    server_ = std::make_unique<testing::RunningServer>(dir_, options);
    ASSERT_TRUE(server_->Start().ok());
  }

  Connection Connect() {
    auto result = Connection::Connect("127.0.0.1", server_->port());
    EXPECT_TRUE(result.Ok()) << result.error;
    return std::move(result.connection);
  }

  // The player log, with every line handed to the store writer so far in it.
  std::string PlayerLog() const {
    // Flush comes first, since a line still waiting would let a check that something was not
    // logged pass too early. A log that does not exist reads as empty text.
    if (server_) server_->Flush();
    return dir_.Exists("logs/player.txt") ? dir_.Read("logs/player.txt") : "";
  }
  std::string MainPane() {
    return server_->Run([](Server& s) { return s.panes().Text(Pane::Main); });
  }

  testing::TempDir dir_;
  // Declared after dir_ and so destroyed before it: the server is gone before its folder is.
  std::unique_ptr<testing::RunningServer> server_;
};

// Reads one reply and checks that it is the PLAINMSG with this text and number.
void ExpectPlain(Connection& c, std::string_view text, std::string_view number) {
  auto reply = c.ReadMessage();
  ASSERT_TRUE(reply) << "no reply; expected \"" << text << "\"";
  EXPECT_EQ(reply->word, "PLAINMSG");
  EXPECT_EQ(reply->Field(0), text);
  EXPECT_EQ(reply->Field(1), number);
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(AccountTest, RefusalsComeInTheOrderOfTheChecksAndStoreNothing) {
  testing::WriteAccountFile(dir_, "Bob", "secret");
  StartServer();
  struct Case {
    std::vector<std::string> fields;
    std::string_view reply, number;
  };
  const std::vector<Case> cases = {
      {{"newfaccountied", "a-b", "x"}, kInvalidName, "1"},
      {{"newfaccountied", "Bob.", "x"}, kInvalidName, "1"},
      {{"newfaccountied", "Bob,x", "x"}, kInvalidName, "1"},
      {{"newfaccountied"}, kInvalidName, "1"},  // missing fields read as empty: a blank name
      {{"newfaccountied", "   ", "x"}, kInvalidName, "1"},
      {{"newfaccountied", "abcdefghij_klmnopqrst", "x"}, kInvalidName, "1"},  // 21 characters
      {{"newfaccountied", "Bob", "x"}, kTaken, "1"},
      {{"newfaccountied", "  bOB ", "x"}, kTaken, "1"},
      {{"delimaccounted", "..\\Bob", "secret"}, kNoSuchAccount, "2"},
      {{"delimaccounted", "B*", "secret"}, kNoSuchAccount, "2"},
      {{"delimaccounted", "Bo?", "secret"}, kNoSuchAccount, "2"},
      {{"delimaccounted"}, kNoSuchAccount, "2"},
      {{"delimaccounted", "Nobody", "secret"}, kNoSuchAccount, "2"},
      {{"delimaccounted", "Bob", "secrets"}, kWrongPassword, "2"},
      {{"delimaccounted", "Bob"}, kWrongPassword, "2"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.fields[0] + " " + (test.fields.size() > 1 ? test.fields[1] : "(none)"));
    // A connection each: a request with the codes is long, and a few of them a second would flood.
    Connection c = Connect();
    auto field = [&test](std::size_t i) { return i < test.fields.size() ? test.fields[i] : ""; };
    c.SendRaw(server_->CodedMessage(field(0), field(1), field(2)));
    ExpectPlain(c, test.reply, test.number);
  }
  EXPECT_TRUE(dir_.Exists("accounts/Bob.ini"));
  EXPECT_EQ(PlayerLog().find("Account"), std::string::npos);
  EXPECT_EQ(MainPane().find("has been created"), std::string::npos);
}

// Without the codes, a create or a delete is the alert of a login without them, and the
// connection closes before any name, password or file is looked at.
TEST_F(AccountTest, CreateAndDeleteWithoutTheCodesAreRefusedAsALoginIs) {
  testing::WriteAccountFile(dir_, "Bob", "secret");
  StartServer();
  for (const std::vector<std::string>& fields :
       {std::vector<std::string>{"newfaccountied", "Fresh", "pw"},
        std::vector<std::string>{"delimaccounted", "Bob", "secret"},
        std::vector<std::string>{"delimaccounted", "Bob", "secret", "1", "0", "0", "a", "b", "c",
                                 "1"}}) {
    SCOPED_TRACE(fields[0]);
    Connection c = Connect();
    c.Send(fields);
    auto reply = c.ReadMessage();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->word, "ALERTMSG");
    EXPECT_EQ(reply->Field(0), "Script Kiddy Alert!");
    EXPECT_TRUE(c.WaitClosed());
  }
  EXPECT_FALSE(dir_.Exists("accounts/Fresh.ini"));
  EXPECT_TRUE(dir_.Exists("accounts/Bob.ini"));
}

// Creates cost a hash and a file each: an address that makes more than a few a minute is refused
// (before the name is looked up); another address is not.
TEST_F(AccountTest, CreatesAreThrottledPerAddress) {
  StartServer();
  for (int i = 0; i < 5; ++i) {
    Connection c = Connect();
    c.SendRaw(server_->CodedMessage("newfaccountied", "Made" + std::to_string(i), "pw"));
    ExpectPlain(c, kCreated, "1");
  }
  for (const char* name : {"Made9", "Made0"}) {
    Connection c = Connect();
    c.SendRaw(server_->CodedMessage("newfaccountied", name, "pw"));
    ExpectPlain(c, "Too many accounts created from your address, please wait a minute.", "1");
  }
  EXPECT_FALSE(dir_.Exists("accounts/Made9.ini"));
  EXPECT_NE(MainPane().find("Account creation from 127.0.0.1 is throttled for a minute after 5 "
                            "accounts."),
            std::string::npos);
  auto other = Connection::ConnectFrom("127.0.0.2", "127.0.0.1", server_->port());
  ASSERT_TRUE(other.Ok()) << other.error;
  other.connection.SendRaw(server_->CodedMessage("newfaccountied", "Made9", "pw"));
  ExpectPlain(other.connection, kCreated, "1");
}

TEST_F(AccountTest, CreateWritesTheAccountFileBeforeItReportsSuccess) {
  StartServer();
  Connection c = Connect();
  c.SendRaw(server_->CodedMessage("newfaccountied", "  New_Player 1 ", "Secret"));
  ExpectPlain(c, kCreated, "1");

  // The file is on disk when the reply arrives, under the trimmed name.
  ASSERT_TRUE(dir_.Exists("accounts/New_Player 1.ini"));
  const IniDocument file = IniDocument::Load(dir_ / "accounts/New_Player 1.ini");
  EXPECT_EQ(file.Find("Account", "Name").value_or(""), "New_Player 1");
  const std::string stored = file.Find("Account", "Password").value_or("");
  EXPECT_TRUE(IsHashedPassword(stored));
  EXPECT_TRUE(VerifyPassword(" secret ", stored));
  EXPECT_TRUE(std::regex_match(file.Find("Account", "Registered").value_or(""),
                               std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)")));
  // The lines show the name as it was sent.
  const std::string line = "Account   New_Player 1  has been created.";
  EXPECT_NE(MainPane().find(line), std::string::npos);
  EXPECT_NE(PlayerLog().find(line), std::string::npos);

  // The new account can log in.
  Connection player = Connect();
  player.SendRaw(server_->LoginMessage("new_player 1", "SECRET"));
  auto reply = player.ReadMessage();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->word, "MAXINFO");
}

TEST_F(AccountTest, DeleteRemovesTheVerifiedFile) {
  testing::WriteAccountFile(dir_, "Carol", "Pass Word");
  testing::WriteAccountFile(dir_, "Dave", HashPassword("dave pw", 1000));
  StartServer();
  Connection c = Connect();
  c.SendRaw(server_->CodedMessage("delimaccounted", " cAROL ", "  pass word "));
  ExpectPlain(c, kDeleted, "2");
  c = Connect();
  c.SendRaw(server_->CodedMessage("delimaccounted", "dave", "DAVE PW"));
  ExpectPlain(c, kDeleted, "2");

  EXPECT_FALSE(dir_.Exists("accounts/Carol.ini"));
  EXPECT_FALSE(dir_.Exists("accounts/Dave.ini"));
  EXPECT_NE(PlayerLog().find("Account cAROL has been deleted."), std::string::npos);
  EXPECT_NE(PlayerLog().find("Account dave has been deleted."), std::string::npos);
  // No console line for a deletion, and the account is gone for the next request.
  EXPECT_EQ(MainPane().find("deleted"), std::string::npos);
  c = Connect();
  c.SendRaw(server_->CodedMessage("delimaccounted", "Carol", "pass word"));
  ExpectPlain(c, kNoSuchAccount, "2");
}

TEST_F(AccountTest, RequestsForOneNameRacingOnTwoConnectionsSucceedOnce) {
  // Slow hashes keep both requests of each pair waiting for the workers at the same time.
  ServerOptions options;
  options.pbkdf2_iterations = 200000;
  dir_.Write("accounts/Gone.ini",
             "[Account]\r\nName=Gone\r\nPassword=" + HashPassword("pw", 200000) + "\r\n");
  StartServer(options);
  Connection a = Connect();
  Connection b = Connect();

  a.SendRaw(server_->CodedMessage("newfaccountied", "Racer", "one"));
  b.SendRaw(server_->CodedMessage("newfaccountied", "racer", "two"));
  auto created_a = a.ReadMessage();
  auto created_b = b.ReadMessage();
  ASSERT_TRUE(created_a && created_b);
  EXPECT_EQ((created_a->Field(0) == kCreated) + (created_b->Field(0) == kCreated), 1);
  EXPECT_EQ((created_a->Field(0) == kTaken) + (created_b->Field(0) == kTaken), 1);
  EXPECT_EQ(Count(PlayerLog(), "has been created."), 1u);

  a.SendRaw(server_->CodedMessage("delimaccounted", "Gone", "pw"));
  b.SendRaw(server_->CodedMessage("delimaccounted", "gone", "pw"));
  auto deleted_a = a.ReadMessage();
  auto deleted_b = b.ReadMessage();
  ASSERT_TRUE(deleted_a && deleted_b);
  EXPECT_EQ((deleted_a->Field(0) == kDeleted) + (deleted_b->Field(0) == kDeleted), 1);
  EXPECT_EQ((deleted_a->Field(0) == kNoSuchAccount) + (deleted_b->Field(0) == kNoSuchAccount), 1);
  EXPECT_EQ(Count(PlayerLog(), "has been deleted."), 1u);
}

// Makes a folder refuse new and removed entries for as long as it lives: by its mode bits, or,
// for a process that ignores them (root), by the file system's immutable flag.
class FrozenFolder {
 public:
  explicit FrozenFolder(const std::filesystem::path& folder) : folder_(folder) {
    if (::geteuid() != 0) {
      // Mode 0555 still lets files in the folder be found and read; only adding and removing
      // entries fails.
      frozen_ = ::chmod(folder_.c_str(), 0555) == 0;
      return;
    }
    fd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    // The present flags are read first, so that only the immutable bit changes. Where the file
    // system or the rights of the process do not allow it, frozen_ stays false and the test is
    // skipped.
    if (fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      frozen_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }
  }
  // Runs before the fixture's TempDir is destroyed, as a local of the test goes before the
  // members; a folder still frozen could not be emptied. fd_ tells which way was taken: an open
  // descriptor means the flag, otherwise the mode bits are changed back.
  ~FrozenFolder() {
    if (fd_ >= 0) {
      int flags = 0;
      if (::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
      }
      ::close(fd_);
    } else if (frozen_) {
      ::chmod(folder_.c_str(), 0755);
    }
  }
  bool frozen() const { return frozen_; }

 private:
  std::filesystem::path folder_;
  int fd_ = -1;
  bool frozen_ = false;
};

TEST_F(AccountTest, AFileThatCannotBeWrittenOrRemovedIsNotReportedAsDone) {
  testing::WriteAccountFile(dir_, "Bob", "secret");
  StartServer();
  FrozenFolder frozen(dir_ / "accounts");
  if (!frozen.frozen()) GTEST_SKIP() << "cannot make the accounts folder read-only here";
  Connection c = Connect();
  c.SendRaw(server_->CodedMessage("newfaccountied", "Fresh", "pw"));
  ExpectPlain(c, "Sorry, your account could not be created.", "1");
  c.SendRaw(server_->CodedMessage("delimaccounted", "Bob", "secret"));
  ExpectPlain(c, "Sorry, your account could not be deleted.", "2");

  EXPECT_FALSE(dir_.Exists("accounts/Fresh.ini"));
  EXPECT_TRUE(dir_.Exists("accounts/Bob.ini"));
  EXPECT_EQ(PlayerLog().find("Account"), std::string::npos);
  EXPECT_EQ(MainPane().find("has been created"), std::string::npos);
}

}  // namespace
}  // namespace parlowen
