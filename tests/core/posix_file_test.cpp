#include "core/posix_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace parlowen {
namespace {

using testing::TempDir;

// Returns the permission bits plus setuid, setgid and sticky, without the file type. If stat
// fails, the test is marked failed and the result is 0, since st starts zeroed.
unsigned ModeOf(const std::filesystem::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  return st.st_mode & 07777;
}

// One entry to read and what must come of it. This type and the one of the same name in the INI
// tests sit in unnamed namespaces, so they do not clash.
struct ReadCase {
  const char* name;
  void (*make)(const TempDir& dir);  // makes the entry "x"
  // The limit is inclusive: with 4, a file of 4 bytes is read and one of 5 is refused.
  std::size_t max_bytes;
  ReadOutcome outcome;
  // A string_view with its own length, since the content may hold a NUL byte.
  std::string_view content;
  bool regular;
};

class ReadWholeFileTable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadWholeFileTable, TellsEachOutcomeApart) {
  const ReadCase& c = GetParam();
  TempDir dir;
  c.make(dir);
  // Old text in the buffer shows whether a failed read clears it; the rows that fail expect "".
  std::string out = "stale";
  const ReadResult result = ReadWholeFile(dir / "x", out, c.max_bytes);
  EXPECT_EQ(result.outcome, c.outcome);
  EXPECT_EQ(result.status.ok(), c.outcome == ReadOutcome::kRead) << result.status.message();
  if (!result.status.ok()) {
    // The message must name the path for each failure, a missing file included.
    EXPECT_NE(result.status.message().find((dir / "x").string()), std::string::npos)
        << result.status.message();
  }
  EXPECT_EQ(out, c.content);
  EXPECT_EQ(IsRegularFile(dir / "x"), c.regular);
}

// A file over the limit is still a regular file, so its last field is true. The last row passes
// length 7 explicitly (a, CR, LF, b, NUL, c, LF), because a plain C string would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadWholeFileTable,
    ::testing::Values(
        ReadCase{"missing", [](const TempDir&) {}, kNoSizeLimit, ReadOutcome::kMissing, "", false},
        ReadCase{"folder", [](const TempDir& dir) { std::filesystem::create_directory(dir / "x"); },
                 kNoSizeLimit, ReadOutcome::kNotRegularFile, "", false},
        // Opening a FIFO for reading would wait for a writer if it were not refused first.
        ReadCase{"fifo_without_a_writer",
                 [](const TempDir& dir) { ASSERT_EQ(::mkfifo((dir / "x").c_str(), 0600), 0); },
                 kNoSizeLimit, ReadOutcome::kNotRegularFile, "", false},
        ReadCase{"one_byte_over_the_limit", [](const TempDir& dir) { dir.Write("x", "12345"); }, 4,
                 ReadOutcome::kTooLarge, "", true},
        ReadCase{"exactly_the_limit", [](const TempDir& dir) { dir.Write("x", "1234"); }, 4,
                 ReadOutcome::kRead, "1234", true},
        ReadCase{"bytes_as_they_are",
                 [](const TempDir& dir) { dir.Write("x", std::string("a\r\nb\0c\n", 7)); },
                 kNoSizeLimit, ReadOutcome::kRead, std::string_view("a\r\nb\0c\n", 7), true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ReadWholeFile, AFileUnderAMissingFolderIsMissing) {
  TempDir dir;
  dir.Write("file", "not a folder");
  std::string out;
  EXPECT_EQ(ReadWholeFile(dir / "nofolder/x", out).outcome, ReadOutcome::kMissing);
  // Here the parent is a regular file, for which the system reports ENOTDIR rather than ENOENT;
  // both must count as missing.
  EXPECT_EQ(ReadWholeFile(dir / "file/x", out).outcome, ReadOutcome::kMissing);
}

TEST(ReadWholeFile, ReadsAFileLargerThanOneBuffer) {
  TempDir dir;
  std::string big(200000, 'x');
  // One differing byte far into the file reveals pieces that were lost, repeated or put together
  // in the wrong order.
  big[150000] = 'y';
  dir.Write("big", big);
  std::string out;
  ASSERT_TRUE(ReadWholeFile(dir / "big", out).ok());
  EXPECT_EQ(out, big);
}

TEST(AppendToFile, CreatesTheFileWithTheModeThenAppends) {
  TempDir dir;
  ASSERT_TRUE(AppendToFile(dir / "log.txt", "one\r\n", 0600).ok());
  EXPECT_EQ(ModeOf(dir / "log.txt"), 0600u);
  // The mode argument matters only when the file is created, so 0644 has no effect on this second
  // call.
  ASSERT_TRUE(AppendToFile(dir / "log.txt", "two\r\n", 0644).ok());
  // Appending nothing succeeds and leaves the content alone.
  ASSERT_TRUE(AppendToFile(dir / "log.txt", "", 0644).ok());
  EXPECT_EQ(dir.Read("log.txt"), "one\r\ntwo\r\n");
  EXPECT_EQ(ModeOf(dir / "log.txt"), 0600u) << "an existing file keeps its mode";
}

TEST(AppendToFile, NeverCreatesAMissingFolder) {
  TempDir dir;
  Status s = AppendToFile(dir / "nofolder/log.txt", "line", 0644);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(),
            "cannot open " + (dir / "nofolder/log.txt").string() + ": " + std::strerror(ENOENT));
  EXPECT_FALSE(dir.Exists("nofolder"));
}

