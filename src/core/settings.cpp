/*
 * Writes Data.ini and News.ini with their defaults when they are missing, and turns the text
 * values of Data.ini into a checked Settings. ReadSettings sends each numeric key through
 * ReadNumber, which parses it, checks its range and words the error. On a fresh folder the
 * defaults must be written before the read, because a missing required number is an error there.
 * The web site is not part of Settings: it is read from the file at each call.
 */
#include "core/settings.h"

#include <cstdint>
#include <limits>

#include "core/ini.h"
#include "core/text.h"

namespace parlowen {
namespace {

struct DefaultKey {
  std::string_view section;
  std::string_view key;
  std::string_view value;
};

constexpr DefaultKey kDefaults[] = {
    {"CONFIG", "GameName", "Parlowen"}, {"CONFIG", "WebSite", ""},
    {"CONFIG", "Port", "16246"},        {"MAX", "MAX_PLAYERS", "500"},
    {"MAX", "MAX_ROOMS", "300"},        {"MAX", "MAX_ROOM_MEMBERS", "50"},
    {"MAX", "MAX_GUILDS", "20"},        {"MAX", "MAX_GUILD_MEMBERS", "25"},
    {"MAX", "MAX_POINTS", "10000"},
};

// Reads one numeric key; fails with a one-line message when it is not a whole number in range.
Status ReadNumber(const std::filesystem::path& file, std::string_view section, std::string_view key,
                  std::int64_t lo, std::int64_t hi, std::int32_t& out) {
  std::string text = ReadIniValue(file, section, key);
  auto value = ParseWholeNumber(text);
  std::string where = "Data.ini: " + std::string(section) + "/" + std::string(key);
  // ParseWholeNumber gives no value for a blank text either, so this test comes first to tell a
  // missing key from a malformed one.
  if (Trim(text).empty()) return Status::Invalid(where + " is missing or empty");
  if (!value) return Status::Invalid(where + " is not a whole number: \"" + OneLine(text) + "\"");
  // With Port = 70000 the message ends in "CONFIG/Port = 70000 is outside 0..65535".
  if (*value < lo || *value > hi) {
    return Status::Invalid(where + " = " + std::to_string(*value) + " is outside " +
                           std::to_string(lo) + ".." + std::to_string(hi));
  }
  // The cast loses nothing: the callers pass bounds that fit in 32 bits, and the value has just
  // been held against them.
  out = static_cast<std::int32_t>(*value);
  return Status::Ok();
}

}  // namespace

Status WriteDefaultSettingsIfMissing(const DataFolder& folder) {
  if (folder.AppFileExists(kDataIni)) return Status::Ok();
  for (const DefaultKey& d : kDefaults) {
    if (Status s = WriteIniValue(folder.Path(kDataIni), d.section, d.key, d.value); !s) return s;
  }
  return Status::Ok();
}

Status WriteNewsIfMissing(const DataFolder& folder) {
  if (folder.AppFileExists(kNewsIni)) return Status::Ok();
  return WriteIniValue(folder.Path(kNewsIni), "DATA", "ServerNews", kDefaultNews);
}

Status ReadSettings(const DataFolder& folder, Settings& out) {
  constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
  const std::filesystem::path file = folder.Path(kDataIni);
  Settings s;
  s.GameName = Trim(ReadIniValue(file, "CONFIG", "GameName"));
  // From here on a read runs only while the ones before it succeeded, so the error names the first
  // bad key in this order.
  Status status = ReadNumber(file, "MAX", "MAX_PLAYERS", 1, 32767, s.MAX_PLAYERS);
  // The room table and the console's room list are made at start-up, one row per room: a limit
  // as for the slots keeps them within memory.
  if (status) status = ReadNumber(file, "MAX", "MAX_ROOMS", 1, 32767, s.MAX_ROOMS);
  if (status) {
    status = ReadNumber(file, "MAX", "MAX_ROOM_MEMBERS", kInt32Min, kInt32Max, s.MAX_ROOM_MEMBERS);
  }
  if (status) status = ReadNumber(file, "MAX", "MAX_GUILDS", kInt32Min, kInt32Max, s.MAX_GUILDS);
  if (status) {
    status =
        ReadNumber(file, "MAX", "MAX_GUILD_MEMBERS", kInt32Min, kInt32Max, s.MAX_GUILD_MEMBERS);
  }
  if (status) status = ReadNumber(file, "MAX", "MAX_POINTS", kInt32Min, kInt32Max, s.MAX_POINTS);
  if (status) status = ReadNumber(file, "CONFIG", "Port", 0, 65535, s.Port);
  // A blank or absent key keeps the initial value in Settings; a present one such as "0" or "many"
  // is an error and does not fall back to it.
  if (status && !Trim(ReadIniValue(file, "MAX", "MAX_PRELOGIN_PER_ADDRESS")).empty()) {
    status =
        ReadNumber(file, "MAX", "MAX_PRELOGIN_PER_ADDRESS", 1, 32767, s.MAX_PRELOGIN_PER_ADDRESS);
  }
  if (!status) return status;
  out = s;
  return Status::Ok();
}

std::string ReadWebSite(const DataFolder& folder) {
  return Trim(ReadIniValue(folder.Path(kDataIni), "CONFIG", "WebSite"));
}

}  // namespace parlowen
