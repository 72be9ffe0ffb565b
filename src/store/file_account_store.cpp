/*
 * Keeps each account in a file of its own and serves look-ups, password checks, loads, saves,
 * creation and deletion. Names are resolved through index_, password work goes through checks_,
 * and queued changes go through writes_. Check and Load start over behind the queue when a write
 * to their file is pending, so they do not act on contents about to be replaced. Versions are
 * derived from file identities and let a later step tell whether the file is still the one that
 * was read. Creation and deletion update index_ only after they succeed on disk.
 */
#include "store/file_account_store.h"

#include <memory>
#include <utility>

#include "core/ini.h"
#include "core/posix_file.h"
#include "core/text.h"
#include "store/account_file.h"
#include "store/password_hash.h"

namespace parlowen {
namespace {

AccountWrite VersionsOf(const FileWriteOutcome& outcome) {
  return AccountWrite{outcome.status, VersionOfFile(outcome.from), VersionOfFile(outcome.now)};
}

}  // namespace

FileAccountStore::FileAccountStore(const DataFolder& folder, PasswordChecks& checks,
                                   StoreWriter& writer)
    : folder_(folder),
      checks_(checks),
      index_(folder.Path(kAccountsFolder)),
      writes_(writer, checks.iterations()) {}

FileAccountStore::~FileAccountStore() = default;

Status FileAccountStore::Open() {
  // The list of an older folder may be spelled in another letter case; it counts as the list.
  const std::filesystem::path list = folder_.Path(kAccountList);
  if (FindNameNoCase(list.parent_path(), list.filename().string(), false)) return Status::Ok();
  // Appending nothing creates the missing list, and leaves the contents alone should the file have
  // appeared since the look-up.
  if (!AppendToFile(list, "", 0644)) return Status::Error("cannot create " + list.string());
  return Status::Ok();
}

std::optional<AccountId> FileAccountStore::Find(std::string_view name) {
  auto file = index_.FindFile(name);
  return file ? std::optional<AccountId>(IdOf(*file)) : std::nullopt;
}

std::optional<AccountId> FileAccountStore::FindAsGiven(std::string_view name) {
  auto file = index_.FindFileAsGiven(name);
  return file ? std::optional<AccountId>(IdOf(*file)) : std::nullopt;
}

// Reads the account without judging the password. kNoMatch here means that the fields were read
// and the password is still to be compared, by VerifyPassword in PasswordMatches or by
// checks_.Finish in Check.
AccountCheck FileAccountStore::ReadForCheck(const std::optional<std::filesystem::path>& file) {
  AccountCheck check;
  if (!file) return check;
  check.account = IdOf(*file);
  FileIdentity identity;
  if (Status read = ReadAccountFields(*file, check.fields, &identity); !read) {
    // Gone between the look-up and the open: as if there had been no file.
    check.verdict = read.code() == StatusCode::kNotFound ? AccountCheck::Verdict::kNoAccount
                                                         : AccountCheck::Verdict::kUnreadable;
    // A vanished file must not leave its id behind: StillCurrent refuses a check whose account is
    // empty.
    if (check.verdict == AccountCheck::Verdict::kNoAccount) check.account = {};
    check.status = std::move(read);
    return check;
  }
  check.version = VersionOfFile(identity);
  check.verdict = AccountCheck::Verdict::kNoMatch;
  return check;
}

// Answers within the call and does not wait for a queued save, so it judges by the password in the
// file at this moment. A missing or unreadable account counts as no match.
bool FileAccountStore::PasswordMatches(std::string_view name, std::string_view password) {
  AccountCheck check = ReadForCheck(index_.FindFile(name));
  return check.verdict == AccountCheck::Verdict::kNoMatch &&
         VerifyPassword(password, check.fields.Password);
}

void FileAccountStore::Check(std::string name, std::string password, HashClient client,
                             std::function<void(AccountCheck)> done) {
  auto file = index_.FindFile(name);
  if (file && writes_.Pending(*file)) {
    // The account's save is still being written (its player has just left): the check starts
    // again once it is in the file, so that the login reads what was saved.
    std::function<bool()> wanted = client.wanted;
    // The whole check is repeated, not just the read: the name is looked up afresh, as the file
    // may have been deleted meanwhile, and another pending save makes it wait again. The captures
    // are moved out, so this task can run only once.
    writes_.AfterQueued(
        std::move(wanted), [this, name = std::move(name), password = std::move(password),
                            client = std::move(client), done = std::move(done)]() mutable {
          Check(std::move(name), std::move(password), std::move(client), std::move(done));
        });
    return;
  }
  // A missing or unreadable account also goes through Finish, so the caller gets its answer by the
  // same route whatever the outcome.
  checks_.Finish(ReadForCheck(file), std::move(password), std::move(client), std::move(done));
}

bool FileAccountStore::StillCurrent(std::string_view name, const AccountCheck& check) {
  // An unknown version cannot prove that the file is unchanged, so it counts as not current.
  if (check.account.empty() || !check.version.known()) return false;
  const auto current = index_.FindFile(name);
  // Read again: the same device and inode are not enough, as the file may have been removed and a
  // new one given its inode number while the password was being checked.
  return current && IdOf(*current) == check.account &&
         VersionOfFile(IdentifyAccountFile(*current)) == check.version;
}

// Fills the fields passed in from the account's file, after any queued write to it. The version is
// set only when the read succeeds, so a failed load carries none from this file.
void FileAccountStore::Load(const AccountId& account, AccountFields fields,
                            std::function<void(AccountLoad)> done) {
  const std::filesystem::path file = FileOf(account);
  if (writes_.Pending(file)) {
    writes_.AfterQueued(
        {}, [this, account, fields = std::move(fields), done = std::move(done)]() mutable {
          Load(account, std::move(fields), std::move(done));
        });
    return;
  }
  auto load = std::make_shared<AccountLoad>();
  load->fields = std::move(fields);
  FileIdentity identity;
  load->status = ReadAccountFields(file, load->fields, &identity);
  if (load->status) load->version = VersionOfFile(identity);
  // Delivers the result through checks_ rather than calling done directly. The shared pointer
  // keeps the copyable task cheap and lets the result be moved out when it runs.
  checks_.Post([load, done = std::move(done)] { done(std::move(*load)); });
}

// Hands over the version the caller last saw as the file identity to write against, and returns
// the identity after the write as the new version. The callback may be empty here, whereas
// AddFriend, Edit and Delete call theirs unconditionally.
void FileAccountStore::Save(AccountId account, AccountVersion version, AccountFields fields,
                            std::function<void(Status, AccountVersion)> done) {
  writes_.Save(FileOf(account), FileOfVersion(version), std::move(fields),
               [done = std::move(done)](Status saved, FileIdentity now) {
                 if (done) done(std::move(saved), VersionOfFile(now));
               });
}

void FileAccountStore::AddFriend(AccountId account, AccountVersion version, std::string name,
                                 std::function<void(AddFriendResult, AccountWrite)> done) {
  writes_.AddFriend(FileOf(account), FileOfVersion(version), std::move(name),
                    [done = std::move(done)](AddFriendResult result, FileWriteOutcome outcome) {
                      done(result, VersionsOf(outcome));
                    });
}

// Guards both ways of deleting: the path must lie directly in the accounts folder and its file
// name must yield an account key. The account list or a file in a subfolder therefore cannot be
// removed as an account.
bool FileAccountStore::IsAccountFile(const std::filesystem::path& file) const {
  return file.parent_path() == AccountsFolder() &&
         AccountKeyOfFileName(file.filename().string()).has_value();
}

void FileAccountStore::Delete(const AccountId& account, std::function<void(Status)> done) {
  const std::filesystem::path file = FileOf(account);
  if (!IsAccountFile(file)) {
    // The refusal is posted too, not called from inside Delete.
    checks_.Post([done = std::move(done), file] {
      done(Status::Error("not an account file: " + file.string()));
    });
    return;
  }
  // The index forgets the file once it is gone.
  writes_.Remove(file,
                 [this, name = file.filename().string(), done = std::move(done)](Status removed) {
                   // A failed removal leaves the entry in place, so the account can still be
                   // found.
                   if (removed) index_.Remove(name);
                   done(std::move(removed));
                 });
}

// Does the work of Delete within the call, with the same order: check the path, remove the file,
// then update the index.
Status FileAccountStore::RemoveAccountFile(const std::filesystem::path& file) {
  if (!IsAccountFile(file)) return Status::Error("not an account file: " + file.string());
  if (Status removed = writes_.RemoveNow(file); !removed) return removed;
  index_.Remove(file.filename().string());
  return Status::Ok();
}

// Takes no expected version, unlike Save and AddFriend. The key and value are captured because the
// edit function is handed to writes_ along with the file to change.
void FileAccountStore::Edit(const AccountId& account, std::string key, std::string value,
                            std::function<void(AccountWrite)> done) {
  writes_.Edit(
      FileOf(account),
      [key = std::move(key), value = std::move(value)](const std::filesystem::path& file,
                                                       FileIdentity& identity) {
        return WriteAccountKey(file, identity, key, value);
      },
      [done = std::move(done)](FileWriteOutcome outcome) { done(VersionsOf(outcome)); });
}

std::optional<std::string> FileAccountStore::NewFileContent(std::string_view name,
                                                            std::string_view stored_password,
                                                            std::string_view registered) const {
  // An empty stored form would make an account without a password.
  if (index_.NewFilePath(name).empty() || stored_password.empty()) return std::nullopt;
  IniDocument doc;
  // The name is stored without surrounding blanks.
  doc.Set("Account", "Name", Trim(name));
  doc.Set("Account", "Password", stored_password);
  doc.Set("Account", "Registered", registered);
  return doc.Serialize();
}

CreateResult FileAccountStore::CreateAccountFile(std::string_view name,
                                                 std::string_view stored_password,
                                                 std::string_view registered) {
  // Building the content first also rejects names that give no file path, so target below is not
  // empty.
  const auto content = NewFileContent(name, stored_password, registered);
  if (!content) return CreateResult::kFailed;
  if (FindAccountFile(name)) return CreateResult::kExists;
  const std::filesystem::path target = index_.NewFilePath(name);
  const CreateResult result = AccountFileWrites::CreateNow(target, *content);
  if (result == CreateResult::kCreated) index_.Add(target.filename().string());
  return result;
}

// Hashes the password first, then checks the name and queues the file. The name is tested after
// the hash because another create may have taken it in the meantime.
void FileAccountStore::Create(std::string name, std::string password, std::string registered,
                              HashClient client, std::function<void(CreateResult)> done) {
  // Copied before client is moved into Hash, because the continuation asks again whether the
  // result is still wanted.
  std::function<bool()> wanted = client.wanted;
  checks_.Hash(std::move(password), std::move(client),
               [this, alive = std::weak_ptr<int>(alive_), name = std::move(name),
                registered = std::move(registered), wanted = std::move(wanted),
                done = std::move(done)](std::optional<std::string> stored) mutable {
                 // The weak pointer fails to lock once the store is destroyed, so no member is
                 // touched after that. In this case, or when the client no longer wants the
                 // account, done is not called.
                 if (!alive.lock() || (wanted && !wanted())) return;
                 // A missing hash becomes an empty string, which NewFileContent turns into
                 // nullopt.
                 const auto content =
                     NewFileContent(name, stored.value_or(std::string()), registered);
                 if (!content)
                   return done(CreateResult::kFailed);  // no hash could be made: nothing written
                 const std::filesystem::path target = index_.NewFilePath(name);
                 std::string key = ToUpper(target.filename().string());
                 // The file look-up covers accounts already on disk and creating_ covers those
                 // still queued. Upper case makes the keys for "Ann" and "ANN" equal, so of two
                 // such creates in flight the second gets kExists.
                 if (FindAccountFile(name) || creating_.contains(key))
                   return done(CreateResult::kExists);
                 creating_.insert(key);
                 // Back on the server thread: the name is free again for another create, and the
                 // index knows the new file.
                 writes_.Create(target, *content,
                                [this, key, file_name = target.filename().string(),
                                 done = std::move(done)](CreateResult result) {
                                  // Released whatever the result, so a failed create does not
                                  // block the name. The index is updated before done runs, so the
                                  // callback can already find the account.
                                  creating_.erase(key);
                                  if (result == CreateResult::kCreated) index_.Add(file_name);
                                  done(result);
                                });
               });
}

// Returns nullopt instead of waiting when a write to the file is pending; ReadStats is the variant
// that waits. A failed read is different: it returns a value whose status holds the error.
std::optional<StatsRead> FileAccountStore::ReadStatsNow(const AccountId& account) {
  const std::filesystem::path file = FileOf(account);
  if (writes_.Pending(file)) return std::nullopt;
  StatsRead read;
  read.status = ReadStoredStats(file, read.stats);
  return read;
}

void FileAccountStore::ReadStats(const AccountId& account, HashClient client,
                                 std::function<void(StatsRead)> done) {
  // Queued behind earlier writes, so the stats include saves handed over before this call. The
  // account is copied because the caller's reference may not last that long.
  writes_.AfterQueued(std::move(client.wanted), [account, done = std::move(done)] {
    StatsRead read;
    read.status = ReadStoredStats(FileOf(account), read.stats);
    done(std::move(read));
  });
}

bool FileAccountStore::SavesPending(const AccountId& account) const {
  return writes_.Pending(FileOf(account));
}

}  // namespace parlowen
