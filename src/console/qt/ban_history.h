#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "session/server_observer.h"
#include "store/ban_list.h"

// Who was banned and why, for the Bans dialog. banlist.txt holds only the address part and who
// banned; the rest comes from what the server reported this run (BanNote) and, for older bans,
// from the ban lines of logs/admin.txt, and only where they can be matched to a line of the list.
// Plain functions over texts, no files; Qt thread only by use.
namespace parlowen::window {

// A ban that logs/admin.txt tells of: who banned, whom, the reason when the operator gave one,
// and the log line itself (with its time of day).
struct LoggedBan {
  std::string banned_by;  // "Server" for the operator
  std::string player;
  std::string reason;
  std::string line;
};

// The bans that the admin log's lines still leave in force, oldest first: every ban line, less
// those a lift line took away. A lift of a banner's only ban takes that ban; a lift that cannot be
// told apart from another ban by the same banner makes every earlier ban unknown (they are
// dropped); a lift of a banner with no ban here is of an older ban and changes nothing. Other lines
// are skipped, and so is a last line without its line end (still being written).
std::vector<LoggedBan> ReplayAdminLog(std::string_view text);

// What the dialog shows beside one line of the list. `known` is false when nothing can be said.
struct BanDetails {
  bool known = false;
  bool from_log = false;  // matched by order from logs/admin.txt, not seen this run
  std::string player;
  std::string reason;
  std::string log_line;
};

// One BanDetails per entry. A note of this run belongs to a line with the same address part and
// banner, the latest note to the last such line. The logged bans are matched to the list from
// its end, line by line while the banners agree (and agree with this run's notes); the first
// disagreement ends the matching, and the lines above it stay unknown unless a note names them.
std::vector<BanDetails> MatchBans(const std::vector<BanEntry>& entries,
                                  const std::vector<BanNote>& seen,
                                  const std::vector<LoggedBan>& logged);

}  // namespace parlowen::window
