#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/data_folder.h"
#include "core/status.h"

namespace parlowen {

// The settings read from Data.ini at start-up; never changed while the server runs.
struct Settings {
  std::string GameName = "Parlowen";
  std::int32_t Port = 16246;
  std::int32_t MAX_PLAYERS = 500;
  std::int32_t MAX_ROOMS = 300;
  std::int32_t MAX_ROOM_MEMBERS = 50;
  std::int32_t MAX_GUILDS = 20;
  std::int32_t MAX_GUILD_MEMBERS = 25;
  std::int32_t MAX_POINTS = 10000;
  // Connections from one address that have not logged in, at most; one more is refused as it
  // comes. Optional in Data.ini (not among the defaults written).
  std::int32_t MAX_PRELOGIN_PER_ADDRESS = 16;
};

inline constexpr std::string_view kDefaultNews = "News: Welcom to Parlowen!";

// Writes the nine defaults of Data.ini, one key at a time in their order, when the file is missing.
Status WriteDefaultSettingsIfMissing(const DataFolder& folder);

// Writes DATA/ServerNews when News.ini is missing; an existing file is left untouched.
Status WriteNewsIfMissing(const DataFolder& folder);

// Reads the settings from Data.ini. Every numeric key must be a whole number; MAX_PLAYERS and
// MAX_ROOMS must lie in 1..32767 and Port in 0..65535. MAX/MAX_PRELOGIN_PER_ADDRESS may be
// missing (then 16); when present it must lie in 1..32767. On failure `error` says which key and
// why, in one line, and `out` is left unchanged.
Status ReadSettings(const DataFolder& folder, Settings& out);

// CONFIG/WebSite of Data.ini as it stands now (the operator may change it while the server runs),
// trimmed; empty when missing.
std::string ReadWebSite(const DataFolder& folder);

}  // namespace parlowen
