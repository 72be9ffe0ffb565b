// LoadAccount, SaveAccount, SaveAllAccounts and SetAccountPoints on a running server.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "core/ini.h"
#include "session/accounts.h"
#include "store/account_file.h"
#include "store/password_hash.h"
#include "store_fixture.h"
#include "support/file_size_limit.h"
#include "support/param_name.h"

namespace parlowen::testing::store {
namespace {

namespace fs = std::filesystem;

// Every "Key=..." line of the file under its section, counted: shows that no line, key or section
// was added or lost.
std::map<std::string, int> KeyLines(const std::string& content) {
  std::map<std::string, int> keys;
  std::string section;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find("\r\n", start);
    std::string line = content.substr(start, end - start);
    start = end == std::string::npos ? content.size() : end + 2;
    if (!line.empty() && line.front() == '[') {
      section = line;
      ++keys[line];
    } else if (auto eq = line.find('='); eq != std::string::npos) {
      ++keys[section + line.substr(0, eq)];
    }
  }
  return keys;
}

class AccountRecords : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(world_.Start()); }

  // Binds slot 1 to the file (as a login does) and loads it; returns the slot's record.
  PlayerSlot Load(std::string_view file_name, std::string_view slot_name = "Bob") {
    world_.Run([&](Server& s) {
      PlayerSlot& p = *s.state().Slot(1);
      p = PlayerSlot{};
      p.SetName(slot_name);
      p.Account = FileAccountStore::IdOf(FileStoreOf(s).AccountsFolder() / std::string(file_name));
    });
    EXPECT_TRUE(LoadSlot(1).ok());
    return world_.Run([](Server& s) { return *s.state().Slot(1); });
  }

  // LoadAccount of the slot on the server thread, and its outcome once the read is back.
  Status LoadSlot(int slot) {
    std::promise<Status> loaded;
    std::future<Status> outcome = loaded.get_future();
    world_.Run([&](Server& s) {
      LoadAccount(s.lobby(), slot, [&loaded](const Status& st) { loaded.set_value(st); });
    });
    if (outcome.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      return Status::Error("no answer from the load");
    }
    return outcome.get();
  }

  // SaveAccount of slot 1 on the server thread (after `before`), and its outcome: the error
  // SaveAccount gives at once, or what the store writer reports once it has written the file.
  Status Save(std::function<void(Server&)> before = {}) {
    std::promise<Status> written;
    std::future<Status> outcome = written.get_future();
    world_.Run([&](Server& s) {
      if (before) before(s);
      Status handed =
          SaveAccount(s.lobby(), 1, [&written](const Status& st) { written.set_value(st); });
      if (!handed) written.set_value(handed);
    });
    return outcome.get();
  }

  ServerWorld world_;
};

TEST_F(AccountRecords, LoadAccountFillsTheSlotFromItsFile) {
  world_.dir().Write("accounts/Bob.ini",
                     "[Account]\r\nName=Bobby Twentyone Chars\r\nPassword=pw\r\nPoints=-12\r\n"
                     "Access=3\r\nEmail= b@x \r\nLocation=Here\r\nMessage=Hi there\r\n"
                     "Guild=Knights\r\nGuildAccess=2\r\nWebsite=w\r\nRealName=R\r\n");
  PlayerSlot p = Load("Bob.ini");
  EXPECT_EQ(p.Name, "Bobby Twentyone Char");  // cut to the field's 20 characters
  EXPECT_EQ(p.Password, "pw");
  EXPECT_EQ(p.Points, -12);
  EXPECT_EQ(p.Access, 3);
  EXPECT_EQ(p.Email, "b@x");
  EXPECT_EQ(p.Location, "Here");
  EXPECT_EQ(p.Message, "Hi there");
  EXPECT_EQ(p.Guild, "Knights");
  EXPECT_EQ(p.GuildAccess, 2);
  EXPECT_EQ(p.Website, "w");
}

