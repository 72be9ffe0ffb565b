// The store writer: log files kept open and reopened, and the order of the writes handed to it
// against the reads of a running server (a login, statistics, "Close").
#include "store/store_writer.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/data_folder.h"
#include "core/ini.h"
#include "core/posix_file.h"
#include "server/server.h"
#include "session/logging.h"
#include "store/account_file.h"
#include "store/account_file_writes.h"
#include "store/append_files.h"
#include "store/password_hash.h"
#include "store_fixture.h"
#include "support/file_size_limit.h"
#include "support/thread_priority.h"

namespace parlowen::testing::store {
namespace {

namespace fs = std::filesystem;

TEST(AppendFiles, KeepsTheFileOpenAndCutsBackALineTheDiskHasNoRoomFor) {
  TempDir dir;
  AppendFiles files;
  ASSERT_TRUE(files.Append(dir / "log.txt", "one\r\n", 0644).ok());
  ASSERT_TRUE(files.Append(dir / "log.txt", "two\r\n", 0644).ok());
  EXPECT_EQ(files.open_files(), 1u);
  Status s = Status::Ok();
  {
    testing::FileSizeLimit full_disk(13);  // room for three bytes of the next line
    s = files.Append(dir / "log.txt", "third line\r\n", 0644);
  }
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(),
            "cannot write " + (dir / "log.txt").string() + ": " + std::strerror(EFBIG));
  EXPECT_EQ(dir.Read("log.txt"), "one\r\ntwo\r\n");
  ASSERT_TRUE(files.Append(dir / "log.txt", "four\r\n", 0644).ok());
  EXPECT_EQ(dir.Read("log.txt"), "one\r\ntwo\r\nfour\r\n");
}

// Each line goes where the path points when it is written: a file moved away or replaced, or a
// log folder replaced, gets no more lines; a missing folder is never made.
TEST(AppendFiles, ReopensThePathWhenItNamesAnotherFile) {
  TempDir dir;
  fs::create_directory(dir / "logs");
  const fs::path log = dir / "logs" / "player.txt";
  AppendFiles files;
  ASSERT_TRUE(files.Append(log, "a\r\n", 0644).ok());
  fs::rename(log, dir / "logs" / "moved.txt");
  ASSERT_TRUE(files.Append(log, "b\r\n", 0644).ok());
  dir.Write("logs/new.txt", "replaced\r\n");
  fs::rename(dir / "logs" / "new.txt", log);
  ASSERT_TRUE(files.Append(log, "c\r\n", 0644).ok());
  fs::rename(dir / "logs", dir / "logs.old");
  fs::create_directory(dir / "logs");
  ASSERT_TRUE(files.Append(log, "d\r\n", 0644).ok());
  EXPECT_EQ(dir.Read("logs.old/moved.txt"), "a\r\n");
  EXPECT_EQ(dir.Read("logs.old/player.txt"), "replaced\r\nc\r\n");
  EXPECT_EQ(dir.Read("logs/player.txt"), "d\r\n");

  fs::remove_all(dir / "logs");
  Status lost = files.Append(log, "e\r\n", 0644);
  EXPECT_FALSE(lost.ok());
  EXPECT_EQ(lost.message(), "cannot open " + log.string() + ": " + std::strerror(ENOENT));
  EXPECT_FALSE(fs::exists(dir / "logs"));
  EXPECT_EQ(files.open_files(), 0u);
}

TEST(StoreWriter, WritesInTheOrderHandedOverAndReportsALineItCouldNotWrite) {
  TempDir dir;
  std::string expected;
  std::vector<std::string> failures;
  {
    StoreWriter writer;
    writer.HoldUntilWaited();
    for (int i = 0; i < 500; ++i) {
      const std::string line = "line " + std::to_string(i) + "\r\n";
      writer.Append(dir / "log.txt", line, 0644);
      expected += line;
      if (i == 250) {
        writer.Queue(dir / "other.txt", [&dir] { dir.Write("other.txt", "queued"); });
      }
    }
    EXPECT_FALSE(dir.Exists("log.txt"));  // held: nothing written yet
    EXPECT_TRUE(writer.Pending(dir / "OTHER.TXT"));
    writer.WaitFor(dir / "other.txt");
    EXPECT_FALSE(writer.Pending(dir / "other.txt"));
    EXPECT_EQ(dir.Read("other.txt"), "queued");
    writer.Drain();
    EXPECT_EQ(dir.Read("log.txt"), expected);
    writer.Append(dir / "no folder" / "log.txt", "lost\r\n", 0644,
                  [&failures](const Status& s) { failures.push_back(s.message()); });
    writer.HoldUntilWaited();
    writer.Append(dir / "log.txt", "last\r\n", 0644);
  }  // the writer finishes what is queued before it goes
  EXPECT_EQ(dir.Read("log.txt"), expected + "last\r\n");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].find("cannot open "), 0u) << failures[0];
}

