#include "store/account_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/ini.h"
#include "core/posix_file.h"
#include "core/text.h"
#include "store/account_index.h"
#include "store/hash_pool.h"
#include "store/password_hash.h"
#include "store/store_writer.h"

namespace parlowen {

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

AccountStore::AccountStore(const DataFolder& folder, HashPool& hashes, StoreWriter& writer,
                           int pbkdf2_iterations)
    : folder_(folder),
      hashes_(hashes),
      // Not owned: the composition root keeps the writer alive longer than the store and the pool.
      writer_(std::shared_ptr<void>(), &writer),
      iterations_(pbkdf2_iterations),
      index_(std::make_unique<Index>(folder.Path(kAccountsFolder))) {}

AccountStore::AccountStore(const DataFolder& folder, HashPool& hashes, int pbkdf2_iterations)
    : folder_(folder),
      hashes_(hashes),
      writer_(std::make_shared<StoreWriter>()),
      iterations_(pbkdf2_iterations),
      index_(std::make_unique<Index>(folder.Path(kAccountsFolder))) {}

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

AccountCheck AccountStore::ReadForCheck(std::string_view name) {
  AccountCheck check;
  auto file = FindAccountFile(name);
  if (!file) return check;
  check.file = *file;
  if (Status read = ReadAccountFields(*file, check.fields, &check.identity); !read) {
    // Gone between the look-up and the open: as if there had been no file.
    check.verdict = read.code() == StatusCode::kNotFound ? AccountCheck::Verdict::kNoAccount
                                                         : AccountCheck::Verdict::kUnreadable;
    if (check.verdict == AccountCheck::Verdict::kNoAccount) check.file.clear();
    check.status = std::move(read);
    return check;
  }
  check.verdict = AccountCheck::Verdict::kNoMatch;
  return check;
}

bool AccountStore::PasswordMatches(std::string_view name, std::string_view password) {
  AccountCheck check = ReadForCheck(name);
  return check.verdict == AccountCheck::Verdict::kNoMatch &&
         VerifyPassword(password, check.fields.Password);
}

void AccountStore::PasswordMatchesAsync(std::string name, std::string password, HashClient client,
                                        std::function<void(AccountCheck)> done) {
  if (auto file = FindAccountFile(name); file && WritesQueued(*file)) {
    // The account's save is still being written (its player has just left): the check starts
    // again once it is in the file, so that the login reads what was saved.
    HashClient again = client;
    AfterQueuedWrites(*file, std::move(client),
                      [this, name = std::move(name), password = std::move(password),
                       again = std::move(again), done = std::move(done)]() mutable {
                        PasswordMatchesAsync(std::move(name), std::move(password), std::move(again),
                                             std::move(done));
                      });
    return;
  }
  auto check = std::make_shared<AccountCheck>(ReadForCheck(name));
  auto answer = [check, done = std::move(done)](std::string result) {
    if (!result.empty()) check->verdict = AccountCheck::Verdict::kMatches;
    done(std::move(*check));
  };
  if (check->verdict != AccountCheck::Verdict::kNoMatch) {
    hashes_.Deliver({}, std::move(answer));
    return;
  }
  const std::string& stored = check->fields.Password;
  if (IsHashedPassword(stored)) {
    hashes_.Run(
        std::move(client),
        [password = std::move(password), stored] {
          return std::string(VerifyPassword(password, stored) ? "1" : "");
        },
        std::move(answer));
    return;
  }
  if (!VerifyPassword(password, stored)) {
    hashes_.Deliver({}, std::move(answer));
    return;
  }
  // A plain password that matches: the answer waits for a worker to make its hashed form, and the
  // check carries that as the account's password, so that the first write of the account (its
  // save, also right after the login or at "Close") stores it and never the plain value. It costs
  // the login what verifying a hashed password costs. Should the random source fail, the slot
  // carries the plain value and the save hashes it (QueueAccountSave).
  hashes_.Run(
      std::move(client),
      [stored, iterations = iterations_] { return HashPassword(stored, iterations); },
      [check, answer = std::move(answer)](std::string hashed) {
        if (!hashed.empty()) check->fields.Password = std::move(hashed);
        answer("1");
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
  WaitForQueuedWrites(file);
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    return Status::Error("cannot remove " + file.string() + ": " + std::strerror(errno));
  }
  index_->Remove(file.filename().string());
  return Status::Ok();
}

void AccountStore::QueueAccountSave(std::filesystem::path file, FileIdentity identity,
                                    AccountFields fields, std::string password,
                                    std::function<void(Status, FileIdentity)> done) {
  const std::filesystem::path key = file;
  // The outcome is posted from inside the job, before the writer counts the job as finished: an
  // answer of the server thread that waited for this file (AfterQueuedWrites) comes after it.
  writer_->Queue(key, [post = hashes_.ServerPoster(), file = std::move(file), identity,
                       fields = std::move(fields), password = std::move(password),
                       iterations = iterations_, done = std::move(done)]() mutable {
    Status saved = Status::Ok();
    if (!IsHashedPassword(password)) password = HashPassword(password, iterations);
    if (password.empty()) {
      saved = Status::Error("no hashed form of the password could be made");
    } else {
      saved = WriteAccountFields(file, identity, fields, password);
    }
    if (done) {
      post([done = std::move(done), saved = std::move(saved), identity]() mutable {
        done(std::move(saved), identity);
      });
    }
  });
}

bool AccountStore::WritesQueued(const std::filesystem::path& file) const {
  return writer_->Pending(file);
}

void AccountStore::AfterQueuedWrites(const std::filesystem::path& file, HashClient client,
                                     std::function<void()> then) {
  // The result is dropped once the store has gone (the cache is the store's).
  hashes_.Run(
      std::move(client),
      [writer = writer_, file] {
        writer->WaitFor(file);
        return std::string();
      },
      [alive = std::weak_ptr<int>(alive_), then = std::move(then)](std::string) {
        if (alive.lock()) then();
      });
}

void AccountStore::WaitForQueuedWrites(const std::filesystem::path& file) {
  writer_->WaitFor(file);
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

Status WriteAccountAccess(const std::filesystem::path& file, FileIdentity& identity,
                          std::uint8_t access) {
  return EditAccountFile(file, identity, [access](IniDocument& doc) {
    doc.Set("Account", "Access", std::to_string(access));
    return true;
  });
}

}  // namespace parlowen