TEST_F(AccountRecords, LoadAccountWithoutNameOrFileKeepsTheSlotsName) {
  world_.dir().Write("accounts/Bob.ini", "[Account]\r\nPassword=pw\r\nPoints=5\r\n");
  EXPECT_EQ(Load("Bob.ini", "bob").Name, PlayerSlot::PadName("bob"));
  world_.dir().Write("accounts/Bob.ini", "[Account]\r\nName=  \r\nPassword=pw\r\n");
  EXPECT_EQ(Load("Bob.ini", "bob").Name, PlayerSlot::PadName("bob"));

  // No file bound: every account field blank or 0.
  world_.Run([](Server& s) {
    PlayerSlot& slot = *s.state().Slot(2);
    slot.Guild = "G";
    slot.Points = 9;
  });
  EXPECT_TRUE(LoadSlot(2).ok());
  const PlayerSlot p = world_.Run([](Server& s) { return *s.state().Slot(2); });
  EXPECT_EQ(p.Name, std::string(20, ' '));
  EXPECT_EQ(p.Guild, "");
  EXPECT_EQ(p.Points, 0);
}

struct NumberCase {
  std::string line;
  int points, access, guild_access;
};

class LoadNumbers : public AccountRecords, public ::testing::WithParamInterface<NumberCase> {};

// Numbers that are not whole decimal numbers in the field's range read as 0.
TEST_P(LoadNumbers, ReadsWholeNumbersInRangeAndZeroOtherwise) {
  const NumberCase& c = GetParam();
  world_.dir().Write("accounts/Bob.ini", "[Account]\r\nName=Bob\r\n" + c.line + "\r\n");
  PlayerSlot p = Load("Bob.ini");
  EXPECT_EQ(p.Points, c.points) << c.line;
  EXPECT_EQ(p.Access, c.access) << c.line;
  EXPECT_EQ(p.GuildAccess, c.guild_access) << c.line;
}

INSTANTIATE_TEST_SUITE_P(
    Values, LoadNumbers,
    ::testing::Values(NumberCase{"", 0, 0, 0}, NumberCase{"Points=42", 42, 0, 0},
                      NumberCase{"Points= -32768 ", -32768, 0, 0},
                      NumberCase{"Points=32767", 32767, 0, 0}, NumberCase{"Points=32768", 0, 0, 0},
                      NumberCase{"Points=12abc", 0, 0, 0}, NumberCase{"Points=3.5", 0, 0, 0},
                      NumberCase{"Points=lots", 0, 0, 0}, NumberCase{"Points=", 0, 0, 0},
                      NumberCase{"Access=255", 0, 255, 0}, NumberCase{"Access=256", 0, 0, 0},
                      NumberCase{"Access=-1", 0, 0, 0}, NumberCase{"GuildAccess=7", 0, 0, 7},
                      NumberCase{"GuildAccess=1e3", 0, 0, 0}),
    [](const auto& case_info) { return CaseName(case_info.index, case_info.param.line); });

// A number the load read as 0 because the field cannot hold its text (a folder kept from an older
// server) is saved back as it was stored while the play leaves the field at 0; a number the play
// changed is saved as the new number.
TEST_F(AccountRecords, SaveKeepsANumberTheFieldCannotHoldUnlessThePlayChangedIt) {
  world_.dir().Write("accounts/Bob.ini",
                     "[Account]\r\nName=Bob\r\nPassword=pw\r\nAccess=300\r\nPoints=40000\r\n"
                     "GuildAccess=high\r\n");
  EXPECT_EQ(Load("Bob.ini").Access, 0);
  ASSERT_TRUE(Save());
  IniDocument doc = IniDocument::Load(world_.dir() / "accounts/Bob.ini");
  EXPECT_EQ(doc.Find("Account", "Access"), "300");
  EXPECT_EQ(doc.Find("Account", "Points"), "40000");
  EXPECT_EQ(doc.Find("Account", "GuildAccess"), "high");

  ASSERT_TRUE(Save([](Server& s) {
    s.state().Slot(1)->Points = -5;
    s.state().Slot(1)->GuildAccess = 2;
  }));
  doc = IniDocument::Load(world_.dir() / "accounts/Bob.ini");
  EXPECT_EQ(doc.Find("Account", "Access"), "300");
  EXPECT_EQ(doc.Find("Account", "Points"), "-5");
  EXPECT_EQ(doc.Find("Account", "GuildAccess"), "2");
}

