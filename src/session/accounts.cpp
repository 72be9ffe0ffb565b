// The account operations over the lobby's slots: load, save, save all, and the operator's score.
#include "session/accounts.h"

#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/posix_file.h"
#include "core/text.h"
#include "session/lobby.h"
#include "session/lobby_internal.h"
#include "session/logging.h"
#include "session/slots.h"
#include "store/account_store.h"

namespace parlowen {
namespace {

bool SameAccountFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  return !a.empty() && a.parent_path() == b.parent_path() &&
         EqualsNoCase(a.filename().string(), b.filename().string());
}

// A save that writes nothing: said once on standard error, and returned.
Status NotSaved(Lobby& lobby, int slot, Status why) {
  ServerMetrics::Add(lobby.metrics().saves_failed);
  ReportAccountFault("The account of " + lobby.state().SlotName(slot) +
                     " was not saved: " + why.message());
  return why;
}

}  // namespace

void ReportAccountFault(std::string_view line) {
  ReportToOperator(line);
}

Status LoadAccount(HeldRequest held, int slot) {
  Lobby& lobby = LobbyInternals::Of(held);
  lobby.AssertOnServerThread();
  PlayerSlot* player = lobby.state().Slot(slot);
  if (!player) return Status::Error("no slot " + std::to_string(slot));
  AccountFields fields = *player;
  FileIdentity identity;
  if (Status read = ReadAccountFields(player->AccountFile, fields, &identity); !read) return read;
  static_cast<AccountFields&>(*player) = std::move(fields);
  player->AccountIdentity = identity;
  lobby.state().RecordChanged(slot);
  return Status::Ok();
}

void LoadVerifiedAccount(HeldRequest held, int slot, const AccountCheck& check) {
  Lobby& lobby = LobbyInternals::Of(held);
  lobby.AssertOnServerThread();
  PlayerSlot* player = lobby.state().Slot(slot);
  if (!player) return;
  const std::string name = player->Name;
  static_cast<AccountFields&>(*player) = check.fields;
  if (TrimView(player->Name).empty()) player->Name = name;
  player->AccountFile = check.file;
  player->AccountIdentity = check.identity;
  lobby.state().RecordChanged(slot);
}

bool StillTheCheckedFile(HeldRequest held, std::string_view name, const AccountCheck& check) {
  Lobby& lobby = LobbyInternals::Of(held);
  if (check.file.empty() || !check.identity.known) return false;
  const auto current = lobby.accounts().FindAccountFile(name);
  // Read again: the same device and inode are not enough, as the file may have been removed and a
  // new one given its inode number while the password was being checked.
  return current && *current == check.file && IdentifyAccountFile(*current) == check.identity;
}

Status SaveAccount(Lobby& lobby, int slot, std::function<void(const Status&)> written) {
  lobby.AssertOnServerThread();
  PlayerSlot* player = lobby.state().Slot(slot);
  if (!player) return Status::Error("no slot " + std::to_string(slot));
  if (player->AccountFile.empty()) {
    return NotSaved(lobby, slot, Status::Invalid("no account file was loaded"));
  }
  if (!player->AccountIdentity.known) {
    return NotSaved(lobby, slot,
                    Status::NotFound(player->AccountFile.string() + " has been deleted"));
  }
  // The writer writes a copy. Once the outcome is back on the server thread, a save it could not
  // write is said as NotSaved says it, and a slot still bound to the file it saved follows it to
  // the file now in place.
  lobby.accounts().QueueAccountSave(
      player->AccountFile, player->AccountIdentity, static_cast<const AccountFields&>(*player),
      player->Password,
      [&lobby, slot, file = player->AccountFile, given = player->AccountIdentity,
       name = lobby.state().SlotName(slot),
       written = std::move(written)](Status saved, FileIdentity now) {
        PlayerSlot* bound = lobby.state().Slot(slot);
        if (saved && bound->AccountFile == file && bound->AccountIdentity == given) {
          bound->AccountIdentity = now;
        }
        if (!saved) {
          ServerMetrics::Add(lobby.metrics().saves_failed);
          ReportAccountFault("The account of " + name + " was not saved: " + saved.message());
        }
        if (written) written(saved);
      });
  return Status::Ok();
}

void SaveAllAccounts(Lobby& lobby) {
  // A failed save has been reported; the other accounts are still saved.
  lobby.state().index().playing().ForEach([&lobby](int slot) { (void)SaveAccount(lobby, slot); });
}

