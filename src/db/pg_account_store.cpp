/*
 * Keeps accounts as database rows behind callbacks: SQL runs on the threads of two pools and
 * results come back through the io_context. Saves go to one pool and wait out an absent database;
 * other requests go to the other and fail fast. Check, Load, Delete, ReadStats and the edits are
 * first held by AfterSaves until the account's pending saves are answered. An index of names, kept
 * current by a watcher, answers lookups without a query. Versions carry a row's id and version
 * from a read to later writes, and lease counts tell when the last session lets its account go.
 */
#include "db/pg_account_store.h"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <utility>

#include "core/ini.h"
#include "core/text.h"
#include "db/account_rows.h"
#include "db/leases.h"
#include "store/account_fields.h"
#include "store/account_file.h"
#include "store/password_hash.h"

namespace parlowen {
namespace {

// DbWatcher joins this into a LISTEN statement unquoted, so it must stay a plain lower-case
// identifier.
constexpr std::string_view kAccountsChannel = "parlowen_accounts";

// The index, the save counts, the waiting calls, the names being created and the pools' choice of
// thread all use this form, so Bob and BOB count as one account.
std::string Key(std::string_view name) {
  return ToLower(name);
}

// What a read of an account found: the row as a document, or why there is none.
struct RowRead {
  bool found = false;
  std::int64_t id = 0;
  std::int64_t version = 0;
  std::string name;
  IniDocument doc;
};

Status ReadRow(PgConnection& conn, std::string_view name, RowRead& out) {
  AccountRecord record;
  if (Status s = SelectAccount(conn, name, record, out.found); !s) return s;
  if (!out.found) return Status::Ok();
  out.id = record.id;
  out.version = record.version;
  out.name = record.name;
  out.doc = DocumentFromRecord(record);
  return Status::Ok();
}

Status Unreadable(std::string_view name, const Status& why) {
  return Status::Error(
      "cannot read the account " + std::string(name) + " from the database: " + why.message(),
      why.code());
}

}  // namespace

AccountVersion PgAccountStore::VersionOf(std::int64_t id, std::int64_t version) {
  return AccountVersion::Of(std::to_string(id) + ":" + std::to_string(version));
}

std::pair<std::int64_t, std::int64_t> PgAccountStore::RowOf(const AccountVersion& version) {
  // VersionOf writes row 42 at version 7 as "42:7", which is split here into {42, 7}. An unknown
  // version or one without a colon gives {0, 0}, and a part that does not parse gives 0. Save and
  // AddFriend take id 0 as no row.
  if (!version.known()) return {0, 0};
  const std::string_view bytes = version.bytes();
  const std::size_t colon = bytes.find(':');
  if (colon == std::string_view::npos) return {0, 0};
  return {ParseWholeNumber(bytes.substr(0, colon)).value_or(0),
          ParseWholeNumber(bytes.substr(colon + 1)).value_or(0)};
}

PgAccountStore::PgAccountStore(asio::io_context& io, DbPool& fast, DbPool& saves,
                               PasswordChecks& checks, Options options,
                               std::vector<std::string> names)
    : io_(io), fast_(fast), saves_(saves), checks_(checks), options_(std::move(options)) {
  // The key is lower-case and the value keeps the account's own spelling, which Find hands back.
  for (std::string& name : names) names_.emplace(Key(name), std::move(name));
  renew_ = std::make_unique<asio::steady_timer>(io_);
  // The index follows the accounts made and deleted anywhere; after a lost connection the whole
  // list is read again.
  auto post = [&io, alive = alive_](std::function<void()> f) {
    // names_ belongs to the io_context's thread, so the watcher's thread only posts changes to it.
    // The flag is tested when the change runs, as the store may be gone by then.
    asio::post(io, [alive, f = std::move(f)] {
      if (*alive) f();
    });
  };
  watcher_ = std::make_unique<DbWatcher>(
      options_.uri, std::vector<std::string>{std::string(kAccountsChannel)},
      [post, this](PgConnection& conn) {
        PgResult rows;
        Status read = conn.Exec("SELECT name FROM accounts", {}, &rows);
        if (!read) return read;
        std::vector<std::string> all;
        for (int r = 0; r < rows.rows(); ++r) all.emplace_back(rows.Text(r, 0));
        // Replaces rather than merges, so accounts deleted while the connection was away drop out.
        post([this, all = std::move(all)] {
          names_.clear();
          for (const std::string& name : all) names_.emplace(Key(name), name);
        });
        return Status::Ok();
      },
      [post, this](PgConnection&, const PgConnection::Notification& note) {
        // A payload is a sign and a name: "+Bob" adds Bob, and any other first character removes
        // the name. A sign alone is ignored.
        if (note.payload.size() > 1) {
          post([this, made = note.payload[0] == '+', name = note.payload.substr(1)] {
            Named(name, made);
          });
        }
        return Status::Ok();
      });
}

PgAccountStore::~PgAccountStore() {
  // Stopped first: this joins the watcher's thread, whose callbacks use this object, before the
  // flag tells answers still queued to do nothing.
  watcher_.reset();
  *alive_ = false;
}

Status PgAccountStore::Open() {
  ScheduleRenewal();
  return Status::Ok();
}

void PgAccountStore::Named(const std::string& name, bool made) {
  if (made) {
    names_.insert_or_assign(Key(name), name);
  } else {
    names_.erase(Key(name));
  }
}

void PgAccountStore::StopRenewing() {
  renew_->cancel();
  // Cancelling does not stop a wait that has already ended and queued its handler; the flag keeps
  // that handler from arming the timer again.
  renewing_ = false;
}

void PgAccountStore::ScheduleRenewal() {
  if (!renewing_) return;
  // A third of the lease: two renewals may fail (a database away for a moment) before a lease
  // runs out.
  const int every = options_.lease_seconds >= 3 ? options_.lease_seconds / 3 : 1;
  // A 60 second lease is renewed every 20 seconds, and one under 3 seconds every second.
  renew_->expires_after(std::chrono::seconds(every));
  renew_->async_wait([this, alive = alive_](const std::error_code& error) {
    if (error || !*alive) return;
    if (!held_.empty()) {
      fast_.Run<int>(
          "", DbPatience::kFailFast,
          [lobby = options_.lobby, seconds = options_.lease_seconds](PgConnection& conn, int&) {
            return parlowen::RenewLeases(conn, lobby, seconds);
          },
          [](Status, int) {});
    }
    ScheduleRenewal();
  });
}

std::optional<AccountId> PgAccountStore::Find(std::string_view name) {
  return FindAsGiven(TrimView(name));
}

// Spaces around the name are not trimmed here, while Find trims first. The answer comes from the
// index alone and carries the stored spelling.
std::optional<AccountId> PgAccountStore::FindAsGiven(std::string_view name) {
  if (TrimView(name).empty() || !IsValidAccountName(name)) return std::nullopt;
  const auto found = names_.find(Key(name));
  if (found == names_.end()) return std::nullopt;
  return AccountId{found->second};
}

// Reads go through fast_ and saves through saves_, and a key orders jobs within one pool only.
// Holding the call until the key's saves are answered keeps a login from reading the row before
// the player's last save is in it. With no save pending, the call runs at once, inside this one.
void PgAccountStore::AfterSaves(const std::string& key, std::function<void()> then) {
  if (pending_saves_.count(key) == 0) {
    then();
    return;
  }
  after_saves_[key].push_back(std::move(then));
}

void PgAccountStore::SaveAnswered(const std::string& key) {
  --queued_saves_;
  auto pending = pending_saves_.find(key);
  // Only the key's last save lets the waiting calls go: with two pending, the first answer takes 2
  // to 1 and returns.
  if (pending == pending_saves_.end() || --pending->second > 0) return;
  pending_saves_.erase(pending);
  // Taken out of the map before running, because a waiting call may lead to new entries in it.
  auto waiting = after_saves_.extract(key);
  if (waiting.empty()) return;
  for (auto& then : waiting.mapped()) then();
}

void PgAccountStore::Check(std::string name, std::string password, HashClient client,
                           std::function<void(AccountCheck)> done) {
  const std::string trimmed = Trim(name);
  const std::string key = Key(trimmed);
  AfterSaves(key, [this, trimmed, key, password = std::move(password), client = std::move(client),
                   done = std::move(done)]() mutable {
    fast_.Run<RowRead>(
        key, DbPatience::kFailFast,
        [trimmed](PgConnection& conn, RowRead& out) { return ReadRow(conn, trimmed, out); },
        [this, alive = alive_, trimmed, password = std::move(password), client = std::move(client),
         done = std::move(done)](Status read, RowRead row) mutable {
          if (!*alive) return;
          AccountCheck check;
          if (!read) {
            check.verdict = AccountCheck::Verdict::kUnreadable;
            check.status = Unreadable(trimmed, read);
            check.account = AccountId{trimmed};
          } else if (row.found) {
            // The password has not been compared yet: a found row goes to Finish as kNoMatch, a
            // missing one with the verdict AccountCheck starts with.
            check.verdict = AccountCheck::Verdict::kNoMatch;
            check.account = AccountId{row.name};
            check.version = VersionOf(row.id, row.version);
            FillAccountFields(row.doc, check.fields);
          }
          checks_.Finish(std::move(check), std::move(password), std::move(client), std::move(done));
        });
  });
}

// True when the name still leads, through the index and without a query, to the account the check
// found. A check that found none, or a name since removed, gives false.
bool PgAccountStore::StillCurrent(std::string_view name, const AccountCheck& check) {
  if (check.verdict == AccountCheck::Verdict::kNoAccount || check.account.empty()) return false;
  const auto found = Find(name);
  return found && *found == check.account;
}

void PgAccountStore::Load(const AccountId& account, AccountFields fields,
                          std::function<void(AccountLoad)> done) {
  const std::string key = Key(account.text);
  AfterSaves(key, [this, name = account.text, key, fields = std::move(fields),
                   done = std::move(done)]() mutable {
    fast_.Run<RowRead>(
        key, DbPatience::kFailFast,
        [name](PgConnection& conn, RowRead& out) { return ReadRow(conn, name, out); },
        [alive = alive_, name, fields = std::move(fields), done = std::move(done)](
            Status read, RowRead row) mutable {
          if (!*alive) return;
          AccountLoad load;
          // The caller's fields are the base that the row is filled into, and go back as given
          // when the read fails or no row exists.
          load.fields = std::move(fields);
          if (!read) {
            load.status = Unreadable(name, read);
          } else if (!row.found) {
            load.status = Status::NotFound("there is no account " + name);
          } else {
            FillAccountFields(row.doc, load.fields);
            load.version = VersionOf(row.id, row.version);
          }
          done(std::move(load));
        });
  });
}

void PgAccountStore::Save(AccountId account, AccountVersion version, AccountFields fields,
                          std::function<void(Status, AccountVersion)> done) {
  const auto [id, loaded] = RowOf(version);
  // The session's end: its lease goes with the save once no other session here holds it.
  bool release = false;
  // held_ counts this lobby's sessions per account: with two, the first save takes 2 to 1 and
  // keeps the lease, and the second releases it.
  if (auto held = held_.find(id); held != held_.end() && --held->second == 0) {
    held_.erase(held);
    release = true;
  }
  auto answer = [done = std::move(done)](Status status, AccountVersion now) {
    if (done) done(std::move(status), now);
  };
  if (id == 0) {
    checks_.Post(
        [answer, version] { answer(Status::NotFound("the account has been deleted"), version); });
    return;
  }
  // Refused before the counters go up, so SaveAnswered, which takes them down, is not called for
  // it.
  if (queued_saves_ >= kMaxQueuedSaves) {
    checks_.Post([answer, version] {
      answer(Status::Error("too many saves are waiting for the database (" +
                           std::to_string(kMaxQueuedSaves) + ")"),
             version);
    });
    return;
  }
  const std::string key = Key(account.text);
  ++queued_saves_;
  ++pending_saves_[key];
  struct Outcome {
    std::int64_t version = 0;
  };
  // A retry after a connection lost during the commit finds the row one version on: that is this
  // save, done (the lease keeps every other lobby's session out of the row).
  auto tried = std::make_shared<bool>(false);
  saves_.Run<Outcome>(
      key, DbPatience::kWaitOut,
      [id = id, loaded = loaded, fields = std::move(fields), release, lobby = options_.lobby,
       iterations = checks_.iterations(), tried](PgConnection& conn, Outcome& out) {
        // The pool may call this closure again after a lost connection, and the flag tells a first
        // run from a later one. It sits behind a shared pointer because the closure is not
        // mutable.
        const bool again = *tried;
        *tried = true;
        // No save writes a password in the clear: a plain one is hashed here, on this thread.
        std::string password = fields.Password;
        if (!IsHashedPassword(password)) {
          password = HashPassword(password, iterations);
          // An empty result means there is no hash to store, so the save stops before the row is
          // touched.
          if (password.empty()) return Status::Error("no hashed form of the password");
        }
        std::int64_t now = loaded;
        Status saved = EditAccountRow(conn, id, now, kMaxAccountFileBytes, [&](IniDocument& doc) {
          SetAccountFields(doc, fields, password);
          return true;
        });
        // Loaded at 7, a first run that committed left the row at 8; the second run is refused
        // with kInvalid, finds 8 = 7 + 1 and counts as saved. With any other version the refusal
        // stands.
        if (!saved && again && saved.code() == StatusCode::kInvalid) {
          PgResult row;
          if (conn.Exec("SELECT version FROM accounts WHERE id = $1", {id}, &row) &&
              row.Number(0, 0) == loaded + 1) {
            saved = Status::Ok();
            now = loaded + 1;
          }
        }
        // The lease is let go even when the edit failed on a live connection. With the connection
        // lost it is kept, as the failure returned makes the pool try the whole job again.
        if (saved || conn.Connected()) {
          if (release) {
            if (Status let_go = ReleaseLease(conn, id, lobby); !let_go && !conn.Connected()) {
              return let_go;  // written again once back: the edit finds its own version
            }
          }
        }
        out.version = now;
        return saved;
      },
      [this, alive = alive_, key, id = id, version, answer](Status saved, Outcome out) {
        if (!*alive) return;
        // Calls held for this key start here, ahead of the save's own answer.
        SaveAnswered(key);
        answer(saved, saved ? VersionOf(id, out.version) : version);
      });
}

void PgAccountStore::AddFriend(AccountId account, AccountVersion version, std::string name,
                               std::function<void(AddFriendResult, AccountWrite)> done) {
  const auto [id, loaded] = RowOf(version);
  const std::string key = Key(account.text);
  struct Outcome {
    AddFriendResult result = AddFriendResult::kFailed;
    std::int64_t version = 0;
  };
  AfterSaves(key, [this, key, id = id, loaded = loaded, version, name = std::move(name),
                   done = std::move(done)]() mutable {
    fast_.Run<Outcome>(
        key, DbPatience::kFailFast,
        [id, loaded, name](PgConnection& conn, Outcome& out) {
          // Set on every run, because the pool hands each run a fresh Outcome.
          out.version = loaded;
          if (id == 0) return Status::Invalid("the account is not the one loaded");
          Status s =
              EditAccountRow(conn, id, out.version, kMaxAccountFileBytes, [&](IniDocument& doc) {
                out.result = AddFriendToDocument(doc, name);
                // True only when the name was added; out.result keeps the reason for any other
                // answer.
                return out.result == AddFriendResult::kAdded;
              });
          if (!s) out.result = AddFriendResult::kFailed;
          return s;
        },
        [alive = alive_, id, version, done = std::move(done)](Status s, Outcome out) {
          if (!*alive) return;
          // Holds the status, the version before and the version after; on failure both versions
          // are the one passed in.
          AccountWrite write{s, version, s ? VersionOf(id, out.version) : version};
          done(s ? out.result : AddFriendResult::kFailed, write);
        });
  });
}

void PgAccountStore::Delete(const AccountId& account, std::function<void(Status)> done) {
  const std::string key = Key(account.text);
  AfterSaves(key, [this, name = account.text, key, done = std::move(done)]() mutable {
    fast_.Run<std::int64_t>(
        key, DbPatience::kFailFast,
        [name, lobby = options_.lobby](PgConnection& conn, std::int64_t& deleted) {
          PgResult rows;
          // Tests the lease and deletes in one statement. This lobby's own lease does not stop it,
          // nor does an expired one.
          Status s = conn.Exec(
              "DELETE FROM accounts a WHERE lower(a.name) = lower($1) AND NOT EXISTS ("
              " SELECT 1 FROM leases l WHERE l.account_id = a.id AND l.lobby <> $2"
              " AND l.expires_at > now()) RETURNING a.id",
              {name, lobby}, &rows);
          if (!s) return s;
          deleted = rows.rows() == 1 ? rows.Number(0, 0).value_or(0) : 0;
          if (deleted != 0) return Status::Ok();
          // No row deleted has two causes, told apart by looking for the name again.
          PgResult still;
          if (Status e =
                  conn.Exec("SELECT 1 FROM accounts WHERE lower(name) = lower($1)", {name}, &still);
              !e) {
            return e;
          }
          // Gone already is not an error; in play on another lobby is.
          return still.rows() == 0 ? Status::Ok()
                                   : Status::Invalid("the account is in play on another lobby");
        },
        [this, alive = alive_, name, done = std::move(done)](Status removed, std::int64_t deleted) {
          if (!*alive) return;
          if (removed) {
            // Removed at once, without waiting for the watcher, so Find stops giving the name
            // before done runs.
            names_.erase(Key(name));
            held_.erase(deleted);
          }
          done(removed);
        });
  });
}

void PgAccountStore::Edit(const AccountId& account, std::string key_name, std::string value,
                          std::function<void(AccountWrite)> done) {
  const std::string key = Key(account.text);
  struct Outcome {
    std::int64_t id = 0;
    std::int64_t from = 0;
    std::int64_t now = 0;
  };
  AfterSaves(key, [this, name = account.text, key, key_name = std::move(key_name),
                   value = std::move(value), done = std::move(done)]() mutable {
    fast_.Run<Outcome>(
        key, DbPatience::kFailFast,
        [name, key_name, value](PgConnection& conn, Outcome& out) {
          // The caller gives a name and no loaded version, so the row is read first for its id and
          // current version.
          AccountRecord record;
          bool found = false;
          if (Status s = SelectAccount(conn, name, record, found); !s) return s;
          if (!found) return Status::NotFound("There is no account " + OneLine(name) + ".");
          out.id = record.id;
          out.from = out.now = record.version;
          return EditAccountRow(conn, record.id, out.now, kMaxAccountFileBytes,
                                [&](IniDocument& doc) {
                                  doc.Set("Account", key_name, value);
                                  return true;
                                });
        },
        [alive = alive_, done = std::move(done)](Status s, Outcome out) {
          if (!*alive) return;
          AccountWrite write;
          write.status = std::move(s);
          // An id of 0 means no row was read, and the versions stay as AccountWrite makes them.
          if (out.id != 0) {
            write.from = VersionOf(out.id, out.from);
            write.now = write.status ? VersionOf(out.id, out.now) : write.from;
          }
          done(write);
        });
  });
}

void PgAccountStore::Create(std::string name, std::string password, std::string registered,
                            HashClient client, std::function<void(CreateResult)> done) {
  const std::string trimmed = Trim(name);
  const std::string key = Key(trimmed);
  // creating_ holds the name from here until the answer, so a second Create of it during the
  // hashing or the insert gets kExists.
  if (names_.count(key) != 0 || !creating_.insert(key).second) {
    checks_.Post([done = std::move(done)] { done(CreateResult::kExists); });
    return;
  }
  checks_.Hash(
      std::move(password), std::move(client),
      [this, alive = alive_, trimmed, key, registered = std::move(registered),
       done = std::move(done)](std::optional<std::string> hashed) mutable {
        if (!*alive) return;
        if (!hashed) {
          // Each answer takes the name out again; left in, it would make every later Create of
          // that name answer kExists.
          creating_.erase(key);
          done(CreateResult::kFailed);
          return;
        }
        IniDocument doc = IniDocument::Parse("[Account]");
        doc.Set("Account", "Name", trimmed);
        doc.Set("Account", "Password", *hashed);
        doc.Set("Account", "Registered", registered);
        fast_.Run<CreateResult>(
            key, DbPatience::kFailFast,
            [trimmed, doc](PgConnection& conn, CreateResult& result) {
              AccountRecord record;
              if (Status s = RecordFromDocument(trimmed, doc, record); !s) return s;
              bool exists = false;
              // The index can lag behind accounts made on other lobbies, so the database has the
              // last word on whether the name exists.
              Status s = InsertAccount(conn, record, exists);
              result = exists ? CreateResult::kExists : CreateResult::kCreated;
              return s;
            },
            [this, alive, trimmed, key, done = std::move(done)](Status s, CreateResult result) {
              if (!*alive) return;
              creating_.erase(key);
              // Added before the watcher's notice arrives, so a Find made from done already sees
              // the account.
              if (s && result == CreateResult::kCreated) Named(trimmed, true);
              done(s ? result : CreateResult::kFailed);
            });
      });
}

// Rows are read on a database thread, so there is never an answer to give at once; ReadStats does
// the reading.
std::optional<StatsRead> PgAccountStore::ReadStatsNow(const AccountId&) {
  return std::nullopt;
}

void PgAccountStore::ReadStats(const AccountId& account, HashClient client,
                               std::function<void(StatsRead)> done) {
  const std::string key = Key(account.text);
  AfterSaves(key, [this, name = account.text, key, client = std::move(client),
                   done = std::move(done)]() mutable {
    fast_.Run<RowRead>(
        key, DbPatience::kFailFast,
        [name](PgConnection& conn, RowRead& out) { return ReadRow(conn, name, out); },
        [alive = alive_, name, client = std::move(client), done = std::move(done)](Status read,
                                                                                   RowRead row) {
          // done is not called at all when the client no longer wants the answer. A client without
          // a wanted test counts as wanting it.
          if (!*alive || (client.wanted && !client.wanted())) return;
          StatsRead stats;
          if (!read) {
            stats.status = Unreadable(name, read);
          } else if (!row.found) {
            stats.status = Status::NotFound("there is no account " + name);
          } else {
            stats.stats = StatsOfDocument(row.doc);
          }
          done(std::move(stats));
        });
  });
}

// An entry lasts until the key's last save is answered, so this stays true for a moment after the
// row is written.
bool PgAccountStore::SavesPending(const AccountId& account) const {
  return pending_saves_.count(Key(account.text)) != 0;
}

void PgAccountStore::Claim(const AccountCheck& check, std::function<void(ClaimResult)> done) {
  const std::int64_t id = RowOf(check.version).first;
  fast_.Run<bool>(
      Key(check.account.text), DbPatience::kFailFast,
      [id, lobby = options_.lobby, seconds = options_.lease_seconds](
          PgConnection& conn, bool& taken) { return TakeLease(conn, id, lobby, seconds, taken); },
      [this, alive = alive_, id, done = std::move(done)](Status s, bool taken) {
        if (!*alive) return;
        if (!s) {
          done(ClaimResult::kFailed);
          return;
        }
        // Counts sessions, as TakeLease also succeeds for an account this lobby already holds;
        // Save and Unclaim count down.
        if (taken) ++held_[id];
        done(taken ? ClaimResult::kClaimed : ClaimResult::kInPlayElsewhere);
      });
}

void PgAccountStore::Unclaim(const AccountCheck& check) {
  const std::int64_t id = RowOf(check.version).first;
  auto held = held_.find(id);
  // Only the last claim is released: with two, 2 goes to 1 and the call returns. An account not
  // held here is left alone.
  if (held == held_.end() || --held->second > 0) return;
  held_.erase(held);
  // Queued under the account's key, so a Claim queued later runs after this release and is not
  // undone by it.
  fast_.Run<int>(
      Key(check.account.text), DbPatience::kFailFast,
      [id, lobby = options_.lobby](PgConnection& conn, int&) {
        return ReleaseLease(conn, id, lobby);
      },
      [](Status, int) {});
}

}  // namespace parlowen
