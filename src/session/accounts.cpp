// The account operations over the lobby's slots: load, save, save all, and the operator's score.
#include "session/accounts.h"

#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/text.h"
#include "session/lobby.h"
#include "session/lobby_internal.h"
#include "session/logging.h"
#include "session/slots.h"
#include "store/account_storage.h"

namespace parlowen {
namespace {

bool SameAccount(const AccountId& a, const AccountId& b) {
  return !a.empty() && EqualsNoCase(a.text, b.text);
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

void ClearAccount(HeldRequest held, int slot) {
  Lobby& lobby = LobbyInternals::Of(held);
  lobby.AssertOnServerThread();
  PlayerSlot* player = lobby.state().Slot(slot);
  if (!player) return;
  AccountFields blank;
  blank.Name = player->Name;
  static_cast<AccountFields&>(*player) = std::move(blank);
  player->LoadedVersion = AccountVersion();
  lobby.state().RecordChanged(slot);
}

void LoadAccount(HeldRequest held, int slot, std::function<void(const Status&)> done) {
  Lobby& lobby = LobbyInternals::Of(held);
  lobby.AssertOnServerThread();
  PlayerSlot* player = lobby.state().Slot(slot);
  if (!player || player->Account.empty()) {
    if (player) ClearAccount(lobby, slot);
    lobby.Post([done = std::move(done), slot, bound = player != nullptr] {
      if (done) done(bound ? Status::Ok() : Status::Error("no slot " + std::to_string(slot)));
    });
    return;
  }
  // The slot takes what was read only while it is still bound to the account it asked for.
  lobby.accounts().Load(
      player->Account, static_cast<const AccountFields&>(*player),
      [&lobby, slot, account = player->Account, done = std::move(done)](AccountLoad load) {
        PlayerSlot* bound = lobby.state().Slot(slot);
        if (load.status && bound->Account == account) {
          static_cast<AccountFields&>(*bound) = std::move(load.fields);
          bound->LoadedVersion = load.version;
          lobby.state().RecordChanged(slot);
        }
        if (done) done(load.status);
      });
}

void LoadVerifiedAccount(HeldRequest held, int slot, const AccountCheck& check) {
  Lobby& lobby = LobbyInternals::Of(held);
  lobby.AssertOnServerThread();
  PlayerSlot* player = lobby.state().Slot(slot);
  if (!player) return;
  const std::string name = player->Name;
  static_cast<AccountFields&>(*player) = check.fields;
  if (TrimView(player->Name).empty()) player->Name = name;
  player->Account = check.account;
  player->LoadedVersion = check.version;
  lobby.state().RecordChanged(slot);
}

Status SaveAccount(Lobby& lobby, int slot, std::function<void(const Status&)> written) {
  lobby.AssertOnServerThread();
  PlayerSlot* player = lobby.state().Slot(slot);
  if (!player) return Status::Error("no slot " + std::to_string(slot));
  if (player->Account.empty()) {
    return NotSaved(lobby, slot, Status::Invalid("no account file was loaded"));
  }
  if (!player->LoadedVersion.known()) {
    return NotSaved(lobby, slot, Status::NotFound(player->Account.text + " has been deleted"));
  }
  // The storage writes a copy. Once the outcome is back on the server thread, a save it could not
  // write is said as NotSaved says it, and a slot still bound to the account it saved follows it
  // to the version now in place.
  lobby.accounts().Save(
      player->Account, player->LoadedVersion, static_cast<const AccountFields&>(*player),
      [&lobby, slot, account = player->Account, given = player->LoadedVersion,
       name = lobby.state().SlotName(slot),
       written = std::move(written)](Status saved, AccountVersion now) {
        PlayerSlot* bound = lobby.state().Slot(slot);
        if (saved && bound->Account == account && bound->LoadedVersion == given) {
          bound->LoadedVersion = now;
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
  const auto account = lobby.accounts().Find(name);
  if (account) {
    for (const int slot : lobby.state().index().BoundToAccount(*account)) {
      const PlayerSlot* record = lobby.state().Slot(slot);
      if (!lobby.Ending(slot) || !record->Playing() || record->Account != *account) continue;
      // A save already handed to the storage is waited for by the check itself
      // (AccountStorage::Check), and its outcome, which frees the slot, reaches the server thread
      // before the check's answer does.
      if (lobby.accounts().SavesPending(*account)) break;
      // Asked again once that slot has ended: another may still be ending.
      lobby.AfterEnded(slot, [&lobby, name = std::string(name), then = std::move(then)]() mutable {
        AfterSavesOfAccount(lobby, name, std::move(then));
      });
      return;
    }
  }
  then();
}

void UnbindAccount(HeldRequest held, const AccountId& account) {
  Lobby& lobby = LobbyInternals::Of(held);
  lobby.AssertOnServerThread();
  for (const int slot : lobby.state().index().BoundToAccount(account)) {
    PlayerSlot* player = lobby.state().Slot(slot);
    if (SameAccount(player->Account, account)) player->LoadedVersion = AccountVersion();
  }
}

namespace {

// The operator's change of one key of an account (AccountStorage::Edit, on the account as it is
// then). Once the outcome is back, every playing slot that loaded this very version (the one the
// write started from) takes `apply` and the new version, so that its save still goes into the
// account; slots whose account was replaced meanwhile are left alone. Then `done` hears the
// outcome.
void ChangeForOperator(Lobby& lobby, const AccountId& account, std::string key, std::string value,
                       std::function<void(PlayerSlot&, const Status&)> apply,
                       std::function<void(const Status&)> done) {
  lobby.accounts().Edit(
      account, std::move(key), std::move(value),
      [&lobby, account, apply = std::move(apply), done = std::move(done)](AccountWrite outcome) {
        if (outcome.from.known()) {
          // A copy: `apply` may change what the index holds (Access moves a slot in or out of
          // the administrators), never the slots bound to the account.
          const std::span<const int> bound = lobby.state().index().BoundToAccount(account);
          for (const int slot : std::vector<int>(bound.begin(), bound.end())) {
            PlayerSlot* player = lobby.state().Slot(slot);
            if (SlotPlaying(lobby, slot) && SameAccount(player->Account, account) &&
                player->LoadedVersion == outcome.from) {
              apply(*player, outcome.status);
              player->LoadedVersion = outcome.now;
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
  auto account = lobby.accounts().FindAsGiven(name);
  if (!account) {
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
      lobby, *account, "Points", std::string(points),
      [value](PlayerSlot& player, const Status&) { player.Points = value; },
      [done = std::move(done)](const Status& written) {
        if (!written) ReportAccountFault("Points not written: " + written.message());
        if (done) done(written);
      });
}

void SetAccountAccess(Lobby& lobby, const AccountId& account, std::uint8_t level,
                      std::function<void(const Status&)> done) {
  lobby.AssertOnServerThread();
  ChangeForOperator(
      lobby, account, "Access", std::to_string(level),
      [level](PlayerSlot& player, const Status& written) {
        if (written) player.Access = level;
      },
      std::move(done));
}

}  // namespace parlowen
