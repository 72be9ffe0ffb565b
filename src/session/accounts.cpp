// The account operations over the lobby's slots: load, save, save all, and the operator's score.
#include "session/accounts.h"

#include <sys/stat.h>

#include <utility>

#include "core/text.h"
#include "session/lobby.h"
#include "session/slots.h"
#include "store/account_store.h"

namespace parlowen {
namespace {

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
std::filesystem::path SaveTarget(Lobby& lobby, const PlayerSlot& player, int slot) {
  AccountStore& accounts = lobby.accounts();
  if (player.AccountFile.empty()) {
    std::string name = lobby.state().SlotName(slot);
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

void LoadAccount(Lobby& lobby, int slot) {
  lobby.AssertOnServerThread();
  PlayerSlot* player = lobby.state().Slot(slot);
  if (!player) return;
  ReadAccountFields(player->AccountFile, *player);
}

Status SaveAccount(Lobby& lobby, int slot) {
  lobby.AssertOnServerThread();
  PlayerSlot* player = lobby.state().Slot(slot);
  if (!player) return Status::Error("no slot " + std::to_string(slot));
  std::filesystem::path file = SaveTarget(lobby, *player, slot);
  if (file.empty()) return Status::Error("slot " + std::to_string(slot) + " has no account file");

  std::string password = lobby.accounts().StoredFormForSave(file, player->Password);
  if (Status s = WriteAccountFields(file, *player, password); !s) return s;
  player->Password = std::move(password);
  player->AccountFile = std::move(file);
  return Status::Ok();
}

void SaveAllAccounts(Lobby& lobby) {
  for (int slot = 1; slot <= lobby.state().MaxPlayers(); ++slot) {
    // A failed write is lost, as at the end of a connection; the other accounts are still saved.
    if (SlotPlaying(lobby, slot)) (void)SaveAccount(lobby, slot);
  }
}

void SetAccountPoints(Lobby& lobby, std::string_view name, std::string_view points) {
  lobby.AssertOnServerThread();
  auto file = lobby.accounts().FindAccountFileAsGiven(name);
  if (!file) return;
  // The operator's change of a file that cannot be written is lost; the playing slot still takes
  // the score, so the save at the end of its connection writes it.
  (void)WriteAccountPoints(*file, points);
  auto value = static_cast<std::int16_t>(StoredNumber(points, -32768, 32767));
  for (int slot = 1; slot <= lobby.state().MaxPlayers(); ++slot) {
    PlayerSlot* player = lobby.state().Slot(slot);
    if (SlotPlaying(lobby, slot) && SameAccountFile(player->AccountFile, *file)) {
      player->Points = value;
    }
  }
}

}  // namespace parlowen
