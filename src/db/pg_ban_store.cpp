#include "db/pg_ban_store.h"

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

namespace parlowen {

PgBanStore::PgBanStore(asio::io_context& io, DbPool& pool, std::string uri,
                       std::vector<StoredBan> bans)
    : pool_(pool), copy_(std::move(bans)) {
  watcher_ = std::make_unique<BanWatcher>(
      std::move(uri), [&io, this, alive = alive_](std::vector<StoredBan> list) {
        asio::post(io, [this, alive, list = std::move(list)]() mutable {
          if (*alive) Replace(std::move(list));
        });
      });
}

PgBanStore::~PgBanStore() {
  watcher_.reset();
  *alive_ = false;
}

void PgBanStore::Replace(std::vector<StoredBan> list) {
  copy_ = std::move(list);
}

bool PgBanStore::AddressBanned(std::string_view address) {
  const std::string part = BanAddressPart(address);
  if (part.empty()) return false;
  return std::any_of(copy_.begin(), copy_.end(),
                     [&](const StoredBan& ban) { return ban.entry.AddressPart == part; });
}

std::vector<BanEntry> PgBanStore::Entries() {
  std::vector<BanEntry> entries;
  entries.reserve(copy_.size());
  for (const StoredBan& ban : copy_) entries.push_back(ban.entry);
  return entries;
}

void PgBanStore::StoreBan(const BanEntry& entry, Done done) {
  // The list is read again right after the change, so the copy holds it from the answer on.
  pool_.Run<std::vector<StoredBan>>(
      "", DbPatience::kFailFast,
      [entry](PgConnection& conn, std::vector<StoredBan>& list) {
        if (Status s = InsertBan(conn, entry); !s) return s;
        // Stored: a failure to read the list again only leaves the copy to the watcher.
        (void)SelectBans(conn, list);
        return Status::Ok();
      },
      [this, alive = alive_, done = std::move(done)](Status stored, std::vector<StoredBan> list) {
        if (!*alive) return;
        if (stored && !list.empty()) Replace(std::move(list));
        done(stored);
      });
}

void PgBanStore::LiftBan(std::size_t number, std::optional<BanEntry> expected,
                         std::function<void(const Status&, const BanEntry&)> done) {
  if (number < 1 || number > copy_.size()) {
    done(Status::NotFound("there is no ban " + std::to_string(number)), {});
    return;
  }
  const StoredBan ban = copy_[number - 1];
  if (expected && ban.entry != *expected) {
    done(Status::Invalid("ban " + std::to_string(number) + " is not the one expected"), {});
    return;
  }
  pool_.Run<int>(
      "", DbPatience::kFailFast, [ban](PgConnection& conn, int&) { return DeleteBan(conn, ban); },
      [this, alive = alive_, ban, done = std::move(done)](Status lifted, int) {
        if (!*alive) return;
        // Lifted or changed on another lobby meanwhile: not the ban that was listed.
        if (lifted.code() == StatusCode::kNotFound) {
          lifted = Status::Invalid("the ban has been lifted or changed elsewhere");
        }
        if (lifted) std::erase(copy_, ban);  // the watcher's next list follows
        done(lifted, ban.entry);
      });
}

void PgBanStore::DestroyBans(Done done) {
  pool_.Run<int>(
      "", DbPatience::kFailFast, [](PgConnection& conn, int&) { return DeleteAllBans(conn); },
      [this, alive = alive_, done = std::move(done)](Status destroyed, int) {
        if (!*alive) return;
        if (destroyed) copy_.clear();
        done(destroyed);
      });
}

}  // namespace parlowen
