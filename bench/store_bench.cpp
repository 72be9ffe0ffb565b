// Figures of the store, measured side by side in one run:
//   AccountFileExists and a LoadAccount's reads (find the file, read its keys into a slot) with 10
//   and with 100,000 account files, the name asked in its own letter case and in another one.
//   Both folders are asked the same number of distinct names (10, spread over the folder), so
//   that the pair shows what the folder's size costs; one more run asks all 100,000 in turn;
//   one PBKDF2 verification at the default iteration count; AddressBanned over 10,000 bans; a
//   crowd of 5000 saves written one by one and in batches.
// Run: store_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <asio/io_context.hpp>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/data_folder.h"
#include "core/text.h"
#include "session/server_state.h"
#include "store/account_file.h"
#include "store/account_file_writes.h"
#include "store/ban_list.h"
#include "store/file_account_store.h"
#include "store/hash_pool.h"
#include "store/password_checks.h"
#include "store/password_hash.h"
#include "store/store_writer.h"

namespace parlowen {
namespace {

namespace fs = std::filesystem;

// A data folder with `count` account files User0.ini ... and a store over it; built once per
// count and removed at exit.
class AccountsFolder {
 public:
  explicit AccountsFolder(int count) : count_(count) {
    std::string pattern = (fs::temp_directory_path() / "store-bench-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    fs::create_directories(root_ / "accounts");
    const std::string hashed = HashPassword("pw", 1000);
    for (int i = 0; i < count; ++i) {
      const std::string name = Name(i);
      std::FILE* f = std::fopen((root_ / "accounts" / (name + ".ini")).c_str(), "wb");
      std::fprintf(f,
                   "[Account]\r\nName=%s\r\nPassword=%s\r\nPoints=%d\r\nAccess=0\r\n"
                   "Email=user%d@example.org\r\nLocation=Somewhere\r\nMessage=Hello there\r\n"
                   "Guild=Knights\r\nGuildAccess=1\r\nWebsite=\r\nRealName=User\r\n"
                   "[Friends]\r\nFriendCount=0\r\n",
                   name.c_str(), hashed.c_str(), i % 1000, i);
      std::fclose(f);
    }
    writer_ = std::make_unique<StoreWriter>(io_);
    pool_ = std::make_unique<HashPool>(io_, 1);
    checks_ = std::make_unique<PasswordChecks>(*pool_, 1000);
    store_ = std::make_unique<FileAccountStore>(DataFolder(root_), *checks_, *writer_);
  }
  ~AccountsFolder() {
    store_.reset();
    checks_.reset();
    pool_.reset();
    writer_.reset();
    std::error_code error;
    fs::remove_all(root_, error);
  }

  static std::string Name(int i) { return "User" + std::to_string(i); }
  int count() const { return count_; }
  const fs::path& root() const { return root_; }
  FileAccountStore& store() { return *store_; }
  PasswordChecks& checks() { return *checks_; }
  StoreWriter& writer() { return *writer_; }

  static AccountsFolder& Get(int count) {
    static std::map<int, std::unique_ptr<AccountsFolder>> folders;
    auto& folder = folders[count];
    if (!folder) folder = std::make_unique<AccountsFolder>(count);
    return *folder;
  }

 private:
  int count_;
  fs::path root_;
  asio::io_context io_;
  std::unique_ptr<StoreWriter> writer_;
  std::unique_ptr<HashPool> pool_;
  std::unique_ptr<PasswordChecks> checks_;
  std::unique_ptr<FileAccountStore> store_;
};

// The names asked: `distinct` of them, spread evenly over the folder, in turn.
std::string NameAt(const AccountsFolder& folder, std::int64_t step, std::int64_t distinct,
                   bool other_case) {
  const std::int64_t count = folder.count();
  const std::int64_t k = distinct < count ? distinct : count;
  std::string name = AccountsFolder::Name(static_cast<int>((step % k) * (count / k)));
  return other_case ? ToLower(name) : name;
}

void BM_AccountFileExists(benchmark::State& state) {
  AccountsFolder& folder = AccountsFolder::Get(static_cast<int>(state.range(0)));
  const bool other_case = state.range(1) != 0;
  const std::int64_t distinct = state.range(2);
  std::int64_t step = 0;
  for (auto _ : state) {
    bool exists = folder.store().AccountFileExists(NameAt(folder, step++, distinct, other_case));
    if (!exists) state.SkipWithError("account not found");
    benchmark::DoNotOptimize(exists);
  }
}
BENCHMARK(BM_AccountFileExists)
    ->ArgNames({"files", "other_case", "names"})
    ->Args({10, 0, 10})
    ->Args({100000, 0, 10})
    ->Args({10, 1, 10})
    ->Args({100000, 1, 10})
    ->Args({100000, 1, 100000});

// What LoadAccount does after a login: the file found again by name, then its keys read.
void BM_LoadAccount(benchmark::State& state) {
  AccountsFolder& folder = AccountsFolder::Get(static_cast<int>(state.range(0)));
  const bool other_case = state.range(1) != 0;
  const std::int64_t distinct = state.range(2);
  std::int64_t step = 0;
  PlayerSlot slot;
  for (auto _ : state) {
    auto file = folder.store().FindAccountFile(NameAt(folder, step++, distinct, other_case));
    if (!file) state.SkipWithError("account not found");
    if (!ReadAccountFields(*file, slot).ok()) state.SkipWithError("account not read");
    benchmark::DoNotOptimize(slot.Points);
  }
}
BENCHMARK(BM_LoadAccount)
    ->ArgNames({"files", "other_case", "names"})
    ->Args({10, 0, 10})
    ->Args({100000, 0, 10})
    ->Args({10, 1, 10})
    ->Args({100000, 1, 10})
    ->Args({100000, 1, 100000});

// Opening the store at start-up reads the folder once to build the index.
void BM_OpenStore(benchmark::State& state) {
  AccountsFolder& folder = AccountsFolder::Get(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    FileAccountStore store(DataFolder(folder.root()), folder.checks(), folder.writer());
    benchmark::DoNotOptimize(store.AccountFileExists("User0"));
  }
}
BENCHMARK(BM_OpenStore)->ArgName("files")->Arg(10)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_VerifyPassword(benchmark::State& state) {
  const std::string stored = HashPassword("Secret", static_cast<int>(state.range(0)));
  for (auto _ : state) {
    bool ok = VerifyPassword("secret", stored);
    if (!ok) state.SkipWithError("no match");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_VerifyPassword)
    ->ArgName("iterations")
    ->Arg(kDefaultPbkdf2Iterations)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_AddressBanned(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "store-bench-XXXXXX").string();
  const fs::path root = ::mkdtemp(pattern.data());
  {
    std::FILE* f = std::fopen((root / "banlist.txt").c_str(), "wb");
    for (int i = 0; i < state.range(0); ++i) {
      std::fprintf(f, "10.%d.%d.,Admin\r\n", i / 256, i % 256);
    }
    std::fclose(f);
  }
  BanList bans{DataFolder(root)};
  std::int64_t step = 0;
  for (auto _ : state) {
    const int i = static_cast<int>(step++ % (2 * state.range(0)));  // half of them banned
    std::string address = "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".7";
    benchmark::DoNotOptimize(bans.AddressBanned(address));
  }
  std::error_code error;
  fs::remove_all(root, error);
}
BENCHMARK(BM_AddressBanned)->ArgName("lines")->Arg(10000);

// A crowd leaving: `players` saves handed to the store writer at once, timed until the last is in
// its file. one_by_one 1: each save its own write, flush and rename (WriteAccountFields in a job
// of its own, as every save was written before batches); 0: AccountFileWrites::Save, whose saves
// queued together are written as batches (flushed together, renamed, one flush of the folder).
void BM_SaveCrowd(benchmark::State& state) {
  const int players = static_cast<int>(state.range(0));
  const bool one_by_one = state.range(1) != 0;
  std::string pattern = (fs::temp_directory_path() / "store-bench-XXXXXX").string();
  const fs::path root = ::mkdtemp(pattern.data());
  fs::create_directories(root / "accounts");
  const std::string hashed = HashPassword("pw", 1);
  std::vector<fs::path> files;
  for (int i = 0; i < players; ++i) {
    files.push_back(root / "accounts" / ("P" + std::to_string(i) + ".ini"));
    std::FILE* f = std::fopen(files.back().c_str(), "wb");
    std::fprintf(f, "[Account]\r\nName=P%d\r\nPassword=%s\r\nPoints=0\r\n", i, hashed.c_str());
    std::fclose(f);
  }
  asio::io_context io;
  StoreWriter writer(io);
  AccountFileWrites store(writer, 1000);
  std::int16_t points = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<FileIdentity> identities;
    for (const fs::path& file : files) identities.push_back(IdentifyAccountFile(file));
    ++points;
    state.ResumeTiming();
    for (int i = 0; i < players; ++i) {
      AccountFields fields;
      fields.SetName("P" + std::to_string(i));
      fields.Points = points;
      fields.Password = hashed;
      if (one_by_one) {
        writer.Queue(
            files[static_cast<std::size_t>(i)],
            [file = files[static_cast<std::size_t>(i)],
             identity = identities[static_cast<std::size_t>(i)], fields,
             &hashed]() mutable { (void)WriteAccountFields(file, identity, fields, hashed); });
      } else {
        store.Save(files[static_cast<std::size_t>(i)], identities[static_cast<std::size_t>(i)],
                   fields, {});
      }
    }
    writer.Drain();
  }
  state.counters["saves_per_s"] =
      benchmark::Counter(static_cast<double>(players) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  std::error_code error;
  fs::remove_all(root, error);
}
BENCHMARK(BM_SaveCrowd)
    ->ArgNames({"players", "one_by_one"})
    ->Args({5000, 1})
    ->Args({5000, 0})
    ->Args({5000, 1})
    ->Args({5000, 0})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace parlowen

BENCHMARK_MAIN();
