// The file store keeps the account-storage contract (account_storage_contract.h).
#include <asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "account_storage_contract.h"
#include "core/data_folder.h"
#include "core/ini.h"
#include "store/file_account_store.h"
#include "store/hash_pool.h"
#include "store/password_checks.h"
#include "store/store_writer.h"
#include "support/temp_dir.h"

namespace parlowen::testing::storage {
namespace {

constexpr int kIterations = 1000;

// A file store over a temporary data folder, with its own writer and two hash workers.
class FileWorld final : public StorageWorld {
 public:
  FileWorld()
      : folder_(WithAccountsFolder(dir_)),
        writer_(io_),
        pool_(io_, 2),
        checks_(pool_, kIterations),
        store_(folder_, checks_, writer_) {}
  ~FileWorld() override { writer_.Drain(); }

  AccountStorage& storage() override { return store_; }

  bool RunUntil(const std::function<bool()>& done) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto guard = asio::make_work_guard(io_);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      io_.restart();
      io_.run_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // The operator edits the file by hand: another file in its place.
  bool ChangeBehind(std::string_view name, std::string_view points) override {
    const auto file = store_.FindAccountFile(name);
    if (!file) return false;
    writer_.WaitFor(*file);
    IniDocument doc = IniDocument::Load(*file);
    doc.Set("Account", "Points", points);
    dir_.Write("accounts/" + file->filename().string(), doc.Serialize());
    return true;
  }

  // A file whose layout the store does not recognise (no "Account" section).
  bool MakeUnreadable(std::string_view name) override {
    const auto file = store_.FindAccountFile(name);
    if (!file) return false;
    writer_.WaitFor(*file);
    dir_.Write("accounts/" + file->filename().string(), "Password=pw\r\n");
    return true;
  }

 private:
  static DataFolder WithAccountsFolder(const TempDir& dir) {
    std::filesystem::create_directories(dir / "accounts");
    return DataFolder(dir.path());
  }

  TempDir dir_;
  DataFolder folder_;
  asio::io_context io_;
  StoreWriter writer_;
  HashPool pool_;
  PasswordChecks checks_;
  FileAccountStore store_;
};

INSTANTIATE_TEST_SUITE_P(FileStore, AccountStorageContract,
                         ::testing::Values(StorageFactory{
                             "files", [] { return std::make_unique<FileWorld>(); }}),
                         StorageFactoryName);

}  // namespace
}  // namespace parlowen::testing::storage
