// The account operations over the server's slots: load, save, save all, and the operator's score.
#include <sys/stat.h>

#include <utility>
#include <vector>

#include "core/ini.h"
#include "core/server.h"
#include "core/text.h"
#include "net/slots.h"
#include "store/account_store.h"

namespace parlowen {
namespace {

constexpr std::string_view kAccountSection = "Account";

std::string TextOf(const IniDocument& doc, std::string_view key, std::size_t limit) {
  std::string value = doc.Find(kAccountSection, key).value_or(std::string());
  if (value.size() > limit) value.resize(limit);
  return value;
}

// A whole decimal number in [lo, hi]; 0 for anything else (a missing key, a fraction, a word, a
// number out of the field's range).
std::int64_t NumberOf(std::string_view text, std::int64_t lo, std::int64_t hi) {
  return ParseWholeNumberIn(text, lo, hi).value_or(0);
}

bool FileExists(const std::filesystem::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0;
}

bool SameAccountFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  return !a.empty() && a.parent_path() == b.parent_path() &&
         EqualsNoCase(a.filename().string(), b.filename().string());
}

// The file a save of this slot goes to: the one its login verified; when that has gone, another
// spelling of it that exists now, or else the same path again. Without a bound file (a slot that
// did not log in through the store), the file of its name. Empty when there is none to write.
std::filesystem::path SaveTarget(Server& server, const PlayerSlot& player, int slot) {
  AccountStore& accounts = server.accounts();
  if (player.AccountFile.empty()) {
    std::string name = server.state().SlotName(slot);
    if (auto found = accounts.FindAccountFile(name)) return *found;
    return accounts.NewAccountPath(name);
  }
  if (FileExists(player.AccountFile)) return player.AccountFile;
  if (auto other = accounts.FindAccountFileAsGiven(player.AccountFile.stem().string())) {
    return *other;
  }
  return player.AccountFile;
}

}  // namespace

void ReadAccountFields(const std::filesystem::path& file, PlayerSlot& slot) {
  IniDocument doc = file.empty() ? IniDocument() : IniDocument::Load(file);
  std::string name = TextOf(doc, "Name", kIniShortLimit);
  if (!TrimView(name).empty()) slot.SetName(name);
  slot.Password = TextOf(doc, "Password", kIniValueLimit);
  slot.Email = TextOf(doc, "Email", kIniShortLimit);
  slot.Location = TextOf(doc, "Location", kIniShortLimit);
  slot.Message = TextOf(doc, "Message", kIniShortLimit);
  slot.Guild = TextOf(doc, "Guild", kIniShortLimit);
  slot.Website = TextOf(doc, "Website", kIniShortLimit);
  slot.Points =
      static_cast<std::int16_t>(NumberOf(TextOf(doc, "Points", kIniShortLimit), -32768, 32767));
  slot.Access = static_cast<std::uint8_t>(NumberOf(TextOf(doc, "Access", kIniShortLimit), 0, 255));
  slot.GuildAccess =
      static_cast<std::uint8_t>(NumberOf(TextOf(doc, "GuildAccess", kIniShortLimit), 0, 255));
}

void LoadAccount(Server& server, int slot) {
  server.AssertOnServerThread();
  PlayerSlot* player = server.state().Slot(slot);
  if (!player) return;
  ReadAccountFields(player->AccountFile, *player);
}

Status SaveAccount(Server& server, int slot) {
  server.AssertOnServerThread();
  PlayerSlot* player = server.state().Slot(slot);
  if (!player) return Status::Error("no slot " + std::to_string(slot));
  std::filesystem::path file = SaveTarget(server, *player, slot);
  if (file.empty()) return Status::Error("slot " + std::to_string(slot) + " has no account file");

  std::string password = server.accounts().StoredFormForSave(file, player->Password);
  std::vector<std::pair<std::string, std::string>> values = {
      {"Name", Trim(player->Name)},
      {"Password", password},
      {"Points", std::to_string(player->Points)},
      {"Access", std::to_string(player->Access)},
      {"Email", Trim(player->Email)},
      {"Location", Trim(player->Location)},
      {"Message", Trim(player->Message)},
      {"Guild", Trim(player->Guild)},
      {"GuildAccess", std::to_string(player->GuildAccess)},
      {"Website", Trim(player->Website)},
  };
  if (Status s = WriteIniValues(file, kAccountSection, values); !s) return s;
  player->Password = std::move(password);
  player->AccountFile = std::move(file);
  return Status::Ok();
}

void SaveAllAccounts(Server& server) {
  for (int slot = 1; slot <= server.state().MaxPlayers(); ++slot) {
    if (SlotPlaying(server, slot)) SaveAccount(server, slot);
  }
}

void SetAccountPoints(Server& server, std::string_view name, std::string_view points) {
  server.AssertOnServerThread();
  auto file = server.accounts().FindAccountFileAsGiven(name);
  if (!file) return;
  WriteIniValue(*file, kAccountSection, "Points", points);
  auto value = static_cast<std::int16_t>(NumberOf(points, -32768, 32767));
  for (int slot = 1; slot <= server.state().MaxPlayers(); ++slot) {
    PlayerSlot* player = server.state().Slot(slot);
    if (SlotPlaying(server, slot) && SameAccountFile(player->AccountFile, *file)) {
      player->Points = value;
    }
  }
}

}  // namespace parlowen
