#pragma once

// The contract of AccountStorage (store/account_storage.h), written against the interface alone,
// so that every implementation runs the same tests. An implementation joins by giving a factory
// of its world and one instantiation, in any file of a test program that links
// account_storage_contract.cpp:
//
//   INSTANTIATE_TEST_SUITE_P(FileStore, AccountStorageContract,
//                            ::testing::Values(StorageFactory{"files", &MakeFileWorld}),
//                            StorageFactoryName);

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "store/account_storage.h"

namespace parlowen::testing::storage {

// One implementation over a fresh, empty place of its own (a temporary folder, a new database),
// with the hash workers and whatever else it needs. The test thread plays the server thread.
class StorageWorld {
 public:
  virtual ~StorageWorld() = default;

  virtual AccountStorage& storage() = 0;
  // Runs the server side (where every answer arrives) until `done()` is true; false after a
  // generous deadline without it.
  virtual bool RunUntil(const std::function<bool()>& done) = 0;

  // Changes the stored account behind the storage's back, as another program or the operator by
  // hand would: its Points become `points`, so that what was loaded before is not what is stored
  // now. False when the implementation cannot do it (the test is then skipped).
  virtual bool ChangeBehind(std::string_view name, std::string_view points) = 0;
  // Makes the stored account unreadable to the storage (a damaged file, a row the storage cannot
  // read). False when the implementation cannot do it (the test is then skipped).
  virtual bool MakeUnreadable(std::string_view name) = 0;
  // Whether StillCurrent sees such a change at once (the file store reads the file again); a
  // storage that cannot tell without waiting answers true (AccountStorage::StillCurrent), and
  // the version keeps the old session's write out all the same.
  virtual bool SeesChangesAtOnce() const { return true; }
};

struct StorageFactory {
  std::string name;  // the instantiation's label
  std::function<std::unique_ptr<StorageWorld>()> make;
};
std::string StorageFactoryName(const ::testing::TestParamInfo<StorageFactory>& info);

// The fixture: a world from the factory, and each operation of the interface awaited.
class AccountStorageContract : public ::testing::TestWithParam<StorageFactory> {
 protected:
  void SetUp() override;

  AccountStorage& storage() { return world_->storage(); }
  StorageWorld& world() { return *world_; }

  CreateResult Create(std::string_view name, std::string_view password,
                      std::string_view registered = "12/21/2026 14:05:09");
  AccountCheck Check(std::string_view name, std::string_view password);
  AccountLoad Load(const AccountId& account);
  struct Saved {
    Status status = Status::Error("no answer");
    AccountVersion now;
  };
  Saved Save(const AccountId& account, const AccountVersion& version, const AccountFields& fields);
  struct FriendAdded {
    AddFriendResult result = AddFriendResult::kFailed;
    AccountWrite write;
  };
  FriendAdded AddFriend(const AccountId& account, const AccountVersion& version,
                        std::string_view name);
  AccountWrite Edit(const AccountId& account, std::string_view key, std::string_view value);
  Status Delete(const AccountId& account);
  StatsRead Stats(const AccountId& account);
  // Create then a matching check: the account, its version and its fields as a login has them.
  AccountCheck MakeAndLogIn(std::string_view name, std::string_view password);

 private:
  std::unique_ptr<StorageWorld> world_;
};

}  // namespace parlowen::testing::storage
