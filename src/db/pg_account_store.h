#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/db_pool.h"
#include "db/db_watcher.h"
#include "store/account_storage.h"
#include "store/password_checks.h"

#include <asio/steady_timer.hpp>

namespace asio {
class io_context;
}  // namespace asio

// The account storage of several lobbies: the accounts in PostgreSQL (db/account_rows.h), each
// account's document handled by the same rules as an account file's (store/account_file.h), so
// both stores keep the same contract. An AccountId is the account's name as stored; an
// AccountVersion the row's id and version, so a save goes only into the row it loaded, at that
// version, and a deleted and re-created account (a new row) is never written by an old session.
// Server thread only; the statements run on the database threads and never on it.
//
// Names are found in an index of every account's name, read at start and kept current by the
// accounts' announcements (accounts made or deleted on another lobby), so Find never waits.
//
// Pools: `fast` runs what a player or the operator waits for and fails at once while the database
// is away (checks, claims, loads, creates, deletes, friend adds, edits, statistics: the player
// hears "Sorry, the server could not read that account..."); `saves` runs the saves, which wait
// the database out and are written in the order queued, per account. At most kMaxQueuedSaves
// saves wait at once: a save past that bound is refused at once (not written, said on standard
// error and counted as a failed save, as a file that cannot be written is).
//
// Leases: a login's Claim takes the account's lease for this lobby; the saves of the session's
// end let it go in the same job; every lease_seconds / 3 the lobby renews all of its leases. A
// lobby that is killed loses its leases lease_seconds after their last renewal, and its players
// what they did since they logged in (a session is saved when it ends).
namespace parlowen {

class PgAccountStore final : public AccountStorage {
 public:
  static constexpr std::size_t kMaxQueuedSaves = 10000;

  struct Options {
    std::string uri;  // for the watcher's own connection
    std::string lobby;
    int lease_seconds = 30;
  };
  // `fast`, `saves` and `checks` outlive the store; `names` is every account's name as read at
  // start.
  PgAccountStore(asio::io_context& io, DbPool& fast, DbPool& saves, PasswordChecks& checks,
                 Options options, std::vector<std::string> names);
  ~PgAccountStore() override;
  PgAccountStore(const PgAccountStore&) = delete;
  PgAccountStore& operator=(const PgAccountStore&) = delete;

  [[nodiscard]] Status Open() override;
  std::optional<AccountId> Find(std::string_view name) override;
  std::optional<AccountId> FindAsGiven(std::string_view name) override;
  void Check(std::string name, std::string password, HashClient client,
             std::function<void(AccountCheck)> done) override;
  // From the index: the name still names the account read (a row deleted or replaced meanwhile
  // is caught by its version at the next write).
  bool StillCurrent(std::string_view name, const AccountCheck& check) override;
  void Load(const AccountId& account, AccountFields fields,
            std::function<void(AccountLoad)> done) override;
  void Save(AccountId account, AccountVersion version, AccountFields fields,
            std::function<void(Status, AccountVersion)> done) override;
  void AddFriend(AccountId account, AccountVersion version, std::string name,
                 std::function<void(AddFriendResult, AccountWrite)> done) override;
  // Refused while another lobby holds the account's lease.
  void Delete(const AccountId& account, std::function<void(Status)> done) override;
  void Edit(const AccountId& account, std::string key, std::string value,
            std::function<void(AccountWrite)> done) override;
  void Create(std::string name, std::string password, std::string registered, HashClient client,
              std::function<void(CreateResult)> done) override;
  // Never at once: statistics are read from the database.
  std::optional<StatsRead> ReadStatsNow(const AccountId& account) override;
  void ReadStats(const AccountId& account, HashClient client,
                 std::function<void(StatsRead)> done) override;
  bool SavesPending(const AccountId& account) const override;
  // Both pools' backlogs.
  std::optional<std::size_t> DatabaseBacklog() const override {
    return fast_.Backlog() + saves_.Backlog();
  }
  void Claim(const AccountCheck& check, std::function<void(ClaimResult)> done) override;
  void Unclaim(const AccountCheck& check) override;

  // Stops renewing the leases (the server has stopped: its io_context must run dry). The leases
  // still held run out lease_seconds later.
  void StopRenewing();

  // Saves handed to the database and not yet answered.
  std::size_t QueuedSaves() const { return queued_saves_; }

  // The version of row `id` at `version`, and back (0, 0 for a version not known).
  static AccountVersion VersionOf(std::int64_t id, std::int64_t version);
  static std::pair<std::int64_t, std::int64_t> RowOf(const AccountVersion& version);

 private:
  // Runs `then` once the saves of the account queued before have been answered (at once when
  // none is), so that every read and change of an account comes after its saves.
  void AfterSaves(const std::string& key, std::function<void()> then);
  void SaveAnswered(const std::string& key);
  void Named(const std::string& name, bool made);
  void ScheduleRenewal();

  asio::io_context& io_;
  DbPool& fast_;
  DbPool& saves_;
  PasswordChecks& checks_;
  const Options options_;
  std::unordered_map<std::string, std::string> names_;  // folded name -> name as stored
  std::unordered_set<std::string> creating_;            // folded names of creates under way
  std::unordered_map<std::string, int> pending_saves_;  // folded name -> saves not answered
  std::unordered_map<std::string, std::vector<std::function<void()>>> after_saves_;
  std::unordered_map<std::int64_t, int> held_;  // row -> sessions of this lobby holding its lease
  std::size_t queued_saves_ = 0;
  bool renewing_ = true;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<asio::steady_timer> renew_;
  std::unique_ptr<DbWatcher> watcher_;  // last: its thread posts into the index
};

}  // namespace parlowen