// A slot filled otherwise than by a login carries the plain value of its file: the save hashes it
// on the writer and keeps every other key.
TEST_F(AccountRecords, SaveAccountWritesThePasswordHashedAndKeepsTheRest) {
  const std::string before =
      "; kept comment\r\n[Account]\r\nName=Bob\r\nPassword= Plain Pw \r\nRealName=Robert\r\n"
      "Avatar=7\r\nRegistered=12/21/2026 14:05:09\r\nPoints=1\r\n[Friends]\r\nFriendCount=1\r\n"
      "1=Ann\r\n";
  world_.dir().Write("accounts/Bob.ini", before);
  Load("Bob.ini");
  ASSERT_TRUE(Save([](Server& s) {
    s.state().Slot(1)->Guild = " Knights ";
    s.state().Slot(1)->Points = -7;
  }));
  const fs::path file = world_.dir() / "accounts" / "Bob.ini";
  IniDocument doc = IniDocument::Load(file);
  const std::string stored = doc.Find("Account", "Password").value_or("");
  EXPECT_TRUE(IsHashedPassword(stored)) << stored;
  EXPECT_TRUE(
      world_.Run([](Server& s) { return FileStoreOf(s).PasswordMatches("bob", "plain PW"); }));
  EXPECT_FALSE(
      world_.Run([](Server& s) { return FileStoreOf(s).PasswordMatches("bob", "plain"); }));
  EXPECT_EQ(doc.Find("Account", "RealName"), "Robert");
  EXPECT_EQ(doc.Find("Account", "Avatar"), "7");
  EXPECT_EQ(doc.Find("Account", "Registered"), "12/21/2026 14:05:09");
  EXPECT_EQ(doc.Find("Account", "Guild"), "Knights");
  EXPECT_EQ(doc.Find("Account", "Points"), "-7");
  EXPECT_EQ(doc.Find("Friends", "FriendCount"), "1");
  EXPECT_EQ(doc.Find("Friends", "1"), "Ann");
  const std::string after = world_.dir().Read("accounts/Bob.ini");
  EXPECT_TRUE(after.starts_with("; kept comment\r\n[Account]\r\nName=Bob\r\nPassword=$pbkdf2"));
  std::map<std::string, int> keys = KeyLines(after);
  for (std::string key : {"Name", "Password", "Points", "Access", "Email", "Location", "Message",
                          "Guild", "GuildAccess", "Website", "RealName", "Avatar", "Registered"}) {
    EXPECT_EQ(keys["[Account]" + key], 1) << key;
  }

  // A slot that carries the hashed form (as a login leaves it) has it written unchanged.
  ASSERT_TRUE(Save([&](Server& s) { s.state().Slot(1)->Password = stored; }));
  EXPECT_EQ(IniDocument::Load(file).Find("Account", "Password"), stored);
}

// DESIGN decision 6: CR and LF in any value never make a second line, key or section.
TEST_F(AccountRecords, LineBreaksInValuesAddNoKeysOrSections) {
  world_.dir().Write("accounts/Bob.ini",
                     "[Account]\r\nName=Bob\r\nPassword=pw\r\nAccess=0\r\n[Friends]\r\n"
                     "FriendCount=0\r\n");
  Load("Bob.ini");
  ASSERT_TRUE(Save([](Server& s) {
    PlayerSlot& p = *s.state().Slot(1);
    p.Guild = "x\r\n[Account]\r\nAccess=255";
    p.Message = "hi\n[Friends]\nFriendCount=9";
    p.Email = "\rPoints=999";
    p.Location = "a\r\n\r\nb";
  }));
  const std::string after = world_.dir().Read("accounts/Bob.ini");
  std::map<std::string, int> keys = KeyLines(after);
  const std::map<std::string, int> expected = {
      {"[Account]", 1},           {"[Account]Name", 1},
      {"[Account]Password", 1},   {"[Account]Points", 1},
      {"[Account]Access", 1},     {"[Account]Email", 1},
      {"[Account]Location", 1},   {"[Account]Message", 1},
      {"[Account]Guild", 1},      {"[Account]GuildAccess", 1},
      {"[Account]Website", 1},    {"[Friends]", 1},
      {"[Friends]FriendCount", 1}};
  EXPECT_EQ(keys, expected) << after;
  PlayerSlot p = Load("Bob.ini");
  EXPECT_EQ(p.Access, 0);
  EXPECT_EQ(p.Points, 0);
  EXPECT_EQ(p.Guild, "x  [Account]  Access=255");
}