TEST(AppendToFile, AnAppendCutShortIsCutBackAndTheNextStartsOnItsOwnLine) {
  TempDir dir;
  ASSERT_TRUE(AppendToFile(dir / "log.txt", "one\r\n", 0644).ok());
  Status s = Status::Ok();
  {
    testing::FileSizeLimit full_disk(8);  // room for three bytes of the next line
    s = AppendToFile(dir / "log.txt", "second line\r\n", 0644);
  }
  ASSERT_FALSE(s.ok());
  // A file size limit gives EFBIG, not the ENOSPC of a disk that is really full.
  EXPECT_EQ(s.message(),
            "cannot write " + (dir / "log.txt").string() + ": " + std::strerror(EFBIG));
  // The file had 5 bytes, so "sec" fitted before the write failed. Those three bytes must be gone,
  // or the next append would produce "secthree".
  EXPECT_EQ(dir.Read("log.txt"), "one\r\n");
  ASSERT_TRUE(AppendToFile(dir / "log.txt", "three\r\n", 0644).ok());
  EXPECT_EQ(dir.Read("log.txt"), "one\r\nthree\r\n");
}

TEST(WriteAll, AWriteCutShortIsAnErrorWithTheCause) {
  TempDir dir;
  const int fd = ::open((dir / "f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  Status s = Status::Ok();
  {
    testing::FileSizeLimit full_disk(8);
    s = WriteAll(fd, "more than eight bytes");
  }
  ::close(fd);
  ASSERT_FALSE(s.ok());
  // WriteAll knows only a descriptor, so its message is the bare cause without a path.
  EXPECT_EQ(s.message(), std::strerror(EFBIG));
  // The first 8 bytes stay in the file: WriteAll does not cut back what it wrote.
  EXPECT_EQ(dir.Read("f"), "more tha");
}

// Keeping the mode of a replaced file through WriteIniValues is covered in ini_test.cpp; this
// shows which mode wins when the caller's mode for a new file differs from the existing one.
TEST(ReplaceFileAtomically, ANewFileGetsTheGivenModeAnExistingOneKeepsItsOwn) {
  TempDir dir;
  ASSERT_TRUE(ReplaceFileAtomically(dir / "new.txt", "first", 0600).ok());
  EXPECT_EQ(ModeOf(dir / "new.txt"), 0600u);

  dir.Write("old.txt", "before");
  // The mode is set by chmod because, unlike the mode of a newly created file, it does not depend
  // on the umask.
  ASSERT_EQ(::chmod((dir / "old.txt").c_str(), 0640), 0);
  ASSERT_TRUE(ReplaceFileAtomically(dir / "old.txt", "after", 0600).ok());
  EXPECT_EQ(ModeOf(dir / "old.txt"), 0640u);
  EXPECT_EQ(dir.Read("old.txt"), "after");
}

TEST(ReplaceFileAtomically, AFolderInTheWayIsReportedAndNothingIsLeftBehind) {
  TempDir dir;
  // A folder cannot be replaced by a file, so the replacement has to fail.
  std::filesystem::create_directories(dir / "x.txt/inside");
  const std::string before = dir.Image();
  Status s = ReplaceFileAtomically(dir / "x.txt", "content");
  ASSERT_FALSE(s.ok());
  // Searching backwards from position 0 tests for a prefix; the system's cause after it is left
  // open.
  EXPECT_EQ(s.message().rfind("cannot write " + (dir / "x.txt").string() + ": ", 0), 0u)
      << s.message();
  // Comparing the whole folder also catches a temporary file that was not removed.
  EXPECT_EQ(dir.Image(), before);
}

// A batch whose steps run one after another or all at once: a temporary file that cannot be
// flushed (gone before the commit) and a rename that fails (a folder in the way) are each
// reported for their own file and leave it as it was; every other file is replaced, and no
// temporary file is left.
TEST(CommitReplacements, EachFailureIsReportedForItsOwnFileWhetherTheStepsRunInTurnOrAtOnce) {
  const RunEach at_once = [](std::size_t count, const std::function<void(std::size_t)>& task) {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < count; ++i) threads.emplace_back(task, i);
    for (std::thread& t : threads) t.join();
  };
  for (const RunEach& run_each : {RunEach{}, at_once}) {
    SCOPED_TRACE(run_each ? "at once" : "in turn");
    TempDir dir;
    const std::vector<std::string> names = {"a.txt", "gone.txt", "b.txt", "dir.txt", "c.txt"};
    std::vector<StagedReplacement> batch(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == "dir.txt") {
        std::filesystem::create_directories(dir / "dir.txt/inside");
      } else {
        dir.Write(names[i], "old " + names[i]);
      }
      batch[i].file = dir / names[i];
      ASSERT_TRUE(StageReplacement(batch[i], "new " + names[i], 0600).ok()) << names[i];
    }
    ASSERT_EQ(::unlink(batch[1].temp.c_str()), 0);

    CommitReplacements(batch, run_each);
    for (std::size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i]);
      EXPECT_TRUE(batch[i].temp.empty());
      if (names[i] == "gone.txt" || names[i] == "dir.txt") {
        ASSERT_FALSE(batch[i].status.ok());
        EXPECT_EQ(batch[i].status.message().rfind("cannot write " + (dir / names[i]).string(), 0),
                  0u)
            << batch[i].status.message();
        continue;
      }
      EXPECT_TRUE(batch[i].status.ok()) << batch[i].status.message();
      EXPECT_EQ(dir.Read(names[i]), "new " + names[i]);
    }
    EXPECT_EQ(dir.Read("gone.txt"), "old gone.txt");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "dir.txt/inside"));
    EXPECT_EQ(RemoveTemporaryFiles(dir.path(), {kTemporaryPrefix}), 0);
  }
}

}  // namespace
}  // namespace parlowen
