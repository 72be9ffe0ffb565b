#include "store/account_sections.h"

#include "core/ini.h"
#include "core/text.h"

namespace parlowen {
namespace {

constexpr std::string_view kFriends = "Friends";
constexpr std::string_view kFriendCount = "FriendCount";
constexpr int kMaxGames = 32767;

// The number a key names when it is written exactly as std::to_string writes 1..max; else 0.
int KeyNumber(std::string_view key, int max) {
  if (key.empty() || key.size() > 5 || key.front() == '0') return 0;
  int value = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value <= max ? value : 0;
}

}  // namespace

std::vector<std::string> ReadNumberedKeys(const std::filesystem::path& file,
                                          std::string_view section, int count) {
  if (count < 1) return {};
  std::vector<std::string> values(static_cast<std::size_t>(count));
  std::vector<bool> seen(static_cast<std::size_t>(count) + 1, false);
  const IniDocument doc = IniDocument::Load(file);
  for (const auto& [key, value] : doc.Section(section)) {
    const int number = KeyNumber(key, count);
    if (number == 0 || seen[static_cast<std::size_t>(number)]) continue;
    seen[static_cast<std::size_t>(number)] = true;
    values[static_cast<std::size_t>(number) - 1] = std::string(value.substr(0, kIniShortLimit));
  }
  return values;
}

StoredStats ReadStoredStats(const std::filesystem::path& file) {
  const IniDocument doc = IniDocument::Load(file);
  auto value = [&doc](std::string_view key) {
    std::string v = doc.Find("Account", key).value_or("");
    if (v.size() > kIniShortLimit) v.resize(kIniShortLimit);
    return v;
  };
  return StoredStats{value("Points"), value("Location"),    value("RealName"),   value("Website"),
                     value("Email"),  value("Avatar"),      value("Registered"), value("Message"),
                     value("Guild"),  value("GuildAccess"), value("Access")};
}

AddFriendResult AddFriend(const std::filesystem::path& file, std::string_view name) {
  // An account that never had a friend has no "FriendCount": its list is empty. A count that is
  // not a whole number 0..32767 belongs to a list this server did not write; it is left alone
  // rather than overwritten from key "1" on.
  const std::string stored = ReadIniShort(file, kFriends, kFriendCount);
  int count = 0;
  if (!TrimView(stored).empty()) {
    const auto parsed = ParseWholeNumberIn(stored, 0, kMaxFriends);
    if (!parsed) return AddFriendResult::kNotOurList;
    count = static_cast<int>(*parsed);
  }
  for (const std::string& friend_name : ReadNumberedKeys(file, kFriends, count)) {
    if (friend_name == name) return AddFriendResult::kAlreadyFriend;
  }
  if (count == kMaxFriends) return AddFriendResult::kFull;
  const Status written = WriteIniValues(file, kFriends,
                                        {{std::string(kFriendCount), std::to_string(count + 1)},
                                         {std::to_string(count + 1), std::string(name)}});
  return written ? AddFriendResult::kAdded : AddFriendResult::kFailed;
}

std::vector<std::string> ReadGamesList(const DataFolder& folder) {
  const std::filesystem::path file = folder.Path(kGamesIni);
  const auto count = ParseWholeNumberIn(ReadIniShort(file, "Games", "MAX_GAMES"), 0, kMaxGames);
  return ReadNumberedKeys(file, "Games", count ? static_cast<int>(*count) : 0);
}

}  // namespace parlowen
