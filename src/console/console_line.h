#pragma once

#include <optional>
#include <string>
#include <string_view>

// The commands of the terminal console, one per line of standard input, parsed without touching
// the server. The first word is matched in any letter case. A number (N, SLOT) follows the word
// after exactly one space and runs to the next space; TEXT, REASON and SCORE are the rest of the
// line after the single space that follows the word before them, exactly as typed (spaces
// included), and empty when the line ends first. So "ban 3" carries an empty reason and
// "ban 3" followed by two spaces a reason of one space.
namespace parlowen {

enum class ConsoleVerb {
  kHelp,
  kPlayers,
  kAdmin,
  kGlobal,
  kBroadcast,
  kEmote,
  kRoom,
  kPrivate,
  kKick,
  kBan,
  kPoints,
  kClose,
  kCloseServer,
};

// One operator command, as either front end builds it: the terminal console from a typed line,
// the window from its controls. RunOperatorCommand (operator_commands.h) runs it.
struct ConsoleCommand {
  ConsoleVerb verb = ConsoleVerb::kHelp;
  int number = 0;    // N of "room", SLOT of "private", "kick", "ban" and "points"; else 0
  std::string text;  // TEXT, REASON or SCORE as typed; else empty
  // Set when the command was chosen on a player list entry (the window): the name that entry
  // shows, which SLOT must still carry when the command runs; -1 as SLOT is "nothing selected".
  // Unset for a typed line, whose SLOT must hold a player in play.
  std::optional<std::string> entry_name;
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
