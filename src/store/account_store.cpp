#include "store/account_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/ini.h"
#include "core/posix_file.h"
#include "core/text.h"
#include "store/account_index.h"
#include "store/hash_pool.h"
#include "store/password_hash.h"
#include "store/store_writer.h"

namespace parlowen {

// The identities this store's own writes gave each account file, kept on the writer thread. A
// write handed over for a slot names the identity the slot knew when it was queued, which may be
// older than the result of a write of the same file queued before it (a friend add, an operator's
// edit, whose outcome was not back yet): that file was replaced by this server, not by someone
// else, so the write goes on from the identity now in place. Any other identity is left as it
// is, and EditAccountFile refuses a file that is not the one named.
class AccountStore::OwnWrites {
 public:
  FileIdentity Resolve(const std::filesystem::path& file, const FileIdentity& given) const {
    auto it = files_.find(file.string());
    if (!given.known || it == files_.end()) return given;
    for (const FileIdentity& earlier : it->second.earlier) {
      if (earlier == given) return it->second.latest;
    }
    return given;
  }

  void Record(const std::filesystem::path& file, const FileIdentity& from, const FileIdentity& to) {
    if (!from.known || !to.known || from == to) return;
    if (files_.size() >= kMaxFiles && !files_.contains(file.string())) {
      files_.erase(files_.begin());
    }
    Chain& chain = files_[file.string()];
    // A file replaced by someone else in between starts a chain of its own.
    if (!(chain.latest == from)) chain.earlier.clear();
    if (chain.earlier.size() >= kDepth) chain.earlier.erase(chain.earlier.begin());
    chain.earlier.push_back(from);
    chain.latest = to;
  }

 private:
  // A slot's knowledge lags its own file by the writes of it still in flight: one friend add or
  // save, and the operator's edits.
  static constexpr std::size_t kDepth = 8;
  static constexpr std::size_t kMaxFiles = 4096;
  struct Chain {
    std::vector<FileIdentity> earlier;
    FileIdentity latest;
  };
  std::unordered_map<std::string, Chain> files_;
};

namespace {

// What a save's copy costs while it waits for the writer.
std::size_t FieldsCost(const AccountFields& f) {
  std::size_t texts = 0;
  for (const std::string* text :
       {&f.Name, &f.Password, &f.Location, &f.Website, &f.Email, &f.Message, &f.Guild}) {
    texts += StoreWriter::TextCost(*text);
  }
  return texts + sizeof(AccountFields);
}

std::size_t PathCost(const std::filesystem::path& file) {
  // The text, and about as much again for the components the path object keeps.
  return 2 * StoreWriter::TextCost(file.native()) + 64;
}

Status Unlink(const std::filesystem::path& file) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    return Status::Error("cannot remove " + file.string() + ": " + std::strerror(errno));
  }
  return Status::Ok();
}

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
      index_(std::make_unique<Index>(folder.Path(kAccountsFolder))),
      own_writes_(std::make_shared<OwnWrites>()) {}

AccountStore::AccountStore(const DataFolder& folder, HashPool& hashes, int pbkdf2_iterations)
    : folder_(folder),
      hashes_(hashes),
      writer_(std::make_shared<StoreWriter>()),
      iterations_(pbkdf2_iterations),
      index_(std::make_unique<Index>(folder.Path(kAccountsFolder))),
      own_writes_(std::make_shared<OwnWrites>()) {}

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

void AccountStore::CreateAccountFileAsync(std::string name, std::string stored_password,
                                          std::string registered,
                                          std::function<void(CreateResult)> done) {
  auto answer_now = [this, &done](CreateResult result) {
    hashes_.Deliver({}, [done = std::move(done), result](std::string) { done(result); });
  };
  std::filesystem::path target = NewAccountPath(name);
  if (target.empty() || stored_password.empty()) return answer_now(CreateResult::kFailed);
  std::string key = ToUpper(target.filename().string());
  if (FindAccountFile(name) || creating_.contains(key)) return answer_now(CreateResult::kExists);
  IniDocument doc;
  doc.Set("Account", "Name", Trim(name));
  doc.Set("Account", "Password", stored_password);
  doc.Set("Account", "Registered", registered);
  std::string content = doc.Serialize();
  const std::size_t cost = StoreWriter::CostOf(PathCost(target) + StoreWriter::TextCost(content));
  // Back on the server thread: the name is free again for another create, and the index knows
  // the new file. Dropped once the store has gone.
  auto finish = [this, alive = std::weak_ptr<int>(alive_), key, name = target.filename(),
                 done = std::move(done)](CreateResult result) {
    if (!alive.lock()) return;
    creating_.erase(key);
    if (result == CreateResult::kCreated) index_->Add(name.string());
    done(result);
  };
  creating_.insert(key);
  auto refused = std::make_shared<decltype(finish)>(std::move(finish));
  if (!writer_->TryQueue(
          target,
          [post = hashes_.ServerPoster(), target, content = std::move(content), refused] {
            const CreateResult result = CreateExclusively(target, content);
            post([refused, result] { (*refused)(result); });
          },
          cost)) {
    hashes_.Deliver({}, [refused](std::string) { (*refused)(CreateResult::kFailed); });
  }
}

Status AccountStore::RemoveAccountFile(const std::filesystem::path& file) {
  if (file.parent_path() != AccountsFolder() || !AccountKeyOfFileName(file.filename().string())) {
    return Status::Error("not an account file: " + file.string());
  }
  writer_->WaitFor(file);
  if (Status removed = Unlink(file); !removed) return removed;
  index_->Remove(file.filename().string());
  return Status::Ok();
}

