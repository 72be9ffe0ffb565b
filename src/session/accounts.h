#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/status.h"
#include "session/views.h"
#include "store/account_storage.h"

// The account of a playing slot: loaded at login, saved when the connection ends (and by
// "Close"), and the operator's score change, over the lobby's account storage
// (store/account_storage.h). A slot saves only the account it loaded: the slot is bound to the
// version it loaded, and an account deleted or replaced while its player is in play is never
// written again. Server thread only.
namespace parlowen {

class Lobby;

// The slot's account fields back to blank or 0, but for the name: what a slot bound to no account
// carries. Touches no input of the connection.
void ClearAccount(HeldRequest held, int slot);
// Fills the slot's account fields from its Account, read once by the storage, and binds the slot
// to the version read (LoadedVersion); the name is kept when the account has no "Name". An
// account that cannot be read, or has gone, leaves the slot as it was. `done(status)`, when
// given, then runs on the server thread from a fresh event.
void LoadAccount(HeldRequest held, int slot, std::function<void(const Status&)> done = {});
// What a login does instead: binds the slot to the account its password was verified against and
// fills the account fields from what was verified (no second read). The name is kept when the
// account has no "Name".
void LoadVerifiedAccount(HeldRequest held, int slot, const AccountCheck& check);
// Hands the slot's account fields to the storage, which writes them back into the account the
// slot loaded, keeping everything else it holds (AccountStorage::Save); the server thread does not
// wait for it, and every later read of the account through the storage comes after it. The
// password is written in its hashed form (a login hands the slot that form; a plain one is hashed
// before it is written). Nothing is written when the slot is bound to no account (the Status says
// so at once), or its account has been deleted or replaced since it was loaded. Every save that
// writes nothing says so in one line on standard error and is counted
// (ServerMetrics::saves_failed); on a failed write the previous file stays whole.
// `written(outcome)`, when given, runs on the server thread from a fresh event once the storage has
// finished with the save (written or not); it is not called when the Status is an error (nothing
// was handed over). The slot is bound to the version written from then on: a slot is saved again
// only after the outcome of its last save is back (the sweep and "Close" save each slot once).
[[nodiscard]] Status SaveAccount(Lobby& lobby, int slot,
                                 std::function<void(const Status&)> written = {});
// SaveAccount for every playing slot, in ascending order; a failed save does not stop the others.
void SaveAllAccounts(Lobby& lobby);
// Runs `then` once no slot whose connection has ended still has to hand a save of the account of
// the name to the storage (a player of that account who has just left, his slot waiting
// for the sweep at the end of the turn): at once when there is none or the save is queued already,
// else once that slot has ended. A password check that follows (which waits for queued saves
// itself) then reads the account as the save left it, and its answer comes after the slot is free.
void AfterSavesOfAccount(HeldRequest held, std::string_view name, std::function<void()> then);
// The account has been deleted through the server: every slot bound to it that may still save
// (connected, or ended with its save still to come) forgets which version it loaded, so that no
// save writes it, nor an account made anew under its name. Other slots never save before they are
// reset.
void UnbindAccount(HeldRequest held, const AccountId& account);
// The operator's score change: writes Points of the named account (name as given, not trimmed)
// when it exists, with the text as given (AccountStorage::Edit); once that is done, every playing
// slot that loaded that account takes what a load of that text gives (the number when it is a
// whole number in the 16-bit range, 0 otherwise), so that the next save keeps the operator's
// score, also when the account could not be written. `done(status)` then runs on the server thread
// (the write's outcome); it runs from a fresh event, also when there is no such account
// (NotFound).
void SetAccountPoints(Lobby& lobby, std::string_view name, std::string_view points,
                      std::function<void(const Status&)> done = {});
// The operator's "Set Access": writes Access of the account (AccountStorage::Edit) and, once that
// is done, sets Access of every playing slot that loaded that account, so that it acts then and
// the save at the end of the connection keeps it (and still goes into the account). Only a level
// that reached the account reaches the slots. `done(status)` runs on the server thread with the
// write's outcome, from a fresh event.
void SetAccountAccess(Lobby& lobby, const AccountId& account, std::uint8_t level,
                      std::function<void(const Status&)> done = {});

// One line on standard error for the operator about an account that could not be read or
// written. The text names the account and the cause; it never holds a password or a code.
void ReportAccountFault(std::string_view line);

}  // namespace parlowen
