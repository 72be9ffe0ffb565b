#pragma once

#include "core/data_folder.h"
#include "core/server_state.h"
#include "core/status.h"

namespace parlowen {

inline constexpr std::string_view kDefaultNews = "News: Welcom to Parlowen!";

// Writes the nine defaults of Data.ini, one key at a time in their order, when the file is missing.
Status WriteDefaultSettingsIfMissing(const DataFolder& folder);

// Writes DATA/ServerNews when News.ini is missing; an existing file is left untouched.
Status WriteNewsIfMissing(const DataFolder& folder);

// Reads the settings from Data.ini. Every numeric key must be a whole number; MAX_PLAYERS must lie
// in 1..32767, MAX_ROOMS be at least 1 and Port lie in 0..65535. On failure `error` says which key
// and why, in one line, and `out` is left unchanged.
Status ReadSettings(const DataFolder& folder, Settings& out);

}  // namespace parlowen