// The heap in use now, as the allocator counts it (large blocks it maps on their own included); 0
// where it does not (a sanitizer's allocator).
std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// With the disk stalled, a flood of short lines: what waits is bounded by its whole cost (the jobs
// and their texts, not the line's bytes alone), and what is lost is counted and said.
TEST(StoreWriter, TheBacklogCountsTheWholeCostOfManyShortLinesAndReportsWhatItLoses) {
  TempDir dir;
  constexpr int kLines = 2000000;
  StoreWriter writer;
  writer.Stall();
  const std::size_t heap_before = HeapInUse();
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < kLines; ++i) writer.Append(dir / "log.txt", "x\r\n", 0644);
  const StoreWriter::Counts held = writer.counts();
  const std::size_t heap_grown = HeapInUse() - heap_before;
  EXPECT_LE(held.queued_bytes, StoreWriter::kMaxQueuedBytes);
  if (heap_before != 0) {
    // The counted cost is what the waiting lines really hold, give or take the queue's blocks.
    EXPECT_LE(heap_grown, StoreWriter::kMaxQueuedBytes + StoreWriter::kMaxQueuedBytes / 4);
    EXPECT_GE(heap_grown, held.queued_bytes / 2);
  }
  EXPECT_GT(held.lines_dropped, 0u);
  EXPECT_EQ(held.lines_dropped + held.queued_jobs, static_cast<std::size_t>(kLines));

  writer.EndStall();
  writer.Drain();
  writer.Append(dir / "log.txt", "after\r\n", 0644);
  writer.Drain();
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors,
            "Log lines are being lost: the store writer's backlog is full (16 MiB "
            "waiting).\n" +
                std::to_string(held.lines_dropped) +
                " log lines were lost while the store writer's backlog was full (" +
                std::to_string(held.lines_dropped) + " since the start).\n");
  EXPECT_EQ(writer.LinesDropped(), held.lines_dropped);
  EXPECT_EQ(dir.Read("log.txt").size(), 3 * held.queued_jobs + 7);
}

// A job that may be refused (a friend add, a create, an operator's edit) is refused when the
// backlog is full, and counted; one that carries a session's data (a save) is always taken.
TEST(StoreWriter, RefusesWhatMayBeRefusedWhenTheBacklogIsFull) {
  StoreWriter writer;
  writer.Stall();
  int ran = 0;
  ASSERT_TRUE(writer.TryQueue(
      {}, [&ran] { ++ran; }, StoreWriter::kMaxQueuedBytes - 10));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(writer.TryQueue(
      {}, [&ran] { ++ran; }, 100));
  writer.Queue(
      {}, [&ran] { ++ran; }, 100);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("A file write was refused: the store writer's backlog is full"),
            std::string::npos)
      << errors;
  EXPECT_EQ(writer.counts().jobs_refused, 1u);
  EXPECT_EQ(writer.counts().queued_jobs, 2u);
  writer.EndStall();
  writer.Drain();
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(writer.counts().queued_bytes, 0u);
}

// A crowd's saves: with more jobs queued than one batch, the writer runs at the priority it
// started with (the server thread's) until the queue is empty, and below it again afterwards; a
// queue of one batch never lifts it.
TEST(StoreWriter, FallenBehindItRunsAtTheServerThreadsPriorityUntilCaughtUp) {
  if (!MayRaiseAgain()) GTEST_SKIP() << "this process may not raise a thread's priority again";
  const int server = ThisThreadsNice();
  asio::io_context io;
  StoreWriter writer(io);
  const auto nice_of_jobs = [&writer](std::size_t count) {
    std::vector<int> seen(count, -100);
    writer.Stall();
    for (std::size_t i = 0; i < count; ++i) {
      writer.Queue(
          {}, [&seen, i] { seen[i] = ThisThreadsNice(); }, 1);
    }
    writer.EndStall();
    writer.Drain();
    return seen;
  };
  const std::vector<int> crowd = nice_of_jobs(StoreWriter::kMaxBatch + 2);
  EXPECT_EQ(crowd.front(), server);
  EXPECT_EQ(crowd.back(), server);
  const std::vector<int> batch = nice_of_jobs(StoreWriter::kMaxBatch);
  EXPECT_EQ(batch.front(), kWorkerNice);
  EXPECT_EQ(batch.back(), kWorkerNice);
}

