// The file store keeps the account-storage contract (account_storage_contract.h).
#include <memory>
#include <string>

#include "account_storage_contract.h"
#include "core/ini.h"
#include "store/file_account_store.h"
#include "store/store_writer.h"
#include "store_fixture.h"

namespace parlowen::testing::storage {
namespace {

// A file store over a temporary data folder, with its own writer and hash workers (LocalStore).
class FileWorld final : public StorageWorld {
 public:
  ~FileWorld() override { local_.writer().Drain(); }

  AccountStorage& storage() override { return local_.store(); }
  bool RunUntil(const std::function<bool()>& done) override { return local_.RunUntil(done); }

  // The operator edits the file by hand: another file in its place.
  bool ChangeBehind(std::string_view name, std::string_view points) override {
    const auto file = Settled(name);
    if (!file) return false;
    IniDocument doc = IniDocument::Load(*file);
    doc.Set("Account", "Points", points);
    local_.WriteAccount(file->filename().string(), doc.Serialize());
    return true;
  }

  // A file whose layout the store does not recognise (no "Account" section).
  bool MakeUnreadable(std::string_view name) override {
    const auto file = Settled(name);
    if (!file) return false;
    local_.WriteAccount(file->filename().string(), "Password=pw\r\n");
    return true;
  }

 private:
  // The account's file once the writes queued for it are in.
  std::optional<std::filesystem::path> Settled(std::string_view name) {
    const auto file = local_.store().FindAccountFile(name);
    if (file) local_.writer().WaitFor(*file);
    return file;
  }

  store::LocalStore local_;
};

INSTANTIATE_TEST_SUITE_P(FileStore, AccountStorageContract,
                         ::testing::Values(StorageFactory{
                             "files", [] { return std::make_unique<FileWorld>(); }}),
                         StorageFactoryName);

}  // namespace
}  // namespace parlowen::testing::storage
