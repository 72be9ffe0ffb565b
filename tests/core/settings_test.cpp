#include <gtest/gtest.h>

#include "core/ini.h"
#include "core/settings.h"
#include "store/auth_codes.h"
#include "support/param_name.h"
#include "support/temp_dir.h"

namespace parlowen {
namespace {

using testing::TempDir;

TEST(SettingsTest, DefaultsWrittenInOrderAndRead) {
  TempDir dir;
  DataFolder folder(dir.path());
  ASSERT_TRUE(WriteDefaultSettingsIfMissing(folder).ok());
  // The whole file is compared, so section order, key order, CRLF and the empty WebSite entry are
  // fixed here; a new default key has to be added to this text too.
  EXPECT_EQ(
      dir.Read("Data.ini"),
      "[CONFIG]\r\nGameName=Parlowen\r\nWebSite=\r\nPort=16246\r\n[MAX]\r\nMAX_PLAYERS=500\r\n"
      "MAX_ROOMS=300\r\nMAX_ROOM_MEMBERS=50\r\nMAX_GUILDS=20\r\nMAX_GUILD_MEMBERS=25\r\n"
      "MAX_POINTS=10000\r\n");
  Settings s;
  ASSERT_TRUE(ReadSettings(folder, s).ok());
  EXPECT_EQ(s.GameName, "Parlowen");
  EXPECT_EQ(s.Port, 16246);
  EXPECT_EQ(s.MAX_PLAYERS, 500);
  EXPECT_EQ(s.MAX_ROOMS, 300);
  EXPECT_EQ(s.MAX_POINTS, 10000);
}

TEST(SettingsTest, ExistingFilesAreLeftAlone) {
  TempDir dir;
  DataFolder folder(dir.path());
  // One key alone, with spaces around its value: filling in the absent keys or trimming on a
  // rewrite would change these bytes.
  dir.Write("Data.ini", "[CONFIG]\r\nGameName=  Spaced Out  \r\n");
  dir.Write("News.ini", "[DATA]\r\nServerNews=mine\r\n");
  ASSERT_TRUE(WriteDefaultSettingsIfMissing(folder).ok());
  ASSERT_TRUE(WriteNewsIfMissing(folder).ok());
  EXPECT_EQ(dir.Read("Data.ini"), "[CONFIG]\r\nGameName=  Spaced Out  \r\n");
  EXPECT_EQ(dir.Read("News.ini"), "[DATA]\r\nServerNews=mine\r\n");
  std::filesystem::remove(dir / "News.ini");
  ASSERT_TRUE(WriteNewsIfMissing(folder).ok());
  EXPECT_EQ(ReadIniValue(dir / "News.ini", "DATA", "ServerNews"), "News: Welcom to Parlowen!");
}

// One row of the table below: the error message must contain both the key and message_part.
struct BadSetting {
  const char* key;
  const char* value;  // nullptr: the key is removed
  const char* message_part;
};

class BadSettingTest : public ::testing::TestWithParam<BadSetting> {};

TEST_P(BadSettingTest, StopsWithAClearMessage) {
  TempDir dir;
  DataFolder folder(dir.path());
  ASSERT_TRUE(WriteDefaultSettingsIfMissing(folder).ok());
  const BadSetting& p = GetParam();
  std::string section = std::string(p.key) == "Port" ? "CONFIG" : "MAX";
  std::string content = dir.Read("Data.ini");
  std::string line = std::string(p.key) + "=";
  auto at = content.find(line);
  auto end = content.find("\r\n", at);
  // The + 2 takes in the CRLF, so a removed key leaves no blank line. "Port=16246\r\n" is 10 + 2
  // characters and becomes "Port=65536\r\n". The key must be in the default file, otherwise at is
  // npos and replace throws.
  content.replace(at, end - at + 2, p.value ? line + p.value + "\r\n" : "");
  dir.Write("Data.ini", content);
  Settings s;
  Status status = ReadSettings(folder, s);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.message().find(p.key), std::string::npos) << status.message();
  EXPECT_NE(status.message().find(p.message_part), std::string::npos) << status.message();
  EXPECT_EQ(status.message().find('\n'), std::string::npos);
}

// The rows 0 and 32768 enclose the range for players and rooms. 99999999999 does not fit in 32
// bits and must still be reported as outside, neither wrapped nor called malformed.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadSettingTest,
    ::testing::Values(
        BadSetting{"MAX_GUILDS", nullptr, "missing"}, BadSetting{"MAX_PLAYERS", "", "empty"},
        BadSetting{"MAX_PLAYERS", "abc", "not a whole number"},
        BadSetting{"MAX_ROOMS", "2.5", "not a whole number"},
        BadSetting{"MAX_PLAYERS", "0", "outside"}, BadSetting{"MAX_PLAYERS", "32768", "outside"},
        BadSetting{"MAX_ROOMS", "0", "outside"}, BadSetting{"MAX_ROOMS", "32768", "outside"},
        BadSetting{"MAX_ROOMS", "2147483647", "outside"}, BadSetting{"Port", "65536", "outside"},
        BadSetting{"Port", "-1", "outside"}, BadSetting{"MAX_POINTS", "99999999999", "outside"}),
    [](const auto& case_info) {
      // A null value is replaced before the concatenation, since appending a null pointer to a
      // std::string is undefined.
      return testing::CaseName(case_info.index,
                               std::string(case_info.param.key) + "_" +
                                   (case_info.param.value ? case_info.param.value : "missing"));
    });

