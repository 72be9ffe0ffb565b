#include "store/account_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "core/ini.h"
#include "core/posix_file.h"
#include "core/text.h"
#include "store/account_index.h"
#include "store/hash_pool.h"
#include "store/password_hash.h"

namespace parlowen {

// Hashed forms made on the workers at login for accounts whose file still holds a plain password,
// so that the save at the end of the connection need not hash on the server thread. Bounded: a
// dropped entry only means that save hashes itself.
class AccountStore::RehashCache {
 public:
  void Remember(const std::filesystem::path& file, std::string plain, std::string hashed) {
    if (entries_.size() >= kMaxEntries && !entries_.contains(file.string())) {
      entries_.erase(entries_.begin());
    }
    entries_[file.string()] = Entry{std::move(plain), std::move(hashed)};
  }

  std::optional<std::string> Take(const std::filesystem::path& file, std::string_view plain) {
    auto it = entries_.find(file.string());
    if (it == entries_.end() || it->second.plain != plain) return std::nullopt;
    std::string hashed = std::move(it->second.hashed);
    entries_.erase(it);
    return hashed;
  }

  void Forget(const std::filesystem::path& file) { entries_.erase(file.string()); }

 private:
  static constexpr std::size_t kMaxEntries = 4096;
  struct Entry {
    std::string plain;
    std::string hashed;
  };
  std::unordered_map<std::string, Entry> entries_;
};

namespace {

// The stem an outside name may stand for, or nothing: blank and invalid names name no file.
std::optional<std::string> StemOf(std::string_view name) {
  if (TrimView(name).empty() || !IsValidAccountName(name)) return std::nullopt;
  return std::string(name);
}

// Writes `content` into a new file `target` that must not exist yet: the content goes to a
// temporary file first, which is then linked in under the final name (never replacing a file
// that appeared meanwhile) and removed.
AccountStore::CreateResult CreateExclusively(const std::filesystem::path& target,
                                             std::string_view content) {
  std::string temp = (target.parent_path() / ".new-account.XXXXXX").string();
  // Account files hold password hashes: readable by the server's user only.
  const bool ok = WriteTemporaryFile(temp, content, 0600).ok();
  auto result = AccountStore::CreateResult::kFailed;
  if (ok) {
    if (::link(temp.c_str(), target.c_str()) == 0) {
      result = AccountStore::CreateResult::kCreated;
    } else if (errno == EEXIST) {
      result = AccountStore::CreateResult::kExists;
    } else if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) ==
               0) {
      // A file system without hard links.
      return AccountStore::CreateResult::kCreated;
    } else if (errno == EEXIST) {
      result = AccountStore::CreateResult::kExists;
    }
  }
  ::unlink(temp.c_str());
  return result;
}

}  // namespace

AccountStore::AccountStore(const DataFolder& folder, HashPool& hashes, int pbkdf2_iterations)
    : folder_(folder),
      hashes_(hashes),
      iterations_(pbkdf2_iterations),
      index_(std::make_unique<Index>(folder.Path(kAccountsFolder))),
      rehash_(std::make_shared<RehashCache>()) {}

AccountStore::~AccountStore() = default;

std::filesystem::path AccountStore::AccountsFolder() const {
  return folder_.Path(kAccountsFolder);
}

