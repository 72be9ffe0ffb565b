#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/data_folder.h"
#include "core/status.h"

// banlist.txt: one "ADDRESSPART,BANNEDBY" line per ban, CR LF, in the order made. Owned by the
// Server; server thread only. Kept in memory and re-read only when the file changed on disk.
namespace parlowen {

class Server;

struct BanEntry {
  std::string AddressPart;
  std::string BannedBy;
};

// The address up to and including its last "."; empty when it holds none.
std::string BanAddressPart(std::string_view address);

class BanList {
 public:
  explicit BanList(const DataFolder& folder);
  ~BanList();

  // Each of these first creates the file empty when it is missing. The lines are read again only
  // when the file is not the one last read (inode, size or times differ): a stat per question.
  // An empty address part bans nobody.
  bool AddressBanned(std::string_view address);
  // Appends "PART,BY" CR LF (CR or LF inside either field becomes a space); the line is in the
  // file when this returns.
  Status Append(const BanEntry& entry);
  // Every line in file order: the text up to the first comma, and the rest.
  std::vector<BanEntry> Entries();
  // Deletes the file; a missing file is not an error.
  Status Destroy();

 private:
  class Cache;
  DataFolder folder_;
  std::unique_ptr<Cache> cache_;
};

bool AddressBanned(Server& server, std::string_view address);
// An administrator's ban: line, announcement, log, alert and close, in that order. Nothing for a
// target slot without a connection (there is no address to ban).
void BanByPlayer(Server& server, int target, int admin);
// The operator's ban, with an optional reason (blank after trimming = none): line, announcement,
// alert and close, log. Nothing for a target slot without a connection.
void BanByServer(Server& server, int target, std::string_view reason);

}  // namespace parlowen
