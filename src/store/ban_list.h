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

  // Each of these first creates the file empty when it is missing.
  bool AddressBanned(std::string_view address);
  Status Append(const BanEntry& entry);
  std::vector<BanEntry> Entries();
  // Deletes the file; a missing file is not an error.
  Status Destroy();

 private:
  class Cache;
  DataFolder folder_;
  std::unique_ptr<Cache> cache_;
};

bool AddressBanned(Server& server, std::string_view address);
// An administrator's ban: line, announcement, log, alert and close, in that order.
void BanByPlayer(Server& server, int target, int admin);
// The operator's ban, with an optional reason (blank = none).
void BanByServer(Server& server, int target, std::string_view reason);

}  // namespace parlowen