// A job's outcome runs on the server thread (the io_context's), posted before the job counts as
// finished, so that a wait for the writes queued before it is answered after the outcome; once the
// writer has gone, outcomes still to run are dropped.
TEST(StoreWriter, AnswersRunOnTheServerThreadBeforeTheWaitBehindThemAndNotOnceItHasGone) {
  asio::io_context io;
  std::vector<std::string> order;
  std::thread::id answered_on;
  {
    StoreWriter writer(io);
    writer.Queue("a", [&writer, &order, &answered_on] {
      writer.Answer([&order, &answered_on] {
        answered_on = std::this_thread::get_id();
        order.push_back("outcome");
      });
    });
    writer.AfterQueued([&writer, &order] { writer.Answer([&order] { order.push_back("wait"); }); });
    writer.Drain();
    io.run();
    EXPECT_EQ(order, (std::vector<std::string>{"outcome", "wait"}));
    EXPECT_EQ(answered_on, std::this_thread::get_id());

    writer.Queue("b", [&writer, &order] { writer.Answer([&order] { order.push_back("late"); }); });
    writer.Drain();
  }
  io.restart();
  io.run();
  EXPECT_EQ(order.size(), 2u) << "an answer ran after its writer had gone";
}

class WriterOrder : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(world_.Start()); }

  fs::path File(std::string_view name) const {
    return world_.dir() / "accounts" / (std::string(name) + ".ini");
  }
  bool SaveQueued(std::string_view name) {
    return WaitUntil([&] {
      return world_.Run([&](Server& s) { return FileStoreOf(s).WritesQueued(File(name)); });
    });
  }
  // Gives the playing slot's account new values, and holds the store writer from now on.
  void ChangeAndHold(int slot, int points, std::string guild) {
    world_.Run([&](Server& s) {
      s.state().Slot(slot)->Points = static_cast<std::int16_t>(points);
      s.state().Slot(slot)->Guild = guild;
      s.writer().HoldUntilWaited();
    });
  }

  ServerWorld world_;
};

// The save of a player who has just left is still queued when his account is asked for again:
// the statistics and the next login read it only once it is in the file.
TEST_F(WriterOrder, ReadsOfAnAccountComeAfterItsSaveStillInFlight) {
  WriteAccountFile(world_.dir(), "Bob", "pw");
  WriteAccountFile(world_.dir(), "Ann", "pw");
  int ann_slot = 0;
  client::Connection ann = world_.LogIn("Ann", "pw", ann_slot);
  ASSERT_NE(ann_slot, 0);

  {
    int slot = 0;
    client::Connection bob = world_.LogIn("Bob", "pw", slot);
    ASSERT_NE(slot, 0);
    ChangeAndHold(slot, 77, "Knights");
  }  // Bob leaves
  ASSERT_TRUE(SaveQueued("Bob"));
  EXPECT_EQ(ReadIniValue(File("Bob"), "Account", "Points"), "");  // provably in flight
  ASSERT_EQ(ann.Send({"playerstatspacket", "Bob"}), client::Status::kOk);
  auto stats = ann.ReadUntil("PLAYERSTATSPACKET");
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->Field(1), "77");
  EXPECT_EQ(stats->Field(9), "Knights");

  {
    int slot = 0;
    client::Connection bob = world_.LogIn("Bob", "pw", slot);
    ASSERT_NE(slot, 0);
    ChangeAndHold(slot, 88, "Lancers");
  }
  ASSERT_TRUE(SaveQueued("Bob"));
  EXPECT_EQ(ReadIniValue(File("Bob"), "Account", "Points"), "77");
  int slot = 0;
  client::Connection bob = world_.LogIn("Bob", "pw", slot);
  ASSERT_NE(slot, 0);
  const auto [points, guild] = world_.Run([slot](Server& s) {
    return std::make_pair(s.state().Slot(slot)->Points, s.state().Slot(slot)->Guild);
  });
  EXPECT_EQ(points, 88);
  EXPECT_EQ(guild, "Lancers");
}

