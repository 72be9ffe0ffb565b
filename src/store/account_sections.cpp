#include "store/account_sections.h"

#include "core/ini.h"
#include "core/text.h"
#include "store/account_file.h"

namespace parlowen {
namespace {

constexpr std::string_view kFriends = "Friends";
constexpr std::string_view kFriendCount = "FriendCount";
// Bounds what a count in the file can make NumberedKeys allocate.
constexpr int kMaxGames = 32767;
constexpr int kMaxFriendCount = 32767;  // "FriendCount" is a 16-bit signed number

// The number a key names when it is written exactly as std::to_string writes 1..max; else 0.
int KeyNumber(std::string_view key, int max) {
  // Five digits at most keep value within 99999, so it cannot overflow. Refusing a leading zero
  // means "07" does not stand for 7.
  if (key.empty() || key.size() > 5 || key.front() == '0') return 0;
  int value = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value <= max ? value : 0;
}

// ReadNumberedKeys over a document already read.
std::vector<std::string> NumberedKeys(const IniDocument& doc, std::string_view section, int count) {
  if (count < 1) return {};
  // Key n lands at index n - 1, whatever the order in the file. A missing key leaves an empty
  // string, so the result has count elements even with gaps.
  std::vector<std::string> values(static_cast<std::size_t>(count));
  std::vector<bool> seen(static_cast<std::size_t>(count) + 1, false);
  for (const auto& [key, value] : doc.Section(section)) {
    const int number = KeyNumber(key, count);
    // The first of two equal keys wins; keys that are no number in range, such as "FriendCount",
    // are passed over.
    if (number == 0 || seen[static_cast<std::size_t>(number)]) continue;
    seen[static_cast<std::size_t>(number)] = true;
    values[static_cast<std::size_t>(number) - 1] = std::string(value.substr(0, kIniShortLimit));
  }
  return values;
}

}  // namespace

std::vector<std::string> ReadNumberedKeys(const std::filesystem::path& file,
                                          std::string_view section, int count) {
  return NumberedKeys(IniDocument::Load(file), section, count);
}

StoredStats StatsOfDocument(const IniDocument& doc) {
  auto value = [&doc](std::string_view key) {
    std::string v = doc.Find("Account", key).value_or("");
    if (v.size() > kIniShortLimit) v.resize(kIniShortLimit);
    return v;
  };
  return StoredStats{value("Points"), value("Location"),    value("RealName"),   value("Website"),
                     value("Email"),  value("Avatar"),      value("Registered"), value("Message"),
                     value("Guild"),  value("GuildAccess"), value("Access")};
}

Status ReadStoredStats(const std::filesystem::path& file, StoredStats& stats) {
  IniDocument doc;
  if (Status read = ReadAccountDocument(file, doc); !read) return read;
  stats = StatsOfDocument(doc);
  return Status::Ok();
}

bool IsValidFriendName(std::string_view name) {
  const std::string_view trimmed = TrimView(name);
  // The length is measured without outer blanks, while IsValidAccountName gets the name as given.
  return !trimmed.empty() && trimmed.size() <= kNameWidth && IsValidAccountName(name);
}

AddFriendResult AddFriendToDocument(IniDocument& doc, std::string_view name) {
  // An account that never had a friend has no "FriendCount": its list is empty. A count that is
  // not a whole number 0..32767 belongs to a list this server did not write; it is left alone
  // rather than overwritten from key "1" on.
  const std::string stored = doc.Find(kFriends, kFriendCount).value_or("");
  int count = 0;
  if (!TrimView(stored).empty()) {
    const auto parsed = ParseWholeNumberIn(stored.substr(0, kIniShortLimit), 0, kMaxFriendCount);
    if (!parsed) {
      return AddFriendResult::kNotOurList;
    }
    count = static_cast<int>(*parsed);
  }
  for (const std::string& friend_name : NumberedKeys(doc, kFriends, count)) {
    if (friend_name == name) {
      return AddFriendResult::kAlreadyFriend;
    }
  }
  if (count >= kMaxFriends) {
    return AddFriendResult::kFull;
  }
  doc.Set(kFriends, kFriendCount, std::to_string(count + 1));
  doc.Set(kFriends, std::to_string(count + 1), Trim(name));
  return AddFriendResult::kAdded;
}

AddFriendResult AddFriend(const std::filesystem::path& file, FileIdentity& identity,
                          std::string_view name, Status& failure) {
  AddFriendResult result = AddFriendResult::kAdded;
  failure = EditAccountFile(file, identity, [&](IniDocument& doc) {
    result = AddFriendToDocument(doc, name);
    return result == AddFriendResult::kAdded;
  });
  return failure ? result : AddFriendResult::kFailed;
}

std::vector<std::string> ReadGamesList(const DataFolder& folder) {
  const std::filesystem::path file = folder.Path(kGamesIni);
  const auto count = ParseWholeNumberIn(ReadIniShort(file, "Games", "MAX_GAMES"), 0, kMaxGames);
  // A missing, malformed or out-of-range MAX_GAMES counts as 0, which gives an empty list.
  return ReadNumberedKeys(file, "Games", count ? static_cast<int>(*count) : 0);
}

}  // namespace parlowen