// Limits the size of files this process may write (root included) and restores it at the end.
// As on a full disk: the new file cannot be written, so the old one stays as it was.
TEST_F(AccountRecords, ASaveThatCannotBeWrittenLeavesThePreviousFileWhole) {
  const std::string before = "[Account]\r\nName=Bob\r\nPassword=pw\r\nRealName=Robert\r\n";
  world_.dir().Write("accounts/Bob.ini", before);
  Load("Bob.ini");
  bool saved = true;
  {
    // The limit holds until the writer's outcome is back: the file is written on its thread.
    testing::FileSizeLimit limit(16);
    saved = Save([](Server& s) { s.state().Slot(1)->Guild = "Knights"; }).ok();
  }
  EXPECT_FALSE(saved);
  EXPECT_EQ(world_.dir().Read("accounts/Bob.ini"), before);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(world_.dir() / "accounts")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Bob.ini", "accountlist.txt"}));
  // The server goes on, and the next save succeeds.
  EXPECT_TRUE(Save());
  EXPECT_EQ(IniDocument::Load(world_.dir() / "accounts" / "Bob.ini").Find("Account", "Guild"),
            "Knights");
}

// A session saves only the file it loaded: one that has gone, or was replaced by another file
// meanwhile, is left as it is, and one line on standard error says so.
TEST_F(AccountRecords, SaveAccountNeverWritesAFileThatHasGoneOrWasReplaced) {
  struct Case {
    std::string name;
    void (*change)(const TempDir& dir);  // what happens to Bob.ini while Bob plays
    std::string after;                   // Bob.ini afterwards, "" for none
    std::string error;                   // in the line on standard error
  };
  const std::string other = "[Account]\r\nName=Bob\r\nPassword=new\r\nAccess=9\r\n";
  const std::vector<Case> cases = {
      {"deleted", [](const TempDir& d) { fs::remove(d / "accounts" / "Bob.ini"); }, "",
       "has been deleted"},
      {"replaced",
       [](const TempDir& d) {
         d.Write("accounts/Bob.new", "[Account]\r\nName=Bob\r\nPassword=new\r\nAccess=9\r\n");
         fs::rename(d / "accounts" / "Bob.new", d / "accounts" / "Bob.ini");
       },
       other, "has been replaced"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world_.dir().Write("accounts/Bob.ini", "[Account]\r\nName=Bob\r\nPassword=pw\r\n");
    Load("Bob.ini");
    c.change(world_.dir());
    ::testing::internal::CaptureStderr();
    const bool saved = Save([](Server& s) { s.state().Slot(1)->Points = 5; }).ok();
    const std::string error = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(saved);
    EXPECT_EQ(world_.FileText("accounts/Bob.ini"), c.after);
    EXPECT_NE(error.find("The account of Bob was not saved: "), std::string::npos) << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
  }
}

TEST_F(AccountRecords, SaveAllAccountsSkipsSlotsNotInPlay) {
  const std::string before = "[Account]\r\nName=Bob\r\nPassword=pw\r\n";
  world_.dir().Write("accounts/Bob.ini", before);
  Load("Bob.ini");  // bound and loaded, but not connected
  world_.Run([](Server& s) {
    s.state().Slot(1)->Guild = "changed";
    SaveAllAccounts(s.lobby());
  });
  EXPECT_EQ(world_.FileText("accounts/Bob.ini"), before);
}

struct PointsCase {
  std::string name;
  std::string file;  // the file that gets the value, or "" for none
};

class SetPoints : public AccountRecords, public ::testing::WithParamInterface<PointsCase> {};

TEST_P(SetPoints, WritesTheTextIntoTheFileOfTheNameAsGiven) {
  const PointsCase& c = GetParam();
  const std::string before = "[Account]\r\nName=Bob\r\nPoints=1\r\n";
  world_.dir().Write("accounts/Bob.ini", before);
  world_.Run([&](Server& s) { SetAccountPoints(s.lobby(), c.name, "lots of"); });
  world_.server().Flush();
  if (c.file.empty()) {
    EXPECT_EQ(world_.dir().Read("accounts/Bob.ini"), before);
  } else {
    EXPECT_EQ(world_.dir().Read("accounts/" + c.file),
              "[Account]\r\nName=Bob\r\nPoints=lots of\r\n");
  }
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(world_.dir() / "accounts")) {
    ++files;
  }
  EXPECT_EQ(files, 2u);  // Bob.ini and accountlist.txt: nothing created
}

