#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/data_folder.h"
#include "core/posix_file.h"
#include "core/status.h"
#include "store/account_fields.h"
#include "store/account_sections.h"
#include "store/hash_pool.h"

// The account files accounts/NAME.ini, found without regard to letter case through an index that
// costs no directory scan per request and still sees files the operator adds, renames or removes
// while the server runs. Owned by the composition root; server thread only (the hash work it hands
// to the pool touches only copied texts).
//
// Every write of an account file the server makes (saves, friend adds, creates, removals, the
// operator's edits) is handed to the store writer (store/store_writer.h) and written there in
// order; the server thread never waits for the disk, and each outcome comes back to it from a
// fresh event. Every read of an account file through the store comes after the writes queued for
// that file before it: a read that finds writes still queued goes on once they are in the file
// (a login's or a delete's check, statistics: AfterQueuedWrites), with no thread held meanwhile.
namespace parlowen {

class IniDocument;
class StoreWriter;

// What a password check found, from one read of the account file: the bytes that were verified
// are the bytes a login loads, so no second open can fail or see another file.
struct AccountCheck {
  enum class Verdict {
    kNoAccount,   // no account file of that name
    kUnreadable,  // the file exists but could not be read (status says which and why)
    kNoMatch,     // read, and the password does not match
    kMatches,     // read, and the password matches
  };
  Verdict verdict = Verdict::kNoAccount;
  std::filesystem::path file;  // the file read; empty for kNoAccount
  FileIdentity identity;       // of the file read
  // Its keys as ReadAccountFields fills them (after a read). When a plain password matched, the
  // Password is its hashed form, made on a worker before the answer, so that the first write of
  // the account stores that (the file still holds the plain value until then).
  AccountFields fields;
  Status status = Status::Ok();
};

class AccountStore {
 public:
  // `writer` outlives the store and the hash pool's work.
  AccountStore(const DataFolder& folder, HashPool& hashes, StoreWriter& writer,
               int pbkdf2_iterations);
  // With a writer of its own (tools, benchmarks).
  AccountStore(const DataFolder& folder, HashPool& hashes, int pbkdf2_iterations);
  ~AccountStore();

  // The existing account file of the name (trimmed, letter case ignored), or nothing. A name that
  // is blank or not a valid account name (IsValidAccountName) never names a file.
  std::optional<std::filesystem::path> FindAccountFile(std::string_view name);
  bool AccountFileExists(std::string_view name) { return FindAccountFile(name).has_value(); }
  // FindAccountFile without the trimming: " Bob" names the file " Bob.ini", not "Bob.ini".
  std::optional<std::filesystem::path> FindAccountFileAsGiven(std::string_view name);
  // Where a new account of this (trimmed) name is written: accounts/NAME.ini as given. Empty for a
  // blank or invalid name.
  std::filesystem::path NewAccountPath(std::string_view name) const;
  std::filesystem::path AccountsFolder() const;

  // Synchronous check, on the calling thread (tests, tools). False when the file cannot be read.
  bool PasswordMatches(std::string_view name, std::string_view password);
  // The check of a login or a delete: the account file is read once, here (after the writes
  // still queued for it: the check starts again once they are in, AfterQueuedWrites), and a hashed
  // password is verified on the hash workers, admitted fairly for `client` (HashPool).
  // `done(check)` runs on the server thread, always from a fresh event (never inside this call),
  // unless the client stopped wanting it before the work started. When the file holds a plain
  // password that matches, the answer waits for a worker to make its hashed form, which the check
  // carries as the account's Password.
  void PasswordMatchesAsync(std::string name, std::string password, HashClient client,
                            std::function<void(AccountCheck)> done);
  // Hashes a new password on the workers for `client`; `done(stored_form)` runs on the server
  // thread. The stored form is empty when the system's random source failed (the caller reports
  // a failure).
  void HashPasswordAsync(std::string password, HashClient client,
                         std::function<void(std::string)> done);
  HashPool& hashes() { return hashes_; }

