#pragma once

#include <string_view>

#include "core/status.h"

// The account of a playing slot: loaded at login, saved when the connection ends (and by
// "Close"), and the operator's score change. Server thread only.
namespace parlowen {

class Lobby;

// Fills the slot's account fields from its AccountFile (the file the login verified). Without a
// file (none bound, or gone) every field becomes blank or 0 except the name, which is also kept
// when the file has no "Name". Touches no input of the connection.
void LoadAccount(Lobby& lobby, int slot);
// Writes the slot's account keys back into its AccountFile in one atomic replacement, keeping every
// other key and section; a plain password is replaced by its hashed form (StoredFormForSave), which
// the slot then carries too. A file that has gone is written again. On failure the previous file
// stays whole and the Status says why.
[[nodiscard]] Status SaveAccount(Lobby& lobby, int slot);
// SaveAccount for every playing slot, in ascending order; a failed save does not stop the others.
void SaveAllAccounts(Lobby& lobby);
// The operator's score change: writes Account/Points of the named file (name as given, not
// trimmed) when it exists, with the text as given, and sets Points of every playing slot of that
// account to what a load of that text gives (the number when it is a whole number in the 16-bit
// range, 0 otherwise), so that the next save keeps the operator's score.
void SetAccountPoints(Lobby& lobby, std::string_view name, std::string_view points);

}  // namespace parlowen
