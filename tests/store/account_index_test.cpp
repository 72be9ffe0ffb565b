// The account store without a server: finding files in any letter case, the index following the
// operator's changes, password checks, and creating and removing account files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/ini.h"
#include "store/account_index.h"
#include "store/password_hash.h"
#include "store_fixture.h"
#include "support/param_name.h"

namespace parlowen::testing::store {
namespace {

namespace fs = std::filesystem;

// A missing file becomes the text "(none)", so hits and misses compare with one plain EXPECT_EQ
// and a failure prints a readable name. The folder part is dropped, so these checks do not show
// where a file was found.
std::string FileNameOf(const std::optional<fs::path>& file) {
  return file ? file->filename().string() : std::string("(none)");
}

struct LookupCase {
  std::string name;
  std::string found;  // file name, or "(none)"
};

class AccountLookup : public ::testing::TestWithParam<LookupCase> {};

// The same folder is set up for each case, so a hit is picked out among several files. The
// expected name is spelled as on disk: "  BOB  " must give "Bob.ini", not the text that was asked
// for.
TEST_P(AccountLookup, FindsTheFileWithoutRegardToLetterCase) {
  LocalStore local;
  local.WriteAccount("Bob.ini", "[Account]\r\nName=Bob\r\n");
  local.WriteAccount("ALICE.ini", "[Account]\r\n");
  local.WriteAccount("carol.INI", "[Account]\r\n");
  local.WriteAccount("Mary Ann.ini", "[Account]\r\n");
  // This file lies one level above the accounts folder. If a name were simply joined to the
  // folder, "../Data" would reach it, so the miss expected for that case is a real refusal and not
  // just an absent file.
  local.dir().Write("Data.ini", "[CONFIG]\r\n");
  // A folder may carry the name of an account file; the case "Dir" shows that it does not count as
  // an account.
  fs::create_directory(local.dir() / "accounts" / "Dir.ini");
  const LookupCase& c = GetParam();
  EXPECT_EQ(FileNameOf(local.store().FindAccountFile(c.name)), c.found) << "\"" << c.name << "\"";
  EXPECT_EQ(local.store().AccountFileExists(c.name), c.found != "(none)");
}

// "../accounts/Bob" would lead back to the existing Bob.ini if it were resolved as a path, yet it
// must miss. "Bob\r\n" must miss although "  BOB  " hits: outer spaces are ignored, line breaks
// are not. "bo" and "Bob.ini" show that neither a prefix nor a name with its extension is enough.
INSTANTIATE_TEST_SUITE_P(
    Names, AccountLookup,
    ::testing::Values(LookupCase{"Bob", "Bob.ini"}, LookupCase{"bob", "Bob.ini"},
                      LookupCase{"  BOB  ", "Bob.ini"}, LookupCase{"alice", "ALICE.ini"},
                      LookupCase{"Carol", "carol.INI"}, LookupCase{"mary ann", "Mary Ann.ini"},
                      LookupCase{"bo", "(none)"}, LookupCase{"Bob.ini", "(none)"},
                      LookupCase{"", "(none)"}, LookupCase{"   ", "(none)"},
                      LookupCase{"../Data", "(none)"}, LookupCase{"../accounts/Bob", "(none)"},
                      LookupCase{"Bob\r\n", "(none)"}, LookupCase{"Dir", "(none)"}),
    [](const auto& case_info) { return CaseName(case_info.index, case_info.param.name); });

TEST(FileAccountStore, AsGivenDoesNotTrim) {
  LocalStore local;
  local.WriteAccount("Bob.ini", "[Account]\r\n");
  EXPECT_EQ(FileNameOf(local.store().FindAccountFileAsGiven("bob")), "Bob.ini");
  EXPECT_EQ(FileNameOf(local.store().FindAccountFileAsGiven(" Bob")), "(none)");
  EXPECT_EQ(FileNameOf(local.store().FindAccountFileAsGiven("Bob ")), "(none)");
}

// The operator adds, renames and removes files while the store runs; every look-up sees the
// folder as it is at that moment.
TEST(FileAccountStore, IndexFollowsTheOperatorsChanges) {
  LocalStore local;
  FileAccountStore& store = local.store();
  const fs::path folder = local.dir() / "accounts";
  EXPECT_FALSE(store.AccountFileExists("dave"));

  local.WriteAccount("Dave.ini", "[Account]\r\n");
  EXPECT_EQ(FileNameOf(store.FindAccountFile("dave")), "Dave.ini");

  fs::rename(folder / "Dave.ini", folder / "dAVE.ini");
  EXPECT_EQ(FileNameOf(store.FindAccountFile("dave")), "dAVE.ini");
  EXPECT_EQ(FileNameOf(store.FindAccountFile("Dave")), "dAVE.ini");

  fs::rename(folder / "dAVE.ini", folder / "Edgar.ini");
  EXPECT_FALSE(store.AccountFileExists("dave"));
  EXPECT_EQ(FileNameOf(store.FindAccountFile("EDGAR")), "Edgar.ini");

  fs::remove(folder / "Edgar.ini");
  EXPECT_FALSE(store.AccountFileExists("edgar"));

  // A file moved in from outside the folder.
  local.dir().Write("Frank.ini", "[Account]\r\n");
  fs::rename(local.dir() / "Frank.ini", folder / "Frank.ini");
  EXPECT_EQ(FileNameOf(store.FindAccountFile("frank")), "Frank.ini");
}

// Entries that are not regular files, made while the store runs, name no account, also one put
// over an account file; answering hits from memory must not bring them back.
TEST(FileAccountStore, IndexTakesOnlyRegularFilesFromTheOperatorsChanges) {
  LocalStore local;
  FileAccountStore& store = local.store();
  const fs::path folder = local.dir() / "accounts";
  local.WriteAccount("Kim.ini", "[Account]\r\n");
  local.WriteAccount("Lou.ini", "[Account]\r\n");
  EXPECT_TRUE(store.AccountFileExists("kim"));
  EXPECT_TRUE(store.AccountFileExists("lou"));

  ASSERT_EQ(::mkfifo((folder / "Fifo.ini").c_str(), 0600), 0);
  fs::create_directory(local.dir() / "elsewhere");
  fs::create_symlink(local.dir() / "elsewhere", folder / "ToDir.ini");
  fs::create_symlink(local.dir() / "missing.ini", folder / "Dangling.ini");
  local.dir().Write("file.ini", "[Account]\r\n");
  fs::create_symlink(local.dir() / "file.ini", folder / "ToFile.ini");
  // A FIFO renamed over an account file the index has already seen.
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
  fs::rename(folder / "pipe", folder / "Kim.ini");

  for (const char* name : {"fifo", "todir", "dangling", "kim"}) {
    EXPECT_FALSE(store.AccountFileExists(name)) << name;
    EXPECT_FALSE(store.AccountFileExists(name)) << name << ", asked again";
  }
  EXPECT_EQ(FileNameOf(store.FindAccountFile("tofile")), "ToFile.ini");
  EXPECT_EQ(FileNameOf(store.FindAccountFile("lou")), "Lou.ini");
}

TEST(FileAccountStore, IndexSurvivesTheFolderBeingReplaced) {
  LocalStore local;
  FileAccountStore& store = local.store();
  const fs::path folder = local.dir() / "accounts";
  local.WriteAccount("Gina.ini", "[Account]\r\n");
  EXPECT_TRUE(store.AccountFileExists("GINA"));

  fs::rename(folder, local.dir() / "accounts.old");
  EXPECT_FALSE(store.AccountFileExists("gina"));
  fs::create_directory(folder);
  EXPECT_FALSE(store.AccountFileExists("gina"));
  local.WriteAccount("Hal.ini", "[Account]\r\n");
  EXPECT_EQ(FileNameOf(store.FindAccountFile("hal")), "Hal.ini");
  local.WriteAccount("Ivy.ini", "[Account]\r\n");
  EXPECT_EQ(FileNameOf(store.FindAccountFile("IVY")), "Ivy.ini");
}

// More changes than the kernel queues for the watch: the overflow makes the index read the
// folder again, so no file of the burst is missed.
TEST(FileAccountStore, IndexRescansAfterTooManyChangesAtOnce) {
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  long limit = 0;
  if (!(limit_file >> limit) || limit <= 0 || limit > 100000) {
    GTEST_SKIP() << "inotify queue limit unknown or too large for a quick test";
  }
  LocalStore local;
  FileAccountStore& store = local.store();
  local.WriteAccount("Old.ini", "[Account]\r\n");
  EXPECT_TRUE(store.AccountFileExists("old"));
  const fs::path folder = local.dir() / "accounts";
  const long count = limit + 100;
  for (long i = 0; i < count; ++i) {
    std::ofstream(folder / ("Burst" + std::to_string(i) + ".ini"));
  }
  fs::remove(folder / "Old.ini");
  EXPECT_EQ(FileNameOf(store.FindAccountFile("burst0")), "Burst0.ini");
  EXPECT_EQ(FileNameOf(store.FindAccountFile("BURST" + std::to_string(count - 1))),
            "Burst" + std::to_string(count - 1) + ".ini");
  EXPECT_FALSE(store.AccountFileExists("old"));
}

TEST(FileAccountStore, IndexKeyAcceptsOnlyAccountFileNames) {
  EXPECT_EQ(AccountKeyOfFileName("Bob.INI"), "bob");
  EXPECT_EQ(AccountKeyOfFileName(" Bob.ini"), " bob");
  EXPECT_EQ(AccountKeyOfFileName(".ini"), std::nullopt);
  EXPECT_EQ(AccountKeyOfFileName("  .ini"), std::nullopt);
  EXPECT_EQ(AccountKeyOfFileName("accountlist.txt"), std::nullopt);
  EXPECT_EQ(AccountKeyOfFileName("Bob.ini.Ab12Cd"), std::nullopt);
  EXPECT_EQ(AccountKeyOfFileName("a-b.ini"), std::nullopt);
}

// One row serves both checks. A value in file_lines that starts with "HASHED:" is replaced by the
// hashed form of the text after it before the file is written.
struct PasswordCase {
  std::string file_lines;  // the [Account] section's lines after the header
  std::string name;
  std::string given;
  bool matches;
};

class PasswordCheck : public ::testing::TestWithParam<PasswordCase> {};

// The synchronous and the asynchronous check agree; both find the file as the look-up does.
TEST_P(PasswordCheck, MatchesAsTheAccountFileSays) {
  LocalStore local;
  const PasswordCase& c = GetParam();
  std::string lines = c.file_lines;
  const std::string marker = "HASHED:";
  if (auto at = lines.find(marker); at != std::string::npos) {
    std::size_t end = lines.find("\r\n", at);
    std::string plain = lines.substr(at + marker.size(), end - at - marker.size());
    lines.replace(at, end - at, HashPassword(plain, kTestIterations));
  }
  local.WriteAccount("Bob.ini", "[Account]\r\nName=Bob\r\n" + lines);
  EXPECT_EQ(local.store().PasswordMatches(c.name, c.given), c.matches);

  std::optional<bool> verdict;
  fs::path checked;
  local.store().Check(c.name, c.given, {}, [&](AccountCheck check) {
    verdict = check.verdict == AccountCheck::Verdict::kMatches;
    checked = FileAccountStore::FileOf(check.account);
  });
  EXPECT_FALSE(verdict.has_value());  // never answered inside the call
  ASSERT_TRUE(local.RunUntil([&] { return verdict.has_value(); }));
  EXPECT_EQ(*verdict, c.matches);
  if (local.store().AccountFileExists(c.name)) {
    EXPECT_EQ(checked, local.dir() / "accounts" / "Bob.ini");
  } else {
    EXPECT_TRUE(checked.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, PasswordCheck,
    ::testing::Values(PasswordCase{"Password=Secret\r\n", "Bob", "Secret", true},
                      PasswordCase{"Password=Secret\r\n", " bob ", "  sECRET ", true},
                      PasswordCase{"Password=Secret\r\n", "bob", "Secret2", false},
                      PasswordCase{"Password=HASHED:Secret\r\n", "BOB", " secret", true},
                      PasswordCase{"Password=HASHED:Secret\r\n", "bob", "Secrets", false},
                      PasswordCase{"Password=Secret\r\n", "nobody", "Secret", false},
                      PasswordCase{"Password=Secret\r\n", "", "Secret", false},
                      // Without a Password key only an empty (or all-space) password matches.
                      PasswordCase{"Points=3\r\n", "bob", "", true},
                      PasswordCase{"Points=3\r\n", "bob", "   ", true},
                      PasswordCase{"Points=3\r\n", "bob", "x", false}),
    [](const auto& case_info) {
      return CaseName(case_info.index, case_info.param.name + "_given_" + case_info.param.given);
    });

// A plain password that matches is answered once a worker has made its hashed form, which the
// check carries as the account's password; the file still holds the plain value.
TEST(FileAccountStore, APlainPasswordThatMatchesIsAnsweredWithItsHashedForm) {
  LocalStore local;
  local.WriteAccount("Bob.ini", "[Account]\r\nPassword=Secret\r\n");
  const fs::path file = local.dir() / "accounts" / "Bob.ini";
  std::optional<AccountCheck> answer;
  local.store().Check("bob", "SECRET", {}, [&](AccountCheck check) { answer = std::move(check); });
  EXPECT_FALSE(answer);  // nothing comes back before the server thread runs
  ASSERT_TRUE(local.RunUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(answer->verdict, AccountCheck::Verdict::kMatches);
  EXPECT_EQ(FileAccountStore::FileOf(answer->account), file);
  EXPECT_TRUE(IsHashedPassword(answer->fields.Password)) << answer->fields.Password;
  EXPECT_TRUE(VerifyPassword(" secret ", answer->fields.Password));
  EXPECT_EQ(ReadIniValue(file, "Account", "Password"), "Secret");
}

TEST(PasswordChecks, HashGivesAStoredForm) {
  LocalStore local;
  std::string stored;
  local.checks().Hash("Pass Word", {},
                      [&](std::optional<std::string> s) { stored = s.value_or(std::string()); });
  ASSERT_TRUE(local.RunUntil([&] { return !stored.empty(); }));
  EXPECT_TRUE(stored.starts_with("$pbkdf2-sha256$i=1000$"));
  EXPECT_TRUE(VerifyPassword("pass word", stored));
}

TEST(FileAccountStore, CreateAccountFileWritesANewFileAndRefusesAnExistingName) {
  LocalStore local;
  FileAccountStore& store = local.store();
  const std::string hashed = HashPassword("pw", kTestIterations);
  EXPECT_EQ(store.CreateAccountFile("  Nina ", hashed, "12/21/2026 14:05:09"),
            CreateResult::kCreated);
  EXPECT_EQ(local.dir().Read("accounts/Nina.ini"), "[Account]\r\nName=Nina\r\nPassword=" + hashed +
                                                       "\r\nRegistered=12/21/2026 14:05:09\r\n");
  EXPECT_TRUE(store.AccountFileExists("nina"));
  EXPECT_TRUE(store.PasswordMatches("NINA", "PW"));

  local.WriteAccount("Oscar.ini", "[Account]\r\nPassword=old\r\n");
  EXPECT_EQ(store.CreateAccountFile("Nina", hashed, "x"), CreateResult::kExists);
  EXPECT_EQ(store.CreateAccountFile("oscar", hashed, "x"), CreateResult::kExists);
  EXPECT_EQ(local.dir().Read("accounts/Oscar.ini"), "[Account]\r\nPassword=old\r\n");

  for (std::string_view bad : {"", "   ", "../Data", "a/b", "x\r\n[Account]"}) {
    EXPECT_EQ(store.CreateAccountFile(bad, hashed, "x"), CreateResult::kFailed) << bad;
  }
  // No stored form (hashing failed): no account without a password.
  EXPECT_EQ(store.CreateAccountFile("Paul", "", "x"), CreateResult::kFailed);
  EXPECT_FALSE(local.dir().Exists("accounts/Paul.ini"));

  // Nothing but the account files is left in the folder.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(local.dir() / "accounts")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Nina.ini", "Oscar.ini"}));
}

// The values of a new account stay on their lines.
TEST(FileAccountStore, CreateAccountFileKeepsValuesOnOneLine) {
  LocalStore local;
  ASSERT_EQ(local.store().CreateAccountFile("Quinn", "pw\r\nAccess=255", "x\n[Friends]"),
            CreateResult::kCreated);
  IniDocument doc = IniDocument::Load(local.dir() / "accounts" / "Quinn.ini");
  EXPECT_EQ(doc.Find("Account", "Access"), std::nullopt);
  EXPECT_EQ(doc.Find("Friends", "FriendCount"), std::nullopt);
  EXPECT_EQ(local.dir().Read("accounts/Quinn.ini"),
            "[Account]\r\nName=Quinn\r\nPassword=pw  Access=255\r\nRegistered=x [Friends]\r\n");
}

TEST(FileAccountStore, RemoveAccountFileForgetsTheFileAndRefusesOtherPaths) {
  LocalStore local;
  FileAccountStore& store = local.store();
  local.WriteAccount("Rita.ini", "[Account]\r\n");
  auto file = store.FindAccountFile("rita");
  ASSERT_TRUE(file);
  EXPECT_TRUE(store.RemoveAccountFile(*file).ok());
  EXPECT_FALSE(store.AccountFileExists("rita"));
  EXPECT_TRUE(store.RemoveAccountFile(*file).ok());  // gone already

  local.dir().Write("Data.ini", "[CONFIG]\r\n");
  EXPECT_FALSE(store.RemoveAccountFile(local.dir() / "Data.ini").ok());
  EXPECT_FALSE(store.RemoveAccountFile(local.dir() / "accounts" / "accountlist.txt").ok());
  EXPECT_TRUE(local.dir().Exists("Data.ini"));
}

TEST(FileAccountStore, NewAccountPathIsTheTrimmedNameOrNothing) {
  LocalStore local;
  EXPECT_EQ(local.store().NewAccountPath("  Sam "), local.dir() / "accounts" / "Sam.ini");
  EXPECT_TRUE(local.store().NewAccountPath("../x").empty());
  EXPECT_TRUE(local.store().NewAccountPath("  ").empty());
}

}  // namespace
}  // namespace parlowen::testing::store