  // Writes a new account file (Name, Password in stored form, Registered) unless a file of that
  // name exists already in any letter case; reports which as a value. The file appears whole or not
  // at all, and a file that appears meanwhile is never replaced. New files are readable by their
  // owner only (they hold password hashes).
  // On the calling thread (tests, tools).
  enum class CreateResult { kCreated, kExists, kFailed };
  CreateResult CreateAccountFile(std::string_view name, std::string_view stored_password,
                                 std::string_view registered);
  // The server's create: CreateAccountFile written on the store writer. A name that has a file,
  // or whose create is still queued (in any letter case), is kExists at once, so of two creates
  // racing for one name only the first makes the account. `done(result)` runs on the server
  // thread from a fresh event; kFailed also when the writer's backlog is full.
  void CreateAccountFileAsync(std::string name, std::string stored_password, std::string registered,
                              std::function<void(CreateResult)> done);
  // Removes the account file (a path inside the accounts folder, as FindAccountFile gave it); the
  // index forgets it. A file that has gone already is not an error. On the calling thread (tests,
  // tools): writes of the file still queued are waited for first, so that no rename brings it back.
  Status RemoveAccountFile(const std::filesystem::path& file);
  // The server's removal: the unlink runs on the store writer, after the writes of the file queued
  // before it (a save of a player who has just left), and the index forgets the file once it is
  // gone. `done(status)` runs on the server thread from a fresh event; an error also when the
  // writer's backlog is full.
  void QueueAccountRemoval(const std::filesystem::path& file, std::function<void(Status)> done);

  // Hands a save of an account file to the writer: WriteAccountFields(file, identity, fields,
  // password) runs there after every write queued before it. A plain `password` (a slot filled
  // otherwise than by a login, which hands over the hashed form) is hashed there first, so that
  // no save writes a password in the clear; when that fails nothing is written. `done(status,
  // identity)` then runs on the server thread, from a fresh event, with the outcome (not ok when
  // nothing was written: the file has gone or was replaced, or the write failed) and the identity
  // of the file now in place; it is dropped when the hash pool has gone.
  void QueueAccountSave(std::filesystem::path file, FileIdentity identity, AccountFields fields,
                        std::string password, std::function<void(Status, FileIdentity)> done);
  // What a write handed to the writer did: its Status, the identity of the file it started from
  // and the identity of the file now in place (unchanged when nothing was written).
  struct WriteOutcome {
    Status status = Status::Ok();
    FileIdentity from;
    FileIdentity now;
  };
  // AddFriend on the writer, into the file a playing slot holds as `identity`. `done(result,
  // outcome)` runs on the server thread from a fresh event; kFailed, with nothing written, also
  // when the writer's backlog is full.
  void QueueFriendAdd(std::filesystem::path file, FileIdentity identity, std::string name,
                      std::function<void(AddFriendResult, WriteOutcome)> done);
  // The operator's change of an account file, on the writer: `write(file, identity)` runs there
  // with the identity the file has then (EditAccountFile), after the writes queued before it.
  // `done(outcome)` runs on the server thread from a fresh event; an error, with nothing written,
  // also when the writer's backlog is full.
  using FileWrite = std::function<Status(const std::filesystem::path&, FileIdentity&)>;
  void QueueAccountEdit(std::filesystem::path file, FileWrite write,
                        std::function<void(WriteOutcome)> done);

  // Whether writes of the file are still queued (or running) on the writer.
  bool WritesQueued(const std::filesystem::path& file) const;
  // Runs `then` on the server thread, from a fresh event, once the writes of the file queued
  // before this call are in it, unless `client` no longer wants it by then (HashClient::wanted).
  // No thread waits meanwhile: the writer answers once it comes to it.
  void AfterQueuedWrites(const std::filesystem::path& file, HashClient client,
                         std::function<void()> then);

  // Creates accounts/accountlist.txt empty when it is missing; an existing file is left alone.
  [[nodiscard]] Status EnsureAccountList() const;

  int pbkdf2_iterations() const { return iterations_; }