void AfterSavesOfAccount(HeldRequest held, std::string_view name, std::function<void()> then) {
  Lobby& lobby = LobbyInternals::Of(held);
  lobby.AssertOnServerThread();
  const auto file = lobby.accounts().FindAccountFile(name);
  if (file) {
    for (const int slot : lobby.state().index().BoundToFileName(*file)) {
      const PlayerSlot* record = lobby.state().Slot(slot);
      if (!lobby.Ending(slot) || !record->Playing() || record->AccountFile != *file) continue;
      // A save already handed to the writer is waited for by the check itself
      // (AccountStore::AfterQueuedWrites), and its outcome, which frees the slot, reaches the
      // server thread before the check's answer does.
      if (lobby.accounts().WritesQueued(*file)) break;
      // Asked again once that slot has ended: another may still be ending.
      lobby.AfterEnded(slot, [&lobby, name = std::string(name), then = std::move(then)]() mutable {
        AfterSavesOfAccount(lobby, name, std::move(then));
      });
      return;
    }
  }
  then();
}

void UnbindAccountFile(HeldRequest held, const std::filesystem::path& file) {
  Lobby& lobby = LobbyInternals::Of(held);
  lobby.AssertOnServerThread();
  for (const int slot : lobby.state().index().BoundToFileName(file)) {
    PlayerSlot* player = lobby.state().Slot(slot);
    if (SameAccountFile(player->AccountFile, file)) player->AccountIdentity = FileIdentity{};
  }
}

namespace {

// The operator's change of one key of an account file: `write` changes the file on the store
// writer (EditAccountFile, from the identity the file has then). Once the outcome is back, every
// playing slot that loaded this very file (the identity the write started from) takes `apply` and
// the new identity, so that its save still goes into the file; slots whose file was replaced
// meanwhile are left alone. Then `done` hears the outcome.
void ChangeForOperator(Lobby& lobby, const std::filesystem::path& file,
                       AccountStore::FileWrite write,
                       std::function<void(PlayerSlot&, const Status&)> apply,
                       std::function<void(const Status&)> done) {
  lobby.accounts().QueueAccountEdit(
      file, std::move(write),
      [&lobby, file, apply = std::move(apply),
       done = std::move(done)](AccountStore::WriteOutcome outcome) {
        if (outcome.from.known) {
          // A copy: `apply` may change what the index holds (Access moves a slot in or out of
          // the administrators), never the slots bound to the file.
          const std::span<const int> bound = lobby.state().index().BoundToFileName(file);
          for (const int slot : std::vector<int>(bound.begin(), bound.end())) {
            PlayerSlot* player = lobby.state().Slot(slot);
            if (SlotPlaying(lobby, slot) && SameAccountFile(player->AccountFile, file) &&
                player->AccountIdentity == outcome.from) {
              apply(*player, outcome.status);
              player->AccountIdentity = outcome.now;
              lobby.state().RecordChanged(slot);
              ReportPlayerDetails(lobby, slot);
            }
          }
        }
        if (done) done(outcome.status);
      });
}

}  // namespace

void SetAccountPoints(Lobby& lobby, std::string_view name, std::string_view points,
                      std::function<void(const Status&)> done) {
  lobby.AssertOnServerThread();
  auto file = lobby.accounts().FindAccountFileAsGiven(name);
  if (!file) {
    if (done) {
      lobby.Post([done = std::move(done), name = std::string(name)] {
        done(Status::NotFound("There is no account " + OneLine(name) + "."));
      });
    }
    return;
  }
  auto value = static_cast<std::int16_t>(StoredNumber(points, -32768, 32767));
  // The operator's change of a file that cannot be written is lost; the playing slot still takes
  // the score, so the save at the end of its connection writes it.
  ChangeForOperator(
      lobby, *file,
      [points = std::string(points)](const std::filesystem::path& path, FileIdentity& identity) {
        return WriteAccountPoints(path, identity, points);
      },
      [value](PlayerSlot& player, const Status&) { player.Points = value; },
      [done = std::move(done)](const Status& written) {
        if (!written) ReportAccountFault("Points not written: " + written.message());
        if (done) done(written);
      });
}

void SetAccountAccess(Lobby& lobby, const std::filesystem::path& file, std::uint8_t level,
                      std::function<void(const Status&)> done) {
  lobby.AssertOnServerThread();
  ChangeForOperator(
      lobby, file,
      [level](const std::filesystem::path& path, FileIdentity& identity) {
        return WriteAccountAccess(path, identity, level);
      },
      [level](PlayerSlot& player, const Status& written) {
        if (written) player.Access = level;
      },
      std::move(done));
}

}  // namespace parlowen
