#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/status.h"
#include "store/account_fields.h"
#include "store/account_sections.h"
#include "store/hash_pool.h"

// What the server needs of account storage, whatever holds the accounts: find an account by name,
// check its password, load it, save it back into the very account that was loaded, add a friend,
// delete it, let the operator edit it, create it, and read its statistics. The file store
// (store/file_account_store.h) is one implementation; the contract tests
// (tests/store/account_storage_contract.h) hold for every implementation.
//
// Threads. Every method is called on the server thread. None waits for the disk or a database:
// the answers named `done` run later on the server thread, always from a fresh event (never inside
// the call), and are dropped once the storage has gone. The few questions answered at once (Find,
// StillCurrent, SavesPending, ReadStatsNow) are answered from what the storage holds in memory (and
// at most a stat or one read of a small local file); a storage that cannot answer them without
// waiting says so as each one documents.
//
// Failures fail closed: an account that cannot be read is never "no account" nor "no password",
// a write that did not happen is never reported as done, and the caller answers with the replies
// it has for those cases.
namespace parlowen {

// The storage's own name for one account, as Find gives it and every later operation takes it:
// for the file store the path of the account file, for a database the account's key. Two ids are
// the same account exactly when their texts are equal; a slot index may fold the text's letter
// case to group ids that differ only in it. Empty: no account.
struct AccountId {
  std::string text;

  bool empty() const { return text.empty(); }
  bool operator==(const AccountId&) const = default;
};

// What a read of an account bound its reader to, so that a write goes only into the account as it
// was read: for the file store the device, inode and digest of the bytes read, for a database the
// row's version. The storage alone makes and reads it; everybody else only keeps it, compares it
// with another and clears it. A version that is not known (the default, or one cleared because
// the account was deleted through the server) binds to nothing: no write with it ever happens.
class AccountVersion {
 public:
  static constexpr std::size_t kMaxBytes = 56;

  AccountVersion() = default;
  // A known version from the storage's own bytes (at most kMaxBytes; more are cut).
  static AccountVersion Of(std::string_view bytes) {
    AccountVersion v;
    v.size_ = static_cast<std::uint8_t>(bytes.size() < kMaxBytes ? bytes.size() : kMaxBytes);
    for (std::size_t i = 0; i < v.size_; ++i) v.bytes_[i] = bytes[i];
    v.known_ = true;
    return v;
  }

  bool known() const { return known_; }
  std::string_view bytes() const { return {bytes_.data(), size_}; }
  bool operator==(const AccountVersion&) const = default;

 private:
  std::array<char, kMaxBytes> bytes_{};
  std::uint8_t size_ = 0;
  bool known_ = false;
};

// What a password check found, from one read of the account: the fields it read are the fields a
// login loads, so no second read can fail or see another account.
struct AccountCheck {
  enum class Verdict {
    kNoAccount,   // no account of that name
    kUnreadable,  // it exists but could not be read (status says which and why)
    kNoMatch,     // read, and the password does not match
    kMatches,     // read, and the password matches
  };
  Verdict verdict = Verdict::kNoAccount;
  AccountId account;       // the account read; empty for kNoAccount
  AccountVersion version;  // of what was read
  // Its fields as a load fills them (after a read). When a plain password matched, the Password
  // is its hashed form, made on a hash worker before the answer, so that the first write of the
  // account stores that (the storage may still hold the plain value until then).
  AccountFields fields;
  Status status = Status::Ok();
};

// What a load read: the fields (as AccountCheck::fields) and the version read. On failure (status
// not ok: NotFound for an account that has gone) the fields are as the load was given them.
struct AccountLoad {
  Status status = Status::Ok();
  AccountFields fields;
  AccountVersion version;
};

// What a write did: its Status, the version it started from and the version now in place
// (unchanged when nothing was written).
struct AccountWrite {
  Status status = Status::Ok();
  AccountVersion from;
  AccountVersion now;
};

// What a statistics read found: status not ok (NotFound for no account) means no statistics.
struct StatsRead {
  Status status = Status::Ok();
  StoredStats stats;
};

enum class CreateResult {
  kCreated,
  kExists,  // an account of that name exists already (letter case ignored), or is being made
  kFailed,  // nothing was made: no hashed form, a write error, a full backlog
};

class AccountStorage {
 public:
  virtual ~AccountStorage() = default;

  // Prepares the storage at start-up (the file store: accounts/accountlist.txt). Before any other
  // call.
  [[nodiscard]] virtual Status Open() = 0;

  // The account of the name (trimmed, letter case ignored), or nothing. A name that is blank or not
  // a valid account name (IsValidAccountName) never names an account. Answered at once; a storage
  // whose memory may lag behind (accounts made elsewhere) answers what it knows, and Check remains
  // the authority (it answers kNoAccount for a name Find gave).
  virtual std::optional<AccountId> Find(std::string_view name) = 0;
  // Find without the trimming: " Bob" is not "Bob" (the operator's commands that take the name as
  // typed).
  virtual std::optional<AccountId> FindAsGiven(std::string_view name) = 0;
  bool Exists(std::string_view name) { return Find(name).has_value(); }

