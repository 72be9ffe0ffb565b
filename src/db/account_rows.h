#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ini.h"
#include "core/status.h"
#include "db/pg_connection.h"

// An account as the database holds it (src/db/migrations/0001_accounts.sql) and as an account file
// holds it, and the statements that read and write one. The conversions keep every key a reader
// of the file sees (the first section of a name, the first line of a key), so a file moved into
// the database and back reads as it did. Plain functions; any thread with its own connection.
namespace parlowen {

// The keys of the "Account" section that have a column, in the order a file is written.
inline constexpr std::array<std::string_view, 13> kAccountColumnKeys = {
    "Name",  "Password",    "Points",  "Access",   "Email",  "Location",  "Message",
    "Guild", "GuildAccess", "Website", "RealName", "Avatar", "Registered"};

struct AccountRecord {
  struct Key {
    std::string section;
    std::string key;
    std::string value;
    bool operator==(const Key&) const = default;
  };
  std::int64_t id = 0;       // 0 until stored
  std::int64_t version = 0;  // the row's version when read
  std::string name;          // the name the account is found by
  // The values of kAccountColumnKeys, in that order; nullopt where the file has no such key.
  std::array<std::optional<std::string>, kAccountColumnKeys.size()> account;
  std::vector<std::string> friends;  // "Friends" of the usual layout, in list order
  std::vector<Key> others;           // every other key, in file order
};

// The record of the document of the account `name`. Invalid when the document has no "Account"
// section (no reader takes it for an account), or a value holds a NUL byte (the database's texts
// cannot).
Status RecordFromDocument(std::string name, const IniDocument& doc, AccountRecord& record);
// The document a reader sees as the record: "Account" (its columns, then its other keys), then
// "Friends" (FriendCount and 1..FriendCount), then the other sections in the order kept.
IniDocument DocumentFromRecord(const AccountRecord& record);

// Inserts a new account (its id and version 1 into `record`). `exists` is set when an account of
// the name is stored already, in any letter case: nothing is written then.
Status InsertAccount(PgConnection& conn, AccountRecord& record, bool& exists);
// Reads the account of the name (letter case ignored) in one statement. `found` says whether
// there is one; `lock` takes the row for the rest of the transaction (FOR UPDATE).
Status SelectAccount(PgConnection& conn, std::string_view name, AccountRecord& record, bool& found,
                     bool lock = false);
// Every account whose id is above `after`, at most `limit`, in id order (an export's pages).
Status SelectAccountsAfter(PgConnection& conn, std::int64_t after, int limit,
                           std::vector<AccountRecord>& records);

// One read-modify-write of the account row `id` that its holder loaded as `version`, in a
// transaction of its own: the row is read and locked, must still be at that version, `edit`
// changes its document and says whether to write it, and the result (at most `max_bytes` as a
// file) replaces the row's keys with its version one higher. kNotFound when the row has gone
// (deleted, or deleted and made again: a new row); kInvalid, with nothing written, when it is at
// another version or the result is too large. On success `version` is the row's version now.
Status EditAccountRow(PgConnection& conn, std::int64_t id, std::int64_t& version,
                      std::size_t max_bytes, const std::function<bool(IniDocument&)>& edit);

}  // namespace parlowen
