#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The commands of the terminal console, one per line of standard input, parsed without touching
// the server. The first word is matched in any letter case. A number (N, SLOT) follows the word
// after exactly one space and runs to the next space; TEXT, REASON and SCORE are the rest of the
// line after the single space that follows the word before them, exactly as typed (spaces
// included), and empty when the line ends first. So "ban 3" carries an empty reason and
// "ban 3" followed by two spaces a reason of one space. "access NAME LEVEL": LEVEL is the last
// word of the line, NAME everything between (an account name may hold spaces).
namespace parlowen {

enum class ConsoleVerb {
  kHelp,
  kPlayers,
  kStatus,
  kAdmin,
  kGlobal,
  kBroadcast,
  kEmote,
  kRoom,
  kPrivate,
  kKick,
  kBan,
  kPoints,
  kAccess,
  kBans,
  kUnban,
  kClose,
  kCloseServer,
};

// One operator command, as either front end builds it: the terminal console from a typed line,
// the window from its controls. RunOperatorCommand (operator_commands.h) runs it.
struct ConsoleCommand {
  ConsoleVerb verb = ConsoleVerb::kHelp;
  // N of "room" and "unban", SLOT of "private", "kick", "ban" and "points" (and of the window's
  // "access", for its confirmation); else 0.
  int number = 0;
  std::string text;  // TEXT, REASON, SCORE or LEVEL as typed; else empty
  std::string name;  // NAME of "access"; else empty
  // Set when the command was chosen on an entry of one of the window's lists: the text that entry
  // shows, which the server checks again when the command runs, since the list may have changed
  // while the operator answered a question. On the player list it is the player's name, which
  // SLOT must still carry (-1 as SLOT is "nothing selected"); in the Bans dialog it is the line as
  // listed (BanListingLine), which ban line N must still be. Unset for a typed line, whose SLOT
  // must hold a player in play.
  std::optional<std::string> entry_text;
  // With an entry of the player list: the connection the entry showed (PlayerDetails), which SLOT
  // must still carry; 0 checks the name only.
  std::uint64_t generation = 0;
};

struct ParsedLine {
  enum class Kind { kCommand, kEmpty, kError };
  Kind kind = Kind::kEmpty;
  ConsoleCommand command;  // valid for kCommand
  std::string error;       // one line for standard error, for kError
};

// Parses one line without its line end (a CR left before the LF is removed here). A line that is
// empty or holds only spaces is kEmpty and is not a command.
ParsedLine ParseConsoleLine(std::string_view line);

// The lines that "help" prints.
std::string ConsoleHelpText();

}  // namespace parlowen
