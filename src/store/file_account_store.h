#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/data_folder.h"
#include "core/status.h"
#include "store/account_file_writes.h"
#include "store/account_index.h"
#include "store/account_storage.h"
#include "store/password_checks.h"

// The file store: the account storage of the data folder, one file accounts/NAME.ini per account
// (account_file.h), found without regard to letter case through the index (account_index.h), its
// passwords checked on the hash workers (password_checks.h), and every write of it made on the
// store writer in order (account_file_writes.h). An AccountId is the file's path; an
// AccountVersion the identity of the file read (device, inode and the digest of its bytes).
// Owned by the composition root; server thread only.
//
// Every read of an account file through the store comes after the writes queued for that file
// before it: a read that finds writes still queued goes on once they are in the file (a check,
// a load, statistics), with no thread held meanwhile.
namespace parlowen {

class StoreWriter;

class FileAccountStore final : public AccountStorage {
 public:
  // `checks` and `writer` outlive the store and the work it hands them.
  FileAccountStore(const DataFolder& folder, PasswordChecks& checks, StoreWriter& writer);
  ~FileAccountStore() override;

  // AccountStorage.
  [[nodiscard]] Status Open() override;
  std::optional<AccountId> Find(std::string_view name) override;
  std::optional<AccountId> FindAsGiven(std::string_view name) override;
  void Check(std::string name, std::string password, HashClient client,
             std::function<void(AccountCheck)> done) override;
  // Reads the file again (once): the same path for the name, and the same device, inode and bytes.
  bool StillCurrent(std::string_view name, const AccountCheck& check) override;
  void Load(const AccountId& account, AccountFields fields,
            std::function<void(AccountLoad)> done) override;
  void Save(AccountId account, AccountVersion version, AccountFields fields,
            std::function<void(Status, AccountVersion)> done) override;
  void AddFriend(AccountId account, AccountVersion version, std::string name,
                 std::function<void(AddFriendResult, AccountWrite)> done) override;
  void Delete(const AccountId& account, std::function<void(Status)> done) override;
  void Edit(const AccountId& account, std::string key, std::string value,
            std::function<void(AccountWrite)> done) override;
  void Create(std::string name, std::string password, std::string registered, HashClient client,
              std::function<void(CreateResult)> done) override;
  std::optional<StatsRead> ReadStatsNow(const AccountId& account) override;
  void ReadStats(const AccountId& account, HashClient client,
                 std::function<void(StatsRead)> done) override;
  bool SavesPending(const AccountId& account) const override;

  // The file behind an id, and back.
  static std::filesystem::path FileOf(const AccountId& account) { return account.text; }
  static AccountId IdOf(const std::filesystem::path& file) { return AccountId{file.string()}; }

  // The file store's own questions, on the calling thread (tests, tools, benchmarks).
  std::optional<std::filesystem::path> FindAccountFile(std::string_view name) {
    return index_.FindFile(name);
  }
  std::optional<std::filesystem::path> FindAccountFileAsGiven(std::string_view name) {
    return index_.FindFileAsGiven(name);
  }
  bool AccountFileExists(std::string_view name) { return FindAccountFile(name).has_value(); }
  std::filesystem::path NewAccountPath(std::string_view name) const {
    return index_.NewFilePath(name);
  }
  std::filesystem::path AccountsFolder() const { return index_.folder(); }
  // A synchronous check; false when the file cannot be read.
  bool PasswordMatches(std::string_view name, std::string_view password);
  // Writes a new account file (Name, Password in stored form, Registered) unless a file of that
  // name exists already in any letter case (AccountFileWrites::CreateNow).
  CreateResult CreateAccountFile(std::string_view name, std::string_view stored_password,
                                 std::string_view registered);
  // Removes the account file (a path inside the accounts folder, as FindAccountFile gave it),
  // after its queued writes; the index forgets it. A file that has gone already is not an error.
  Status RemoveAccountFile(const std::filesystem::path& file);
  bool WritesQueued(const std::filesystem::path& file) const { return writes_.Pending(file); }

 private:
  // The account file found for a name read once: kNoAccount (no file, or gone meanwhile),
  // kUnreadable, or kNoMatch with the fields read (the password is not checked here).
  AccountCheck ReadForCheck(const std::optional<std::filesystem::path>& file);
  // Whether `file` is an account file of the accounts folder.
  bool IsAccountFile(const std::filesystem::path& file) const;
  // The new file's bytes, or nothing for a name that names no new file.
  std::optional<std::string> NewFileContent(std::string_view name, std::string_view stored_password,
                                            std::string_view registered) const;

  DataFolder folder_;
  PasswordChecks& checks_;
  AccountFileIndex index_;
  AccountFileWrites writes_;
  // Held weakly by pending answers, which are dropped once the store has gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::unordered_set<std::string> creating_;  // file names of queued creates, letter case folded
};

}  // namespace parlowen
