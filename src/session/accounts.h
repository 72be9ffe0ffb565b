#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/status.h"
#include "session/views.h"

// The account of a playing slot: loaded at login, saved when the connection ends (and by
// "Close"), and the operator's score change. A slot saves only the file it loaded: the slot is
// bound to that file's identity, and a file deleted or replaced while its player is in play is
// never written again. Server thread only.
namespace parlowen {

class Lobby;
struct AccountCheck;

// Fills the slot's account fields from its AccountFile, read once, and binds the slot to the file
// read (AccountIdentity). Without a file (none bound) every field becomes blank or 0 except the
// name, which is also kept when the file has no "Name". A file that cannot be read, or has gone,
// leaves the slot as it was, and the Status says why. Touches no input of the connection.
[[nodiscard]] Status LoadAccount(HeldRequest held, int slot);
// What a login does instead: binds the slot to the file its password was verified against and
// fills the account fields from the bytes that were verified (no second read). The name is kept
// when the file has no "Name".
void LoadVerifiedAccount(HeldRequest held, int slot, const AccountCheck& check);
// Whether the file a password check read is still the account's file: the name still finds that
// path, and the path still names the file whose bytes were read (the same device, inode and bytes,
// so not one that replaced it, nor one made anew on a reused inode). Reads the file once. False
// when the check found no file, or the file cannot be read now.
bool StillTheCheckedFile(HeldRequest held, std::string_view name, const AccountCheck& check);
// Hands the slot's account keys to the store writer, which writes them back into the file the
// slot loaded, in one atomic replacement keeping every other key and section
// (AccountStore::QueueAccountSave); the server thread does not wait for it, and every later read
// of the file through the store comes after it. The password is written in its hashed form (a
// login hands the slot that form; a plain one is hashed on the writer). Nothing is
// written when the slot is bound to no file (the Status says so at once), or its file has been
// deleted or replaced since it was loaded (found by the writer). Every save that writes nothing
// says so in one line on standard error and is counted (ServerMetrics::saves_failed); on a failed
// write the previous file stays whole. `written(outcome)`, when given, runs on the server thread
// from a fresh event once the writer has finished with the save (written or not); it is not called
// when the Status is an error (nothing was handed over). The slot is bound to the written file from
// then on: a slot is saved again only after the outcome of its last save is back (the sweep and
// "Close" save each slot once).
[[nodiscard]] Status SaveAccount(Lobby& lobby, int slot,
                                 std::function<void(const Status&)> written = {});
// SaveAccount for every playing slot, in ascending order; a failed save does not stop the others.
void SaveAllAccounts(Lobby& lobby);
// Runs `then` once no slot whose connection has ended still has to hand a save of the account file
// of the name to the store writer (a player of that account who has just left, his slot waiting
// for the sweep at the end of the turn): at once when there is none or the save is queued already,
// else once that slot has ended. A password check that follows (which waits for queued saves
// itself) then reads the file as the save left it, and its answer comes after the slot is free.
void AfterSavesOfAccount(HeldRequest held, std::string_view name, std::function<void()> then);
// The account file has been deleted through the server: every slot bound to it that may still save
// (connected, or ended with its save still to come) forgets which file it loaded, so that no save
// writes it, nor a file made anew under its name. Other slots never save before they are reset.
void UnbindAccountFile(HeldRequest held, const std::filesystem::path& file);
// The operator's score change: writes Account/Points of the named file (name as given, not
// trimmed) when it exists, with the text as given, on the store writer; once that is done, every
// playing slot that loaded that file takes what a load of that text gives (the number when it is
// a whole number in the 16-bit range, 0 otherwise), so that the next save keeps the operator's
// score, also when the file could not be written. `done(status)` then runs on the server thread
// (the write's outcome); it runs from a fresh event, also when there is no such file (NotFound).
void SetAccountPoints(Lobby& lobby, std::string_view name, std::string_view points,
                      std::function<void(const Status&)> done = {});
// The operator's "Set Access": writes Account/Access of the account file on the store writer and,
// once that is done, sets Access of every playing slot that loaded that file, so that it acts then
// and the save at the end of the connection keeps it (and still goes into the file). Only a level
// that reached the file reaches the slots. `done(status)` runs on the server thread with the
// write's outcome, from a fresh event.
void SetAccountAccess(Lobby& lobby, const std::filesystem::path& file, std::uint8_t level,
                      std::function<void(const Status&)> done = {});

// One line on standard error for the operator about an account file that could not be read or
// written. The text names the file and the cause; it never holds a password or a code.
void ReportAccountFault(std::string_view line);

}  // namespace parlowen