  // The check of a login or a delete: the account is read once (after the saves still queued for
  // it) and the password verified on the hash workers, admitted for `client` (HashClient: `done`
  // is not called when the client stops wanting it first; its `refused` answer runs instead when
  // the workers refuse it). When the account holds a plain password that matches, the answer waits
  // for its hashed form, which the check carries as the account's Password.
  virtual void Check(std::string name, std::string password, HashClient client,
                     std::function<void(AccountCheck)> done) = 0;
  // Whether the account a check read is still the account of the name, as it was read (not
  // deleted, replaced or changed meanwhile), answered at once. False when the check found no
  // account. A storage that cannot tell without waiting answers true unless it knows otherwise:
  // the version then still keeps every write out of an account that was replaced.
  virtual bool StillCurrent(std::string_view name, const AccountCheck& check) = 0;

  // Reads the account's fields into a copy of `fields` (as a check fills them) and the version
  // read, after the saves queued for it.
  virtual void Load(const AccountId& account, AccountFields fields,
                    std::function<void(AccountLoad)> done) = 0;

  // Saves the fields back into the account as it was loaded (`version`), keeping everything else
  // it holds, after every write of it queued before. A plain Password (a slot filled otherwise
  // than by a login) is hashed first, so that no save stores a password in the clear; when that
  // fails nothing is written. Nothing is written either into an account deleted or replaced since
  // `version` (not ok). `done(status, now)` hears the outcome and the version now in place; it
  // may be empty. Always taken (at most one per slot; a save carries a session's data).
  virtual void Save(AccountId account, AccountVersion version, AccountFields fields,
                    std::function<void(Status, AccountVersion)> done) = 0;
  // Adds a name to the friend list of the account as loaded (`version`): AddFriend's rules
  // (store/account_sections.h). kFailed, with nothing written, also when the write cannot be
  // queued.
  virtual void AddFriend(AccountId account, AccountVersion version, std::string name,
                         std::function<void(AddFriendResult, AccountWrite)> done) = 0;

  // Deletes the account, after the writes of it queued before. One that has gone already is not
  // an error. From then on nothing is written into it with a version read before.
  virtual void Delete(const AccountId& account, std::function<void(Status)> done) = 0;

  // The operator's change of one key of an account (in play or not): "Points" with the text as
  // given, "Access" as a decimal level. It applies to the account as it is when the change runs,
  // whatever version a slot holds; `done(write)` tells which version it started from, so that the
  // slots that loaded that one follow to `now`. NotFound for an account that has gone.
  virtual void Edit(const AccountId& account, std::string key, std::string value,
                    std::function<void(AccountWrite)> done) = 0;

  // Makes a new account: the password is hashed on the workers for `client` (as Check's), then the
  // account is written with Name (trimmed), Password (hashed) and Registered, unless one of that
  // name exists (letter case ignored) or is being made: of two creates racing for one name only
  // the first makes the account. Dropped unwritten (no answer) when the client stops wanting it
  // before the write is queued.
  virtual void Create(std::string name, std::string password, std::string registered,
                      HashClient client, std::function<void(CreateResult)> done) = 0;

  // The account's statistics when they can be had at once (no write of the account queued, and the
  // storage holds or can read them without waiting); otherwise nothing, and ReadStats answers.
  virtual std::optional<StatsRead> ReadStatsNow(const AccountId& account) = 0;
  // The account's statistics, after the writes of it queued before; dropped when `client` no
  // longer wants them.
  virtual void ReadStats(const AccountId& account, HashClient client,
                         std::function<void(StatsRead)> done) = 0;

  // Whether writes of the account are queued (a save of a player who has just left).
  virtual bool SavesPending(const AccountId& account) const = 0;
  // The requests handed to a database and not yet answered (reads, checks and writes), for the
  // operator's status and the metrics; any thread. Nothing for a storage without a queue of its
  // own: the file store's writes are the store writer's backlog.
  virtual std::optional<std::size_t> DatabaseBacklog() const { return std::nullopt; }

  // A login's hold on the account a matching check read, asked just before its slot goes into
  // play: a storage that several lobbies share makes sure that no other lobby has the account in
  // play, and keeps it for this one until the account's save at the end of the session (a
  // database's lease). kFailed when that cannot be told (the login fails closed, as for an
  // unreadable account). The storage of one lobby alone has nothing to hold: claimed, within the
  // call.
  enum class ClaimResult { kClaimed, kInPlayElsewhere, kFailed };
  virtual void Claim(const AccountCheck& check, std::function<void(ClaimResult)> done) {
    (void)check;
    done(ClaimResult::kClaimed);
  }
  // Lets go of a claim that no session followed (the login was refused after it, or its
  // connection went first).
  virtual void Unclaim(const AccountCheck& check) { (void)check; }
};

}  // namespace parlowen