// "Close" returns only once every write handed to the writer is in its file: the saves of the
// players who left before it, still queued behind the held writer, and those of the players it
// saves itself.
TEST_F(WriterOrder, CloseLosesNoQueuedWrite) {
  constexpr int kPlayers = 12;
  std::vector<client::Connection> clients;
  std::vector<int> slots(kPlayers);
  for (int i = 0; i < kPlayers; ++i) {
    WriteAccountFile(world_.dir(), "P" + std::to_string(i), "pw");
    clients.push_back(world_.LogIn("P" + std::to_string(i), "pw", slots[i]));
    ASSERT_NE(slots[i], 0);
  }
  for (int i = 0; i < kPlayers; ++i) ChangeAndHold(slots[i], 100 + i, "G" + std::to_string(i));
  for (int i = 0; i < kPlayers / 2; ++i) clients[i].Close();
  for (int i = 0; i < kPlayers / 2; ++i) ASSERT_TRUE(SaveQueued("P" + std::to_string(i)));
  world_.Run([](Server& s) { AppendLog(s.lobby(), "before the stop", kAdminLog); });
  EXPECT_EQ(ReadIniValue(File("P0"), "Account", "Points"), "");

  world_.Run([](Server& s) { s.Close(); });
  for (int i = 0; i < kPlayers; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ReadIniValue(File("P" + std::to_string(i)), "Account", "Points"),
              std::to_string(100 + i));
    EXPECT_EQ(ReadIniValue(File("P" + std::to_string(i)), "Account", "Guild"),
              "G" + std::to_string(i));
  }
  EXPECT_NE(world_.dir().Read("logs/admin.txt").find("before the stop"), std::string::npos);
  EXPECT_TRUE(world_.dir().Exists("logs/12.21.2026/14.05.09/Main.txt"));
}

// Saves of many accounts queued together are written as batches: each file is still checked
// against the identity its slot holds (one replaced behind its slot is left alone and reported),
// every other one holds its save, the outcomes come back in the order the saves were queued, and
// no temporary file is left.
TEST(StoreWriter, SavesQueuedTogetherAreWrittenInBatchesAndEachFileIsStillChecked) {
  constexpr int kAccounts = 2 * static_cast<int>(StoreWriter::kMaxBatch) + 30;
  TempDir dir;
  fs::create_directories(dir / "accounts");
  asio::io_context io;
  StoreWriter writer(io);
  AccountFileWrites accounts(writer, kTestIterations);
  const std::string hashed = HashPassword("pw", 1);
  std::vector<FileIdentity> identities;
  for (int i = 0; i < kAccounts; ++i) {
    const std::string name = "A" + std::to_string(i);
    dir.Write("accounts/" + name + ".ini", "[Account]\r\nName=" + name + "\r\nPassword=" + hashed +
                                               "\r\nPoints=0\r\n[Friends]\r\nFriendCount=0\r\n");
    identities.push_back(IdentifyAccountFile(dir / "accounts" / (name + ".ini")));
  }
  constexpr int kReplaced = 600;  // in the second batch
  dir.Write("accounts/A600.ini", "[Account]\r\nName=A600\r\nPassword=" + hashed + "\r\n");

  writer.HoldUntilWaited();
  std::vector<int> order;
  std::vector<Status> outcomes(kAccounts, Status::Ok());
  for (int i = 0; i < kAccounts; ++i) {
    AccountFields fields;
    fields.SetName("A" + std::to_string(i));
    fields.Points = static_cast<std::int16_t>(i + 1);
    fields.Password = hashed;
    accounts.Save(dir / "accounts" / ("A" + std::to_string(i) + ".ini"), identities[i], fields,
                  [&order, &outcomes, i](Status saved, FileIdentity) {
                    order.push_back(i);
                    outcomes[i] = std::move(saved);
                  });
  }
  writer.Drain();
  io.restart();
  while (static_cast<int>(order.size()) < kAccounts && io.run_one_for(std::chrono::seconds(10))) {
  }
  ASSERT_EQ(static_cast<int>(order.size()), kAccounts);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  for (int i = 0; i < kAccounts; ++i) {
    const fs::path file = dir / "accounts" / ("A" + std::to_string(i) + ".ini");
    if (i == kReplaced) {
      EXPECT_FALSE(outcomes[i].ok());
      EXPECT_NE(outcomes[i].message().find("has been replaced"), std::string::npos);
      EXPECT_EQ(ReadIniValue(file, "Account", "Points"), "");
      continue;
    }
    EXPECT_TRUE(outcomes[i].ok()) << i << ": " << outcomes[i].message();
    EXPECT_EQ(ReadIniValue(file, "Account", "Points"), std::to_string(i + 1)) << i;
    EXPECT_EQ(ReadIniValue(file, "Friends", "FriendCount"), "0") << i;
  }
  EXPECT_EQ(RemoveTemporaryFiles(dir / "accounts", {kTemporaryPrefix}), 0);
}

}  // namespace
}  // namespace parlowen::testing::store