void AccountStore::QueueAccountRemoval(const std::filesystem::path& file,
                                       std::function<void(Status)> done) {
  if (file.parent_path() != AccountsFolder() || !AccountKeyOfFileName(file.filename().string())) {
    hashes_.Deliver({}, [done = std::move(done), file](std::string) {
      done(Status::Error("not an account file: " + file.string()));
    });
    return;
  }
  auto finish = std::make_shared<std::function<void(Status)>>(
      [this, alive = std::weak_ptr<int>(alive_), name = file.filename().string(),
       done = std::move(done)](Status removed) {
        if (!alive.lock()) return;
        if (removed) index_->Remove(name);
        done(std::move(removed));
      });
  if (!writer_->TryQueue(
          file,
          [post = hashes_.ServerPoster(), file, finish] {
            Status removed = Unlink(file);
            post([finish, removed = std::move(removed)]() mutable {
              (*finish)(std::move(removed));
            });
          },
          StoreWriter::CostOf(PathCost(file)))) {
    hashes_.Deliver({}, [finish, file](std::string) {
      (*finish)(
          Status::Error("cannot remove " + file.string() + ": the store writer's backlog is full"));
    });
  }
}

void AccountStore::QueueAccountSave(std::filesystem::path file, FileIdentity identity,
                                    AccountFields fields, std::string password,
                                    std::function<void(Status, FileIdentity)> done) {
  const std::filesystem::path key = file;
  const std::size_t cost =
      StoreWriter::CostOf(PathCost(file) + FieldsCost(fields) + StoreWriter::TextCost(password));
  // The outcome is posted from inside the job, before the writer counts the job as finished: an
  // answer of the server thread that waited for this file (AfterQueuedWrites) comes after it.
  // Always taken: a save carries a session's data, and there is at most one per slot.
  writer_->Queue(
      key,
      [post = hashes_.ServerPoster(), own = own_writes_, file = std::move(file), identity,
       fields = std::move(fields), password = std::move(password), iterations = iterations_,
       done = std::move(done)]() mutable {
        Status saved = Status::Ok();
        if (!IsHashedPassword(password)) password = HashPassword(password, iterations);
        if (password.empty()) {
          saved = Status::Error("no hashed form of the password could be made");
        } else {
          const FileIdentity from = own->Resolve(file, identity);
          identity = from;
          saved = WriteAccountFields(file, identity, fields, password);
          if (saved) own->Record(file, from, identity);
        }
        if (done) {
          post([done = std::move(done), saved = std::move(saved), identity]() mutable {
            done(std::move(saved), identity);
          });
        }
      },
      cost);
}

void AccountStore::QueueFriendAdd(std::filesystem::path file, FileIdentity identity,
                                  std::string name,
                                  std::function<void(AddFriendResult, WriteOutcome)> done) {
  const std::filesystem::path key = file;
  const std::size_t cost =
      StoreWriter::CostOf(PathCost(file) + StoreWriter::TextCost(name) + sizeof(done));
  auto finish =
      std::make_shared<std::function<void(AddFriendResult, WriteOutcome)>>(std::move(done));
  if (!writer_->TryQueue(
          key,
          [post = hashes_.ServerPoster(), own = own_writes_, file = std::move(file), identity,
           name = std::move(name), finish]() mutable {
            WriteOutcome outcome;
            outcome.from = own->Resolve(file, identity);
            outcome.now = outcome.from;
            const AddFriendResult result = AddFriend(file, outcome.now, name, outcome.status);
            if (result == AddFriendResult::kAdded) own->Record(file, outcome.from, outcome.now);
            post([finish, result, outcome = std::move(outcome)]() mutable {
              (*finish)(result, std::move(outcome));
            });
          },
          cost)) {
    hashes_.Deliver({}, [finish, identity](std::string) {
      (*finish)(
          AddFriendResult::kFailed,
          WriteOutcome{Status::Error("the store writer's backlog is full"), identity, identity});
    });
  }
}

void AccountStore::QueueAccountEdit(std::filesystem::path file, FileWrite write,
                                    std::function<void(WriteOutcome)> done) {
  const std::filesystem::path key = file;
  auto finish = std::make_shared<std::function<void(WriteOutcome)>>(std::move(done));
  if (!writer_->TryQueue(
          key,
          [post = hashes_.ServerPoster(), own = own_writes_, file = std::move(file),
           write = std::move(write), finish] {
            WriteOutcome outcome;
            outcome.from = IdentifyAccountFile(file);
            outcome.now = outcome.from;
            outcome.status = write(file, outcome.now);
            if (outcome.status) own->Record(file, outcome.from, outcome.now);
            post([finish, outcome = std::move(outcome)]() mutable {
              (*finish)(std::move(outcome));
            });
          },
          StoreWriter::CostOf(PathCost(key) + 256))) {
    hashes_.Deliver({}, [finish](std::string) {
      (*finish)(WriteOutcome{Status::Error("the store writer's backlog is full"), {}, {}});
    });
  }
}

bool AccountStore::WritesQueued(const std::filesystem::path& file) const {
  return writer_->Pending(file);
}

void AccountStore::AfterQueuedWrites(const std::filesystem::path& file, HashClient client,
                                     std::function<void()> then) {
  (void)file;  // the writer runs its jobs in order: every write queued before is done first
  // The answer is dropped once the store has gone, or once the client no longer wants it; the
  // `wanted` test runs on the server thread.
  writer_->AfterQueued([post = hashes_.ServerPoster(), wanted = std::move(client.wanted),
                        alive = std::weak_ptr<int>(alive_), then = std::move(then)]() mutable {
    post([wanted = std::move(wanted), alive = std::move(alive), then = std::move(then)] {
      if (alive.lock() && (!wanted || wanted())) then();
    });
  });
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
