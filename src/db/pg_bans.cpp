#include "db/pg_bans.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace parlowen {

Status InsertBan(PgConnection& conn, const BanEntry& entry, std::int64_t* id) {
  PgResult row;
  Status s = conn.Exec("INSERT INTO bans (address_part, banned_by) VALUES ($1, $2) RETURNING id",
                       {entry.AddressPart, entry.BannedBy}, &row);
  if (s && id != nullptr) *id = row.Number(0, 0).value_or(0);
  return s;
}

Status SelectBans(PgConnection& conn, std::vector<StoredBan>& bans) {
  PgResult rows;
  if (Status s = conn.Exec("SELECT id, address_part, banned_by FROM bans ORDER BY id", {}, &rows);
      !s) {
    return s;
  }
  bans.clear();
  for (int r = 0; r < rows.rows(); ++r) {
    bans.push_back(StoredBan{rows.Number(r, 0).value_or(0),
                             BanEntry{std::string(rows.Text(r, 1)), std::string(rows.Text(r, 2))}});
  }
  return Status::Ok();
}

Status DeleteBan(PgConnection& conn, const StoredBan& ban) {
  PgResult result;
  if (Status s =
          conn.Exec("DELETE FROM bans WHERE id = $1 AND address_part = $2 AND banned_by = $3",
                    {ban.id, ban.entry.AddressPart, ban.entry.BannedBy}, &result);
      !s) {
    return s;
  }
  if (result.affected() == 0) return Status::NotFound("the ban has been lifted or changed");
  return Status::Ok();
}

Status DeleteAllBans(PgConnection& conn) {
  return conn.Exec("DELETE FROM bans");
}

class BanWatcher::Impl {
 public:
  Impl(std::string uri, Changed changed, std::chrono::milliseconds retry)
      : uri_(std::move(uri)), changed_(std::move(changed)), retry_(retry) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { Run(); });
  }
  ~Impl() {
    stopping_ = true;
    const std::uint64_t one = 1;
    if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
    thread_.join();
    if (wake_ >= 0) ::close(wake_);
  }

 private:
  // Waits for input on `fd` (or only for the time, with -1) or the stop; false when stopping.
  bool Wait(int fd, std::chrono::milliseconds timeout) {
    pollfd fds[2] = {{wake_, POLLIN, 0}, {fd, POLLIN, 0}};
    (void)::poll(fds, fd >= 0 ? 2 : 1, static_cast<int>(timeout.count()));
    return !stopping_;
  }

  // Connected, listening, and the list read and handed over; false when that failed.
  bool Listen() {
    std::vector<StoredBan> bans;
    if (!conn_.Connect(uri_) || !conn_.Exec("LISTEN parlowen_bans") || !SelectBans(conn_, bans)) {
      conn_.Close();
      return false;
    }
    changed_(std::move(bans));
    return true;
  }

  void Run() {
    while (!stopping_) {
      if (!Listen()) {
        if (!Wait(-1, retry_)) return;
        continue;
      }
      // Every announcement reads the whole list again; announcements that arrive together are
      // read as one.
      while (Wait(conn_.Socket(), std::chrono::milliseconds(30000))) {
        int heard = 0;
        if (!conn_.TakeNotifications(heard)) break;
        if (heard == 0) continue;
        std::vector<StoredBan> bans;
        if (!SelectBans(conn_, bans)) break;
        changed_(std::move(bans));
      }
      conn_.Close();
    }
  }

  const std::string uri_;
  const Changed changed_;
  const std::chrono::milliseconds retry_;
  PgConnection conn_;  // the watcher's thread only
  int wake_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

BanWatcher::BanWatcher(std::string uri, Changed changed, std::chrono::milliseconds retry)
    : impl_(std::make_unique<Impl>(std::move(uri), std::move(changed), retry)) {}

BanWatcher::~BanWatcher() = default;

}  // namespace parlowen