 private:
  class Index;
  class OwnWrites;
  std::optional<std::filesystem::path> FindStem(const std::string& stem);
  // The account file of the name read once: kNoAccount, kUnreadable, or kNoMatch with the
  // fields read (the password is not checked here).
  AccountCheck ReadForCheck(std::string_view name);

  DataFolder folder_;
  HashPool& hashes_;
  // The writer; the store owns it only when it made its own.
  std::shared_ptr<StoreWriter> writer_;
  int iterations_;
  std::unique_ptr<Index> index_;
  // Held weakly by pending worker results, which are dropped once the store has gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  // The identities the store's own writes gave the files: used by the writer's jobs only, on the
  // writer thread.
  std::shared_ptr<OwnWrites> own_writes_;
  std::unordered_set<std::string> creating_;  // stems of queued creates, letter case folded
};

// Reads the account file once (at most kMaxAccountFileBytes) and fills the fields from its keys,
// as a login loads them: texts as stored (cut to 254 characters), the password complete, the three
// numbers as whole decimal numbers in their field's range and 0 otherwise; "Name" only when the
// file holds a non-blank one. `identity`, when given, receives the identity of the file read. A
// missing file is NotFound; any other failure (the system refused the open, an I/O or permission
// error, a file over the bound, not a regular file, no "Account" section) is an error: never a
// file without keys. On
// failure the fields are left as they were and the message names the file and the cause. An empty
// path (no file bound) reads as a file without keys.
[[nodiscard]] Status ReadAccountFields(const std::filesystem::path& file, AccountFields& fields,
                                       FileIdentity* identity = nullptr);

// Reads an account file once (at most kMaxAccountFileBytes) into `doc`. A missing file is NotFound,
// any other read failure an error; a file that was read but has no "Account" section (a layout the
// reader does not recognise) is Invalid, with `doc` empty: it is never an account without keys.
// `identity`, when given, receives the identity of the file read (device, inode and the digest of
// its bytes), also for a file without that section.
[[nodiscard]] Status ReadAccountDocument(const std::filesystem::path& file, IniDocument& doc,
                                         FileIdentity* identity = nullptr);
// The identity of the account file as it is now (ReadAccountDocument); not known when it cannot
// be read.
FileIdentity IdentifyAccountFile(const std::filesystem::path& file);

// One read-modify-write of an account file that a slot (or the operator) holds as `identity`: the
// file is read once (at most kMaxAccountFileBytes) and must still be that file, `edit` changes the
// document and says whether to write it, and the result replaces the file atomically. A file that
// has gone is NotFound and is not made again; one that was replaced or changed meanwhile (another
// identity: another device or inode, or other bytes), one without an "Account" section, or an
// unknown `identity`, is Invalid and left alone; a result over the bound is not written. On
// success `identity` names the file now in place; on any failure the previous file stays whole.
[[nodiscard]] Status EditAccountFile(const std::filesystem::path& file, FileIdentity& identity,
                                     const std::function<bool(IniDocument&)>& edit);

// Writes the fields' keys (Name and the texts trimmed, Password as given) into the "Account"
// section of the file the slot loaded, keeping every other key and section: EditAccountFile. A
// number whose stored text a load reads as 0 without being a number of the field (Access=300)
// stays as stored while the field is 0.
[[nodiscard]] Status WriteAccountFields(const std::filesystem::path& file, FileIdentity& identity,
                                        const AccountFields& fields, std::string_view password);

// Writes "Account"/"Points" of the file with the text as given: EditAccountFile.
[[nodiscard]] Status WriteAccountPoints(const std::filesystem::path& file, FileIdentity& identity,
                                        std::string_view points);
// Writes "Account"/"Access" of the file as the decimal level (the operator's "Set Access"):
// EditAccountFile.
[[nodiscard]] Status WriteAccountAccess(const std::filesystem::path& file, FileIdentity& identity,
                                        std::uint8_t access);

// A whole decimal number in [lo, hi] as a load reads it; 0 for anything else (a missing key, a
// fraction, a word, a number out of the field's range).
std::int64_t StoredNumber(std::string_view text, std::int64_t lo, std::int64_t hi);

}  // namespace parlowen
