#include "console/qt/ban_history.h"

namespace parlowen::window {
namespace {

constexpr std::string_view kServerBanned = "The server has banned ";
constexpr std::string_view kHasBanned = " has banned ";
constexpr std::string_view kLifted = "The server has lifted the ban on ";
constexpr std::string_view kBannedBy = " (banned by ";
constexpr std::string_view kReason = ".  Reason(";

bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// Letters, digits, spaces and underscores, as account names are made: so no chat line, which
// starts with a channel's "(global) " or "(admin NAME) ", passes for a ban line.
bool IsName(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == ' ' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// "HH:MM:SS: TEXT" -> TEXT; empty when the line has no time of day.
std::string_view LogText(std::string_view line) {
  if (line.size() < 10 || line[2] != ':' || line[5] != ':' || line.substr(8, 2) != ": ") return {};
  return line.substr(10);
}

bool ParseBan(std::string_view text, LoggedBan& ban) {
  if (StartsWith(text, kServerBanned)) {
    text.remove_prefix(kServerBanned.size());
    ban.banned_by = "Server";
    if (text.empty()) return false;
    if (const auto at = text.find(kReason); at != std::string_view::npos && text.back() == ')') {
      ban.player = std::string(text.substr(0, at));
      const std::size_t from = at + kReason.size();
      ban.reason = std::string(text.substr(from, text.size() - from - 1));
      return IsName(ban.player);
    }
    if (text.back() != '.') return false;
    ban.player = std::string(text.substr(0, text.size() - 1));
    return IsName(ban.player);
  }
  const auto at = text.find(kHasBanned);
  if (at == std::string_view::npos || text.empty() || text.back() != '.') return false;
  ban.banned_by = std::string(text.substr(0, at));
  const std::size_t from = at + kHasBanned.size();
  ban.player = std::string(text.substr(from, text.size() - from - 1));
  return IsName(ban.banned_by) && IsName(ban.player);
}

// "PART (banned by BY)." -> BY.
bool ParseLift(std::string_view text, std::string& banned_by) {
  if (!StartsWith(text, kLifted) || !text.ends_with(").")) return false;
  const auto at = text.rfind(kBannedBy);
  if (at == std::string_view::npos) return false;
  const std::size_t from = at + kBannedBy.size();
  banned_by = std::string(text.substr(from, text.size() - from - 2));
  return true;
}

}  // namespace

std::vector<LoggedBan> ReplayAdminLog(std::string_view text) {
  std::vector<LoggedBan> bans;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) break;  // a line still being written
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view said = LogText(line);
    LoggedBan ban;
    std::string lifted_by;
    if (ParseBan(said, ban)) {
      ban.line = std::string(line);
      bans.push_back(std::move(ban));
    } else if (ParseLift(said, lifted_by)) {
      // The line names the address part, which the ban lines do not: only a banner with one ban
      // in force tells which ban went.
      std::size_t count = 0, last = 0;
      for (std::size_t i = 0; i < bans.size(); ++i) {
        if (bans[i].banned_by == lifted_by) {
          ++count;
          last = i;
        }
      }
      // None: a ban from before the part of the log that was read, which changes nothing here.
      if (count == 1) {
        bans.erase(bans.begin() + static_cast<std::ptrdiff_t>(last));
      } else if (count > 1) {
        bans.clear();
      }
    }
  }
  return bans;
}

std::vector<BanDetails> MatchBans(const std::vector<BanEntry>& entries,
                                  const std::vector<BanNote>& seen,
                                  const std::vector<LoggedBan>& logged) {
  std::vector<BanDetails> details(entries.size());
  std::vector<bool> used(seen.size(), false);
  for (std::size_t i = entries.size(); i-- > 0;) {
    for (std::size_t n = seen.size(); n-- > 0;) {
      if (used[n] || seen[n].address_part != entries[i].AddressPart ||
          seen[n].banned_by != entries[i].BannedBy) {
        continue;
      }
      used[n] = true;
      details[i] = BanDetails{true, false, seen[n].player, seen[n].reason, {}};
      break;
    }
  }
  std::size_t from_end = 0;
  for (std::size_t i = entries.size(); i-- > 0 && from_end < logged.size(); ++from_end) {
    const LoggedBan& ban = logged[logged.size() - 1 - from_end];
    if (ban.banned_by != entries[i].BannedBy) break;
    if (details[i].known) {
      if (details[i].player != ban.player) break;
      details[i].log_line = ban.line;
      continue;
    }
    details[i] = BanDetails{true, true, ban.player, ban.reason, ban.line};
  }
  return details;
}

}  // namespace parlowen::window