INSTANTIATE_TEST_SUITE_P(Names, SetPoints,
                         ::testing::Values(PointsCase{"Bob", "Bob.ini"},
                                           PointsCase{"bOB", "Bob.ini"}, PointsCase{" Bob", ""},
                                           PointsCase{"Bob ", ""}, PointsCase{"Nobody", ""},
                                           PointsCase{"../Data", ""}, PointsCase{"", ""}),
                         [](const auto& case_info) {
                           return CaseName(case_info.index, case_info.param.name);
                         });

// DESIGN decisions 4 and 5 with real logins: a playing slot takes the operator's score, and the
// saves keep it.
TEST_F(AccountRecords, SetAccountPointsReachesThePlayingSlotAndSaveAllKeepsIt) {
  WriteAccountFile(world_.dir(), "Bob", "pw", 0, "Points=5\r\n");
  WriteAccountFile(world_.dir(), "Cy", "pw", 0, "Points=6\r\n");
  int bob = 0;
  int cy = 0;
  auto bob_client = world_.LogIn("Bob", "pw", bob);
  auto cy_client = world_.LogIn("Cy", "pw", cy);
  ASSERT_NE(bob, 0);
  ASSERT_NE(cy, 0);

  struct Points {
    int bob, cy;
  };
  auto points_after = [&](std::string_view text) {
    // The slots take the score once the file is written.
    world_.Run([&](Server& s) { SetAccountPoints(s.lobby(), "bob", text); });
    world_.server().Settle();
    return world_.Run([&](Server& s) {
      return Points{s.state().Slot(bob)->Points, s.state().Slot(cy)->Points};
    });
  };
  Points p = points_after("1234");
  EXPECT_EQ(p.bob, 1234);
  EXPECT_EQ(p.cy, 6);
  EXPECT_EQ(points_after("not a number").bob, 0);  // as a load of that text would read it
  EXPECT_EQ(points_after("40000").bob, 0);
  EXPECT_EQ(points_after(" -300 ").bob, -300);

  // The operator's Set Access reaches the slot the same way, and the file stays the slot's.
  Status access = Status::Error("no answer");
  world_.Run([&](Server& s) {
    SetAccountAccess(s.lobby(), FileAccountStore::IdOf(world_.dir() / "accounts" / "Bob.ini"), 9,
                     [&access](const Status& written) { access = written; });
  });
  world_.server().Settle();
  EXPECT_TRUE(access.ok()) << access.message();
  EXPECT_TRUE(world_.Run([&](Server& s) {
    return s.state().Slot(bob)->Access == 9 && s.state().Slot(cy)->Access == 0;
  }));

  world_.Run([](Server& s) { SaveAllAccounts(s.lobby()); });
  world_.server().Flush();
  EXPECT_EQ(IniDocument::Load(world_.dir() / "accounts" / "Bob.ini").Find("Account", "Access"),
            "9");
  EXPECT_EQ(IniDocument::Load(world_.dir() / "accounts" / "Bob.ini").Find("Account", "Points"),
            "-300");
  EXPECT_EQ(IniDocument::Load(world_.dir() / "accounts" / "Cy.ini").Find("Account", "Points"), "6");
  // Both plain passwords are now in the hashed form and still match.
  for (std::string_view name : {"Bob", "Cy"}) {
    IniDocument doc = IniDocument::Load(world_.dir() / "accounts" / (std::string(name) + ".ini"));
    EXPECT_TRUE(VerifyPassword(" PW ", doc.Find("Account", "Password").value_or(""))) << name;
    EXPECT_TRUE(IsHashedPassword(doc.Find("Account", "Password").value_or(""))) << name;
  }
}

}  // namespace
}  // namespace parlowen::testing::store