std::optional<std::filesystem::path> AccountStore::FindStem(const std::string& stem) {
  // The index answers from memory and checks its hit with one stat. The name's own spelling is
  // tried only when the index knows no file, which covers a folder the index cannot watch.
  index_->Refresh();
  if (auto found = index_->Find(stem)) return AccountsFolder() / *found;
  std::filesystem::path exact = AccountsFolder() / (stem + ".ini");
  if (IsRegularFile(exact)) {
    index_->Add(exact.filename().string());
    return exact;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> AccountStore::FindAccountFile(std::string_view name) {
  auto stem = StemOf(TrimView(name));
  return stem ? FindStem(*stem) : std::nullopt;
}

std::optional<std::filesystem::path> AccountStore::FindAccountFileAsGiven(std::string_view name) {
  auto stem = StemOf(name);
  return stem ? FindStem(*stem) : std::nullopt;
}

std::filesystem::path AccountStore::NewAccountPath(std::string_view name) const {
  auto stem = StemOf(TrimView(name));
  return stem ? AccountsFolder() / (*stem + ".ini") : std::filesystem::path();
}

bool AccountStore::PasswordMatches(std::string_view name, std::string_view password) {
  auto file = FindAccountFile(name);
  if (!file) return false;
  return VerifyPassword(password, ReadIniValue(*file, "Account", "Password"));
}

void AccountStore::PasswordMatchesAsync(std::string name, std::string password, HashClient client,
                                        std::function<void(bool, std::filesystem::path)> done) {
  auto file = FindAccountFile(name);
  if (!file) {
    hashes_.Deliver({}, [done = std::move(done)](std::string) { done(false, {}); });
    return;
  }
  std::string stored = ReadIniValue(*file, "Account", "Password");
  if (IsHashedPassword(stored)) {
    hashes_.Run(
        std::move(client),
        [password = std::move(password), stored = std::move(stored)] {
          return std::string(VerifyPassword(password, stored) ? "1" : "");
        },
        [done = std::move(done), file = *file](std::string result) {
          done(!result.empty(), file);
        });
    return;
  }
  if (!VerifyPassword(password, stored)) {
    hashes_.Deliver({}, [done = std::move(done), file = *file](std::string) { done(false, file); });
    return;
  }
  // A plain password that matches: the login is answered at once, and a worker makes the hashed
  // form meanwhile for the next save (which hashes on its own only if that is not back yet).
  hashes_.Deliver({}, [done = std::move(done), file = *file](std::string) { done(true, file); });
  // It waits its turn under the client's address, and is wanted even after the connection ends.
  hashes_.Run(
      HashClient{std::move(client.address), {}},
      [stored, iterations = iterations_] { return HashPassword(stored, iterations); },
      [file = *file, stored, cache = std::weak_ptr<RehashCache>(rehash_)](std::string hashed) {
        auto live = cache.lock();
        if (live && !hashed.empty()) live->Remember(file, stored, std::move(hashed));
      });
}

void AccountStore::HashPasswordAsync(std::string password, HashClient client,
                                     std::function<void(std::string)> done) {
  hashes_.Run(
      std::move(client),
      [password = std::move(password), iterations = iterations_] {
        return HashPassword(password, iterations);
      },
      std::move(done));
}

std::string AccountStore::StoredFormForSave(const std::filesystem::path& file,
                                            std::string_view password) {
  if (IsHashedPassword(password)) return std::string(password);
  if (auto hashed = rehash_->Take(file, password)) return *hashed;
  std::string hashed = HashPassword(password, iterations_);
  return hashed.empty() ? std::string(password) : hashed;
}

AccountStore::CreateResult AccountStore::CreateAccountFile(std::string_view name,
                                                           std::string_view stored_password,
                                                           std::string_view registered) {
  std::filesystem::path target = NewAccountPath(name);
  // An empty stored form would make an account without a password.
  if (target.empty() || stored_password.empty()) return CreateResult::kFailed;
  if (FindAccountFile(name)) return CreateResult::kExists;
  IniDocument doc;
  doc.Set("Account", "Name", Trim(name));
  doc.Set("Account", "Password", stored_password);
  doc.Set("Account", "Registered", registered);
  CreateResult result = CreateExclusively(target, doc.Serialize());
  if (result == CreateResult::kCreated) index_->Add(target.filename().string());
  return result;
}

Status AccountStore::RemoveAccountFile(const std::filesystem::path& file) {
  if (file.parent_path() != AccountsFolder() || !AccountKeyOfFileName(file.filename().string())) {
    return Status::Error("not an account file: " + file.string());
  }
  rehash_->Forget(file);
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    return Status::Error("cannot remove " + file.string() + ": " + std::strerror(errno));
  }
  index_->Remove(file.filename().string());
  return Status::Ok();
}

Status AccountStore::EnsureAccountList() const {
  // The list of an older folder may be spelled in another letter case; it counts as the list.
  const std::filesystem::path list = folder_.Path(kAccountList);
  if (FindNameNoCase(list.parent_path(), list.filename().string(), false)) return Status::Ok();
  if (!AppendToFile(folder_.Path(kAccountList), "", 0644)) {
    return Status::Error("cannot create " + folder_.Path(kAccountList).string());
  }
  return Status::Ok();
}

Status WriteAccountAccess(const std::filesystem::path& file, std::uint8_t access) {
  return WriteIniValue(file, "Account", "Access", std::to_string(access));
}

}  // namespace parlowen
