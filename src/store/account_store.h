#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/data_folder.h"
#include "core/posix_file.h"
#include "core/status.h"
#include "store/account_fields.h"
#include "store/hash_pool.h"

// The account files accounts/NAME.ini, found without regard to letter case through an index that
// costs no directory scan per request and still sees files the operator adds, renames or removes
// while the server runs. Owned by the composition root; server thread only (the hash work it hands
// to the pool touches only copied texts).
//
// Saves are handed to the store writer (store/store_writer.h) and written there in order. Every
// read of an account file through the store comes after the writes queued for that file before
// it: a read that finds writes still queued waits for them on a hash worker (a login's or a
// delete's check, statistics: AfterQueuedWrites), or, in the rare paths named below, on the
// server thread (WaitForQueuedWrites).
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
  // still queued for it, for which a hash worker waits first: AfterQueuedWrites), and a hashed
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
  enum class CreateResult { kCreated, kExists, kFailed };
  CreateResult CreateAccountFile(std::string_view name, std::string_view stored_password,
                                 std::string_view registered);
  // Removes the account file (a path inside the accounts folder, as FindAccountFile gave it); the
  // index forgets it. A file that has gone already is not an error. A save of the file still
  // queued is finished first (on the server thread: it happens only when the account's player
  // left while the delete's password was being checked), so that no rename brings it back.
  Status RemoveAccountFile(const std::filesystem::path& file);

  // Hands a save of an account file to the writer: WriteAccountFields(file, identity, fields,
  // password) runs there after every write queued before it. A plain `password` (a slot filled
  // otherwise than by a login, which hands over the hashed form) is hashed there first, so that
  // no save writes a password in the clear; when that fails nothing is written. `done(status,
  // identity)` then runs on the server thread, from a fresh event, with the outcome (not ok when
  // nothing was written: the file has gone or was replaced, or the write failed) and the identity
  // of the file now in place; it is dropped when the hash pool has gone.
  void QueueAccountSave(std::filesystem::path file, FileIdentity identity, AccountFields fields,
                        std::string password, std::function<void(Status, FileIdentity)> done);
  // Whether writes of the file are still queued (or running) on the writer.
  bool WritesQueued(const std::filesystem::path& file) const;
  // Runs `then` on the server thread, from a fresh event, once the writes of the file queued
  // before this call are in it: a hash worker waits for them, admitted for `client` as hash work
  // is (HashPool), and dropped with it when the client stops wanting it (then `then` never runs).
  void AfterQueuedWrites(const std::filesystem::path& file, HashClient client,
                         std::function<void()> then);
  // Waits on the calling thread until the writes of the file queued before the call are in it.
  // On the server thread only in rare paths: the operator's edits of an account file and a
  // delete (RemoveAccountFile).
  void WaitForQueuedWrites(const std::filesystem::path& file);

  // Creates accounts/accountlist.txt empty when it is missing; an existing file is left alone.
  [[nodiscard]] Status EnsureAccountList() const;

  int pbkdf2_iterations() const { return iterations_; }

 private:
  class Index;
  std::optional<std::filesystem::path> FindStem(const std::string& stem);
  // The account file of the name read once: kNoAccount, kUnreadable, or kNoMatch with the
  // fields read (the password is not checked here).
  AccountCheck ReadForCheck(std::string_view name);

  DataFolder folder_;
  HashPool& hashes_;
  // The writer, shared with the hash work that waits for it; it owns the writer only when the
  // store made its own.
  std::shared_ptr<StoreWriter> writer_;
  int iterations_;
  std::unique_ptr<Index> index_;
  // Held weakly by pending worker results, which are dropped once the store has gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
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