namespace parlowen::testing::store {
namespace {

// A read that fails is never an account without keys: each outcome is a Status, and the fields
// stay as they were.
TEST(AccountFileReads, AFileThatCannotBeReadIsAnErrorNotAnEmptyAccount) {
  struct Case {
    std::string name;
    void (*make)(const TempDir& dir);  // makes accounts/Bob.ini
    StatusCode code;
  };
  const std::vector<Case> cases = {
      {"missing", [](const TempDir&) {}, StatusCode::kNotFound},
      {"a folder", [](const TempDir& d) { fs::create_directories(d / "accounts/Bob.ini"); },
       StatusCode::kInvalid},
      {"over 1 MiB",
       [](const TempDir& d) {
         d.Write("accounts/Bob.ini",
                 "[Account]\r\nPassword=pw\r\nx=" + std::string(kMaxAccountFileBytes, 'x'));
       },
       StatusCode::kIoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir);
    AccountFields fields;
    fields.Password = "before";
    fields.Access = 7;
    FileIdentity identity;
    const Status read = ReadAccountFields(dir / "accounts/Bob.ini", fields, &identity);
    EXPECT_EQ(read.code(), c.code) << read.message();
    EXPECT_NE(read.message().find("Bob.ini"), std::string::npos) << read.message();
    EXPECT_EQ(fields.Password, "before");
    EXPECT_EQ(fields.Access, 7);
    EXPECT_FALSE(identity.known);
  }
}

// The identity a read reports is the file's; a write gives the file a new one and reports it; a
// write that would pass the size bound is not made.
TEST(AccountFileReads, EditsKeepTrackOfTheFileAndStayWithinTheBound) {
  TempDir dir;
  const fs::path file = dir / "accounts/Bob.ini";
  dir.Write("accounts/Bob.ini", "[Account]\r\nName=Bob\r\nPassword=pw\r\n");
  AccountFields fields;
  FileIdentity identity;
  ASSERT_TRUE(ReadAccountFields(file, fields, &identity).ok());
  EXPECT_EQ(identity, IdentifyAccountFile(file));
  EXPECT_TRUE(identity.SameEntry(IdentityOf(file)));
  const FileIdentity loaded = identity;
  ASSERT_TRUE(WriteAccountPoints(file, identity, "12").ok());
  EXPECT_EQ(identity, IdentifyAccountFile(file));
  EXPECT_FALSE(identity == loaded);
  FileIdentity stale = loaded;
  EXPECT_EQ(WriteAccountPoints(file, stale, "13").code(), StatusCode::kInvalid);

  const std::string before = dir.Read("accounts/Bob.ini");
  const Status big = EditAccountFile(file, identity, [](IniDocument& doc) {
    doc.Set("Account", "Message", std::string(kMaxAccountFileBytes, 'm'));
    return true;
  });
  EXPECT_FALSE(big.ok());
  EXPECT_EQ(dir.Read("accounts/Bob.ini"), before);
  EXPECT_EQ(IniDocument::Load(file).Find("Account", "Points"), "12");
}

}  // namespace
}  // namespace parlowen::testing::store