// The cap on connections before login per address is optional, and checked when it is there.
TEST(SettingsTest, ThePreLoginCapIsOptionalAndChecked) {
  struct Case {
    const char* line;  // appended to the defaults
    int value;         // 0: refused
  };
  for (const Case& c :
       {Case{"", 16}, Case{"MAX_PRELOGIN_PER_ADDRESS=3\r\n", 3},
        Case{"MAX_PRELOGIN_PER_ADDRESS=0\r\n", 0}, Case{"MAX_PRELOGIN_PER_ADDRESS=32768\r\n", 0},
        Case{"MAX_PRELOGIN_PER_ADDRESS=many\r\n", 0}}) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    DataFolder folder(dir.path());
    ASSERT_TRUE(WriteDefaultSettingsIfMissing(folder).ok());
    dir.Write("Data.ini", dir.Read("Data.ini") + c.line);
    Settings s;
    const Status status = ReadSettings(folder, s);
    EXPECT_EQ(status.ok(), c.value != 0) << status.message();
    if (c.value != 0) {
      EXPECT_EQ(s.MAX_PRELOGIN_PER_ADDRESS, c.value);
    } else {
      EXPECT_NE(status.message().find("MAX_PRELOGIN_PER_ADDRESS"), std::string::npos);
    }
  }
}

TEST(SettingsTest, MissingWebSiteIsFine) {
  TempDir dir;
  DataFolder folder(dir.path());
  ASSERT_TRUE(WriteDefaultSettingsIfMissing(folder).ok());
  std::string content = dir.Read("Data.ini");
  // 10 is the length of "WebSite=" plus CRLF, so exactly that line goes. Unlike MAX_GUILDS, its
  // absence is no error.
  content.erase(content.find("WebSite=\r\n"), 10);
  dir.Write("Data.ini", content);
  Settings s;
  EXPECT_TRUE(ReadSettings(folder, s).ok());
}

TEST(AuthCodesTest, GeneratedPrivateThenValidatedAndCompared) {
  TempDir dir;
  DataFolder folder(dir.path());
  AuthCodes codes;
  bool generated = false;
  ASSERT_TRUE(codes.LoadOrGenerate(folder, generated).ok());
  EXPECT_TRUE(generated);
  // The mask drops the set-id and sticky bits, leaving the nine access bits to compare.
  EXPECT_EQ(std::filesystem::status(dir / "auth.ini").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::string c1, c2, c3, n;
  ASSERT_TRUE(AuthCodes::ReadForClient(folder, c1, c2, c3, n).ok());
  EXPECT_TRUE(codes.Matches(c1, c2, c3, n));
  std::string wrong = c2;
  // Choosing 'b' when the character is already 'a' makes sure the copy differs. The index needs a
  // code longer than 128 characters.
  wrong[128] = wrong[128] == 'a' ? 'b' : 'a';
  EXPECT_FALSE(codes.Matches(c1, wrong, c3, n));
  EXPECT_FALSE(codes.Matches(c1, c2, c3.substr(1), n));
  // Digits beyond the precision of a double do not matter; a different magnitude does.
  std::string close = n;
  close[128] = close[128] == '0' ? '1' : '0';
  EXPECT_TRUE(codes.Matches(c1, c2, c3, close));
  EXPECT_FALSE(codes.Matches(c1, c2, c3, n.substr(1)));

  AuthCodes again;
  // generated still holds true from the first load, so this call has to set it to false itself.
  ASSERT_TRUE(again.LoadOrGenerate(folder, generated).ok());
  EXPECT_FALSE(generated);
  EXPECT_TRUE(again.Matches(c1, c2, c3, n));
}

TEST(AuthCodesTest, MalformedFileIsAnErrorThatHidesTheValue) {
  TempDir dir;
  DataFolder folder(dir.path());
  dir.Write("auth.ini", "[AUTH]\r\nCode1=" + std::string(128, 'q') + "\r\n");
  AuthCodes codes;
  bool generated = false;
  Status s = codes.LoadOrGenerate(folder, generated);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.message().find("Code1"), std::string::npos);
  // Four letters are enough to catch a message that quotes only a shortened piece of the value.
  EXPECT_EQ(s.message().find("qqqq"), std::string::npos);
}

}  // namespace
}  // namespace parlowen
