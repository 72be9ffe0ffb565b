/*
 * Converts accounts between the INI document and AccountRecord, and stores and loads records
 * through SQL. A record splits an account three ways: keys with a column of their own, the friend
 * list, and all other keys with their section and position. Reads share one select that yields a
 * row per key, which RecordsOf folds back into records. EditAccountRow joins both halves: it loads
 * and locks a row, turns it into a document for the caller's edit, converts the result back and
 * writes it under the next version.
 */
#include "db/account_rows.h"

#include <utility>

#include "core/text.h"

namespace parlowen {
namespace {

constexpr std::string_view kAccount = "Account";
constexpr std::string_view kFriends = "Friends";
constexpr std::string_view kFriendCount = "FriendCount";

bool HoldsNul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// The friend list when "Friends" is of the usual layout: "FriendCount" a whole number N in its
// plain form, and exactly the keys "1".."N" beside it. Anything else is kept key by key.
std::optional<std::vector<std::string>> UsualFriends(
    const std::vector<std::pair<std::string_view, std::string_view>>& keys) {
  std::optional<std::int64_t> count;
  for (const auto& [key, value] : keys) {
    if (EqualsNoCase(key, kFriendCount)) {
      count = ParseWholeNumberIn(value, 0, 32767);
      // A count written as "03" or "+3" would come back as "3", so such a section is not treated
      // as the usual layout and keeps its own spelling.
      if (!count || std::to_string(*count) != value) return std::nullopt;
    }
  }
  if (!count || keys.size() != static_cast<std::size_t>(*count) + 1) return std::nullopt;
  std::vector<std::optional<std::string>> names(static_cast<std::size_t>(*count));
  for (const auto& [key, value] : keys) {
    if (EqualsNoCase(key, kFriendCount)) continue;
    const auto n = ParseWholeNumberIn(key, 1, *count);
    // A name's number must be in plain form and within 1..N, and a number met twice rules out the
    // usual layout. The order of the lines does not matter: "2" before "1" still fills the right
    // places.
    if (!n || std::to_string(*n) != key || names[*n - 1]) return std::nullopt;
    names[*n - 1] = std::string(value);
  }
  std::vector<std::string> friends;
  for (auto& name : names) friends.push_back(std::move(*name));
  return friends;
}

// A PostgreSQL array literal of texts: {"a","b \"c\""}.
std::string TextArray(const std::vector<std::string_view>& items) {
  // Every item is quoted, so a comma, a brace, an empty text or the word NULL inside it is taken
  // as plain text. Within quotes only the quote and the backslash need escaping. No items give
  // "{}".
  std::string out = "{";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    for (char c : items[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += '}';
  return out;
}

// The select of whole accounts: one row per key (kind 0 the columns, 1 a friend, 2 another key),
// or one row with a NULL kind for an account without keys, in key order.
constexpr std::string_view kSelectAccounts =
    "SELECT a.id, a.version, a.name, k.kind, k.section, k.key, k.value FROM accounts a "
    "LEFT JOIN LATERAL ("
    " SELECT 0 AS kind, c.pos, NULL::text AS section, c.key, c.value FROM (VALUES"
    "  (1, 'Name', a.name_key), (2, 'Password', a.password), (3, 'Points', a.points),"
    "  (4, 'Access', a.access), (5, 'Email', a.email), (6, 'Location', a.location),"
    "  (7, 'Message', a.message), (8, 'Guild', a.guild), (9, 'GuildAccess', a.guild_access),"
    "  (10, 'Website', a.website), (11, 'RealName', a.real_name), (12, 'Avatar', a.avatar),"
    "  (13, 'Registered', a.registered)) AS c (pos, key, value) WHERE c.value IS NOT NULL"
    " UNION ALL SELECT 1, f.position, NULL, NULL, f.name FROM friends f WHERE f.account_id = a.id"
    " UNION ALL SELECT 2, x.position, x.section, x.key, x.value FROM account_keys x"
    "  WHERE x.account_id = a.id"
    ") k ON true ";

// The records of a kSelectAccounts result, in the order of its rows.
std::vector<AccountRecord> RecordsOf(const PgResult& rows) {
  std::vector<AccountRecord> records;
  for (int r = 0; r < rows.rows(); ++r) {
    const std::int64_t id = rows.Number(r, 0).value_or(0);
    // A new record starts whenever the id differs from the previous row's, so a query that returns
    // several accounts must order its rows by account id first; otherwise one account would be
    // split over several records.
    if (records.empty() || records.back().id != id) {
      AccountRecord& record = records.emplace_back();
      record.id = id;
      record.version = rows.Number(r, 1).value_or(0);
      record.name = rows.Text(r, 2);
    }
    AccountRecord& record = records.back();
    // The left join gives an account without keys a single row of NULLs: the record stays, with
    // nothing in it.
    if (rows.IsNull(r, 3)) continue;
    const std::int64_t kind = rows.Number(r, 3).value_or(-1);
    const std::string_view key = rows.Text(r, 5);
    const std::string_view value = rows.Text(r, 6);
    if (kind == 0) {
      for (std::size_t c = 0; c < kAccountColumnKeys.size(); ++c) {
        // The match is exact, so the key names spelled in kSelectAccounts must equal those in
        // kAccountColumnKeys; a value under any other name would be dropped here.
        if (kAccountColumnKeys[c] == key) record.account[c] = std::string(value);
      }
    } else if (kind == 1) {
      record.friends.emplace_back(value);
    } else {
      record.others.push_back({std::string(rows.Text(r, 4)), std::string(key), std::string(value)});
    }
  }
  return records;
}

// The parameters of the friends and other keys of a record, as array literals:
// friends, sections, keys, values.
std::vector<std::string> KeyArrays(const AccountRecord& record) {
  // The views point into the record and serve only until the literals are built. The last three
  // arrays have one item per other key, so the same index in each belongs to the same key.
  std::vector<std::string_view> friends(record.friends.begin(), record.friends.end());
  std::vector<std::string_view> sections, keys, values;
  for (const auto& k : record.others) {
    sections.push_back(k.section);
    keys.push_back(k.key);
    values.push_back(k.value);
  }
  return {TextArray(friends), TextArray(sections), TextArray(keys), TextArray(values)};
}

// Writes the record's friends and other keys into rows of `id` (none there yet).
Status InsertKeys(PgConnection& conn, std::int64_t id, const AccountRecord& record) {
  const std::vector<std::string> arrays = KeyArrays(record);
  // Positions come from the order in the array, starting at 1: friends Ann and Bob become (id, 1,
  // Ann) and (id, 2, Bob). The selects sort by that position, which is how list order survives
  // storage.
  if (!record.friends.empty()) {
    if (Status s = conn.Exec("INSERT INTO friends (account_id, position, name) "
                             "SELECT $1, t.ord, t.n FROM unnest($2::text[]) "
                             "WITH ORDINALITY AS t (n, ord)",
                             {id, arrays[0]});
        !s) {
      return s;
    }
  }
  if (!record.others.empty()) {
    return conn.Exec(
        "INSERT INTO account_keys (account_id, position, section, key, value) "
        "SELECT $1, t.ord, t.s, t.k, t.v FROM unnest($2::text[], $3::text[], $4::text[]) "
        "WITH ORDINALITY AS t (s, k, v, ord)",
        {id, arrays[1], arrays[2], arrays[3]});
  }
  return Status::Ok();
}

// Gives one parameter per column in the order of kAccountColumnKeys, with NULL for a key the
// account lacks. Both callers put one more parameter in front, so Points, third in the list, is
// $4. A change to the key list must be matched in the select, the insert and the update.
std::vector<PgParam> ColumnParams(const AccountRecord& record) {
  std::vector<PgParam> params;
  for (const auto& value : record.account) {
    params.push_back(value ? PgParam(*value) : PgParam(std::nullopt));
  }
  return params;
}

}  // namespace

Status RecordFromDocument(std::string name, const IniDocument& doc, AccountRecord& record) {
  if (!doc.HasSection(kAccount)) {
    return Status::Invalid("no \"Account\" section: not an account file");
  }
  // The result is built aside and assigned at the end, so a failure leaves the caller's record as
  // it was. After success its id and version are 0, whatever they were before.
  AccountRecord out;
  out.name = std::move(name);
  for (const std::string& section : doc.SectionNames()) {
    const auto keys = doc.Section(section);
    if (EqualsNoCase(section, kFriends)) {
      // A friend section of any other layout falls through to the loop below and is kept key by
      // key in others, under its own section name.
      if (auto friends = UsualFriends(keys)) {
        out.friends = std::move(*friends);
        continue;
      }
    }
    const bool account = EqualsNoCase(section, kAccount);
    for (const auto& [key, value] : keys) {
      if (HoldsNul(key) || HoldsNul(value) || HoldsNul(section)) {
        return Status::Invalid("a key or value holds a NUL byte");
      }
      // Only the first line of a key counts, as for a reader.
      bool seen = false;
      for (const auto& k : out.others) {
        seen = seen || (EqualsNoCase(k.section, section) && EqualsNoCase(k.key, key));
      }
      std::size_t column = kAccountColumnKeys.size();
      if (account) {
        for (std::size_t c = 0; c < kAccountColumnKeys.size(); ++c) {
          if (EqualsNoCase(kAccountColumnKeys[c], key)) column = c;
        }
      }
      // The first line wins for columns as well: "Points=5" followed by "points=9" keeps 5. Other
      // keys of the section are stored under the spelling "Account", whatever case the file used.
      if (column < kAccountColumnKeys.size()) {
        if (!out.account[column]) out.account[column] = std::string(value);
      } else if (!seen) {
        out.others.push_back(
            {account ? std::string(kAccount) : section, std::string(key), std::string(value)});
      }
    }
  }
  record = std::move(out);
  return Status::Ok();
}

IniDocument DocumentFromRecord(const AccountRecord& record) {
  // Starting from the bare header gives the document its "Account" section even when the record
  // has no key for it; RecordFromDocument would refuse a document without one.
  IniDocument doc = IniDocument::Parse("[Account]");
  for (std::size_t c = 0; c < kAccountColumnKeys.size(); ++c) {
    if (record.account[c]) doc.Set(kAccount, kAccountColumnKeys[c], *record.account[c]);
  }
  for (const auto& k : record.others) {
    if (EqualsNoCase(k.section, kAccount)) doc.Set(kAccount, k.key, k.value);
  }
  if (!record.friends.empty()) {
    // Two friends are written as FriendCount=2, 1 and 2, the layout UsualFriends recognises when
    // the document is converted back.
    doc.Set(kFriends, kFriendCount, std::to_string(record.friends.size()));
    for (std::size_t i = 0; i < record.friends.size(); ++i) {
      doc.Set(kFriends, std::to_string(i + 1), record.friends[i]);
    }
  }
  for (const auto& k : record.others) {
    if (!EqualsNoCase(k.section, kAccount)) doc.Set(k.section, k.key, k.value);
  }
  return doc;
}

Status InsertAccount(PgConnection& conn, AccountRecord& record, bool& exists) {
  exists = false;
  // The account row and its friend and key rows go into one transaction, so that an account is not
  // stored without its keys.
  return conn.InTransaction([&]() -> Status {
    std::vector<PgParam> params = ColumnParams(record);
    params.insert(params.begin(), PgParam(record.name));
    PgResult inserted;
    if (Status s = conn.Exec(
            "INSERT INTO accounts (name, name_key, password, points, access, email, location,"
            " message, guild, guild_access, website, real_name, avatar, registered)"
            " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14)"
            " ON CONFLICT (lower(name)) DO NOTHING RETURNING id, version",
            params, &inserted);
        !s) {
      return s;
    }
    // On a name conflict the insert does nothing and returns no row. That is reported as Ok with
    // exists set, so a caller has to look at both.
    if (inserted.rows() == 0) {
      exists = true;
      return Status::Ok();
    }
    // The id has to be known before InsertKeys, whose rows refer to it.
    record.id = inserted.Number(0, 0).value_or(0);
    record.version = inserted.Number(0, 1).value_or(0);
    return InsertKeys(conn, record.id, record);
  });
}

Status SelectAccount(PgConnection& conn, std::string_view name, AccountRecord& record, bool& found,
                     bool lock) {
  found = false;
  PgResult rows;
  // The lock names only the accounts table because PostgreSQL refuses FOR UPDATE on the optional
  // side of a left join.
  const std::string sql = std::string(kSelectAccounts) +
                          "WHERE lower(a.name) = lower($1) ORDER BY k.kind, k.pos" +
                          (lock ? " FOR UPDATE OF a" : "");
  if (Status s = conn.Exec(sql, {name}, &rows); !s) return s;
  std::vector<AccountRecord> records = RecordsOf(rows);
  // No such account is not an error: the status is Ok, found stays false and the record is
  // untouched.
  if (records.empty()) return Status::Ok();
  found = true;
  record = std::move(records.front());
  return Status::Ok();
}

Status SelectAccountsAfter(PgConnection& conn, std::int64_t after, int limit,
                           std::vector<AccountRecord>& records) {
  PgResult rows;
  // The limit sits in the inner select so that it counts accounts and not joined rows; on the
  // outside it could cut an account off in the middle of its keys. The id of the last record
  // serves as after for the next page.
  const std::string sql = std::string(kSelectAccounts) +
                          "WHERE a.id IN (SELECT id FROM accounts WHERE id > $1 ORDER BY id "
                          "LIMIT $2) ORDER BY a.id, k.kind, k.pos";
  if (Status s = conn.Exec(sql, {after, limit}, &rows); !s) return s;
  records = RecordsOf(rows);
  return Status::Ok();
}

Status EditAccountRow(PgConnection& conn, std::int64_t id, std::int64_t& version,
                      std::size_t max_bytes, const std::function<bool(IniDocument&)>& edit) {
  // Holds the new version until the transaction has ended. It starts at the caller's value, so an
  // edit that declines to write leaves the version as it was.
  std::int64_t now = version;
  Status outcome = conn.InTransaction([&]() -> Status {
    PgResult rows;
    const std::string sql =
        std::string(kSelectAccounts) + "WHERE a.id = $1 ORDER BY k.kind, k.pos FOR UPDATE OF a";
    if (Status s = conn.Exec(sql, {id}, &rows); !s) return s;
    std::vector<AccountRecord> records = RecordsOf(rows);
    if (records.empty()) return Status::NotFound("the account has been deleted");
    const AccountRecord& before = records.front();
    // The row is locked by now, so no other writer can change it between this test and the update.
    // A holder that loaded version 7 and finds 8 is turned away, and the other change is not
    // overwritten.
    if (before.version != version) {
      return Status::Invalid("the account was changed elsewhere since it was loaded");
    }
    IniDocument doc = DocumentFromRecord(before);
    // When edit returns false, whatever it did to the document is discarded and the call still
    // succeeds.
    if (!edit(doc)) return Status::Ok();
    if (doc.Serialize().size() > max_bytes) {
      return Status::Invalid("the account would grow past its bound");
    }
    AccountRecord after;
    // The lookup name is carried over from the row and the update does not set it: an edit of the
    // "Name" key changes only name_key.
    if (Status s = RecordFromDocument(before.name, doc, after); !s) return s;
    std::vector<PgParam> params = ColumnParams(after);
    params.insert(params.begin(), PgParam(id));
    PgResult updated;
    if (Status s =
            conn.Exec("UPDATE accounts SET name_key = $2, password = $3, points = $4, access = $5,"
                      " email = $6, location = $7, message = $8, guild = $9, guild_access = $10,"
                      " website = $11, real_name = $12, avatar = $13, registered = $14,"
                      " version = version + 1 WHERE id = $1 RETURNING version",
                      params, &updated);
        !s) {
      return s;
    }
    // Friends and other keys are written again only when they changed (a save changes neither).
    if (after.friends != before.friends || after.others != before.others) {
      if (Status s = conn.Exec("DELETE FROM friends WHERE account_id = $1", {id}); !s) return s;
      if (Status s = conn.Exec("DELETE FROM account_keys WHERE account_id = $1", {id}); !s) {
        return s;
      }
      if (Status s = InsertKeys(conn, id, after); !s) return s;
    }
    now = updated.Number(0, 0).value_or(0);
    return Status::Ok();
  });
  // The caller's version moves, say from 7 to 8, only once the whole transaction has succeeded;
  // after a failure it still names the version that was loaded.
  if (outcome) version = now;
  return outcome;
}

}  // namespace parlowen
