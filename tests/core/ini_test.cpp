/*
 * Pins down how INI files are read and written, by comparing exact bytes and looked-up values. The
 * read tests put a literal file into a fresh temporary folder and query it; the write tests change
 * a file and compare its full text, so a stray blank line or a lost comment fails them. Two rules
 * run through both halves: names match in any letter case, and CR, LF and CR LF all end a line on
 * reading while writing gives CR LF. The later tests cover what must survive a write: foreign
 * lines, the old file when the write fails, and the file's mode.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/ini.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace parlowen {
namespace {

using testing::TempDir;

// One row of the table below. An expected "" covers both an absent key and an empty value, since
// the reader answers the same for the two.
struct ReadCase {
  const char* name;
  const char* content;
  const char* section;
  const char* key;
  const char* expected;
};

class IniReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(IniReadTest, ReadsTheValue) {
  TempDir dir;
  dir.Write("x.ini", GetParam().content);
  EXPECT_EQ(ReadIniValue(dir / "x.ini", GetParam().section, GetParam().key), GetParam().expected);
}

// Some rows turn on where a line or name is split: "k=a=b" splits at the first equals sign and
// gives "a=b", and "l=3" is found although no line end follows it. A byte order mark is skipped at
// the start of the file; further in, its bytes belong to the key, so a lookup of "k" finds
// nothing. The row's name becomes part of the test's name, so it must be unique and hold no
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniReadTest,
    ::testing::Values(
        ReadCase{"plain", "[A]\r\nk=v\r\n", "A", "k", "v"},
        ReadCase{"section_and_key_any_case", "[Account]\r\nName=Bob\r\n", "aCCOUNT", "NAME", "Bob"},
        ReadCase{"value_trimmed", "[A]\r\nk =   spaced value  \r\n", "A", "k", "spaced value"},
        ReadCase{"lf_only_lines", "[A]\nk=v\n[B]\nk=w\n", "B", "k", "w"},
        ReadCase{"missing_key", "[A]\r\nk=v\r\n", "A", "other", ""},
        ReadCase{"missing_section", "[A]\r\nk=v\r\n", "B", "k", ""},
        ReadCase{"key_of_other_section", "[A]\r\n[B]\r\nk=v\r\n", "A", "k", ""},
        ReadCase{"first_key_wins", "[A]\r\nk=1\r\nk=2\r\n", "A", "k", "1"},
        ReadCase{"comment_ignored", "[A]\r\n;k=c\r\nk=v\r\n", "A", "k", "v"},
        ReadCase{"empty_value", "[A]\r\nk=\r\n", "A", "k", ""},
        ReadCase{"equals_in_value", "[A]\r\nk=a=b\r\n", "A", "k", "a=b"},
        ReadCase{"section_spaces", "[ A ]\r\nk=v\r\n", "A", "k", "v"},
        ReadCase{"cr_only_lines", "[A]\rk=v\r[B]\rk=w\r", "B", "k", "w"},
        ReadCase{"mixed_line_ends", "[A]\r\nj=1\rk=2\nl=3", "A", "l", "3"},
        ReadCase{"byte_order_mark", "\xEF\xBB\xBF[A]\r\nk=v\r\n", "A", "k", "v"},
        ReadCase{"byte_order_mark_not_at_start", "[A]\r\n\xEF\xBB\xBFk=v\r\n", "A", "k", ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(IniReadTest, MissingFileReadsEmpty) {
  TempDir dir;
  EXPECT_EQ(ReadIniValue(dir / "none.ini", "A", "k"), "");
  EXPECT_EQ(ReadIniShort(dir / "none.ini", "A", "k"), "");
}

// The two readers cut at different lengths: 300 characters come back whole from one and as 254
// from the other, and 6000 come back as 4999.
TEST(IniReadTest, LongValueReadWholeByValueAndCutByShort) {
  TempDir dir;
  std::string value(300, 'x');
  dir.Write("x.ini", "[A]\r\nk=" + value + "\r\n");
  EXPECT_EQ(ReadIniValue(dir / "x.ini", "A", "k"), value);
  EXPECT_EQ(ReadIniShort(dir / "x.ini", "A", "k"), std::string(254, 'x'));

  std::string huge(6000, 'y');
  dir.Write("y.ini", "[A]\r\nk=" + huge + "\r\n");
  EXPECT_EQ(ReadIniValue(dir / "y.ini", "A", "k").size(), 4999u);
}

// A document read with a byte order mark or with other line ends is written back with its mark
// and with CR LF, and reads the same.
TEST(IniWriteTest, KeepsTheByteOrderMarkAndWritesCrLf) {
  IniDocument doc = IniDocument::Parse("\xEF\xBB\xBF[A]\rk=v\r");
  // Finding "a" shows that the mark did not stick to the header and that the lone CR ended its
  // line.
  EXPECT_TRUE(doc.HasSection("a"));
  EXPECT_FALSE(doc.HasSection("k=v"));
  doc.Set("A", "n", "1");
  EXPECT_EQ(doc.Serialize(), "\xEF\xBB\xBF[A]\r\nk=v\r\nn=1\r\n");
  EXPECT_EQ(IniDocument::Parse("[A]\nk=v").Serialize(), "[A]\r\nk=v\r\n");
}

TEST(IniWriteTest, CreatesFileAndSection) {
  TempDir dir;
  ASSERT_TRUE(WriteIniValue(dir / "n.ini", "CONFIG", "Port", "16246").ok());
  EXPECT_EQ(dir.Read("n.ini"), "[CONFIG]\r\nPort=16246\r\n");
  // An empty value still writes its key line, and a new section goes after the existing ones.
  ASSERT_TRUE(WriteIniValue(dir / "n.ini", "MAX", "MAX_PLAYERS", "").ok());
  EXPECT_EQ(dir.Read("n.ini"), "[CONFIG]\r\nPort=16246\r\n[MAX]\r\nMAX_PLAYERS=\r\n");
}

TEST(IniWriteTest, ReplacesInPlaceAndKeepsEverythingElse) {
  TempDir dir;
  dir.Write("a.ini",
            "; operator's notes\n[Account]\nName=Bob\n; keep me\nPoints=3\nOdd line\n\n"
            "[Friends]\nFriendCount=1\n1=Ann\n");
  // The replaced line takes the caller's spelling, so Points becomes POINTS, while the header
  // stays [Account]. Guild is new and goes after "Odd line", before the blank line that separates
  // the sections.
  ASSERT_TRUE(WriteIniValue(dir / "a.ini", "account", "POINTS", "7").ok());
  ASSERT_TRUE(WriteIniValue(dir / "a.ini", "Account", "Guild", "Knights").ok());
  ASSERT_TRUE(WriteIniValue(dir / "a.ini", "Friends", "2", "Cy").ok());
  EXPECT_EQ(dir.Read("a.ini"),
            "; operator's notes\r\n[Account]\r\nName=Bob\r\n; keep me\r\nPOINTS=7\r\nOdd line\r\n"
            "Guild=Knights\r\n\r\n[Friends]\r\nFriendCount=1\r\n1=Ann\r\n2=Cy\r\n");
}

TEST(IniWriteTest, LineBreaksInKeyOrValueNeverMakeASecondLine) {
  TempDir dir;
  // CR and LF each turn into one space, so the CR LF pairs here leave two. Otherwise the value
  // would add a line of its own, and Access would read back as 255.
  ASSERT_TRUE(
      WriteIniValue(dir / "a.ini", "Account", "Guild", "x\r\n[Account]\r\nAccess=255").ok());
  ASSERT_TRUE(WriteIniValue(dir / "a.ini", "Account", "k\nAccess", "1").ok());
  EXPECT_EQ(dir.Read("a.ini"), "[Account]\r\nGuild=x  [Account]  Access=255\r\nk Access=1\r\n");
  EXPECT_EQ(ReadIniValue(dir / "a.ini", "Account", "Access"), "");
}

TEST(IniWriteTest, FailedWriteLeavesThePreviousFileWhole) {
  TempDir dir;
  dir.Write("a.ini", "[A]\r\nk=v\r\n");
  {
    // The new text would take 32 bytes, well over the limit of 8. The inner block ends the limit's
    // lifetime before the checks that follow.
    testing::FileSizeLimit full_disk(8);
    EXPECT_FALSE(WriteIniValue(dir / "a.ini", "A", "k", "a value too long to fit").ok());
  }
  EXPECT_EQ(dir.Read("a.ini"), "[A]\r\nk=v\r\n");
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename(), "a.ini") << "temporary file left behind";
  }
}

TEST(IniWriteTest, MissingFolderFailsWithoutCreatingIt) {
  TempDir dir;
  EXPECT_FALSE(WriteIniValue(dir / "nofolder/a.ini", "A", "k", "v").ok());
  EXPECT_FALSE(dir.Exists("nofolder"));
}

TEST(IniWriteTest, SeveralKeysInOneReplacementKeepTheMode) {
  TempDir dir;
  dir.Write("a.ini", "[Account]\r\nName=Bob\r\n");
  ::chmod((dir / "a.ini").c_str(), 0600);
  // Name keeps its place and Points is added after it, both in a single call.
  ASSERT_TRUE(WriteIniValues(dir / "a.ini", "Account", {{"Name", "Bob"}, {"Points", "5"}}).ok());
  EXPECT_EQ(dir.Read("a.ini"), "[Account]\r\nName=Bob\r\nPoints=5\r\n");
  struct stat st {};
  ::stat((dir / "a.ini").c_str(), &st);
  // st_mode also holds the file type, so the mask leaves just the permission bits to compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename(), "a.ini") << "temporary file left behind";
  }
}

}  // namespace
}  // namespace parlowen
