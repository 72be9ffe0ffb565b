#include "console/console_line.h"

#include <array>
#include <limits>
#include <optional>

#include "core/text.h"

namespace parlowen {
namespace {

// Several verbs share a shape, so a new verb with a known form needs only a table row, while a new
// shape also needs a case in ParseConsoleLine.
enum class Shape {
  kBare,        // no arguments (trailing spaces allowed)
  kText,        // WORD TEXT
  kNumber,      // WORD N, then TEXT (absent: empty)
  kNumberOnly,  // WORD N (trailing spaces allowed)
  kNameLevel,   // WORD NAME LEVEL: LEVEL the last word, NAME all before it
};

struct VerbInfo {
  std::string_view word;
  ConsoleVerb verb;
  Shape shape;
  std::string_view usage;
};

constexpr std::array<VerbInfo, 17> kVerbs = {{
    {"help", ConsoleVerb::kHelp, Shape::kBare, "help"},
    {"players", ConsoleVerb::kPlayers, Shape::kBare, "players"},
    {"status", ConsoleVerb::kStatus, Shape::kBare, "status"},
    {"admin", ConsoleVerb::kAdmin, Shape::kText, "admin TEXT"},
    {"global", ConsoleVerb::kGlobal, Shape::kText, "global TEXT"},
    {"broadcast", ConsoleVerb::kBroadcast, Shape::kText, "broadcast TEXT"},
    {"emote", ConsoleVerb::kEmote, Shape::kText, "emote TEXT"},
    {"room", ConsoleVerb::kRoom, Shape::kNumber, "room N TEXT"},
    {"private", ConsoleVerb::kPrivate, Shape::kNumber, "private SLOT TEXT"},
    {"kick", ConsoleVerb::kKick, Shape::kNumber, "kick SLOT [REASON]"},
    {"ban", ConsoleVerb::kBan, Shape::kNumber, "ban SLOT [REASON]"},
    {"points", ConsoleVerb::kPoints, Shape::kNumber, "points SLOT SCORE"},
    {"access", ConsoleVerb::kAccess, Shape::kNameLevel, "access NAME LEVEL"},
    {"bans", ConsoleVerb::kBans, Shape::kBare, "bans"},
    {"unban", ConsoleVerb::kUnban, Shape::kNumberOnly, "unban N"},
    {"close", ConsoleVerb::kClose, Shape::kBare, "close"},
    {"closeserver", ConsoleVerb::kCloseServer, Shape::kBare, "closeserver"},
}};

ParsedLine Error(std::string message) {
  ParsedLine out;
  out.kind = ParsedLine::Kind::kError;
  out.error = std::move(message);
  return out;
}

// The text after the single space that follows position `end` of the previous word, or empty.
std::string RestAfter(std::string_view line, std::size_t end) {
  // Only one space is dropped: "admin  hi" keeps the second and gives " hi". The test keeps substr
  // within the line: for a bare "admin", end is 5 and 6 is past its size, so the result is empty.
  return end + 1 <= line.size() ? std::string(line.substr(end + 1)) : std::string();
}

}  // namespace

ParsedLine ParseConsoleLine(std::string_view line) {
  // Drops the CR of a CRLF line end, which would otherwise stick to the last word or the text.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (TrimView(line).empty()) return ParsedLine{};

  const std::size_t word_end = std::min(line.find(' '), line.size());
  const std::string_view word = line.substr(0, word_end);
  const VerbInfo* info = nullptr;
  for (const VerbInfo& v : kVerbs) {
    if (EqualsNoCase(word, v.word)) info = &v;
  }
  // Reached when the line starts with a space: the first space is then at 0 and the word is empty.
  // Leading spaces are not skipped.
  if (word.empty()) return Error("A command starts with its word; type help for the list.");
  if (info == nullptr) {
    return Error("Unknown command \"" + OneLine(word) + "\"; type help for the list.");
  }

  ParsedLine out;
  out.kind = ParsedLine::Kind::kCommand;
  out.command.verb = info->verb;
  const std::string usage = "Usage: " + std::string(info->usage);
  switch (info->shape) {
    case Shape::kBare:
      if (!TrimView(line.substr(word_end)).empty()) return Error(usage);
      return out;
    case Shape::kText:
      out.command.text = RestAfter(line, word_end);
      return out;
    case Shape::kNameLevel: {
      // "access Big Bob 2": the name as typed between the word and the last word.
      const std::string_view rest = TrimView(line.substr(word_end));
      // For "access Big Bob 2" rest is "Big Bob 2" and its last space is at 7, so the name is "Big
      // Bob" and the level "2". With a single word after the verb there is no space, and the usage
      // is shown. The level stays text.
      const std::size_t last_space = rest.rfind(' ');
      if (last_space == std::string_view::npos) return Error(usage);
      out.command.name = std::string(TrimView(rest.substr(0, last_space)));
      out.command.text = std::string(rest.substr(last_space + 1));
      return out;
    }
    case Shape::kNumber:
    case Shape::kNumberOnly: {
      // The line ends with the verb, so there is no number and the plain usage is the answer.
      if (word_end >= line.size()) return Error(usage);
      const std::size_t number_start = word_end + 1;
      // For "kick 3 spam" the number runs from 5 to 6 and the text is "spam". For "kick 3" no
      // space follows, so number_end is the line's size and the text is empty.
      const std::size_t number_end = std::min(line.find(' ', number_start), line.size());
      const std::string_view digits = line.substr(number_start, number_end - number_start);
      // An empty token (two spaces after the word) or signs and digits only.
      std::optional<std::int64_t> number;
      if (!digits.empty()) {
        // The bounds are those of int, so the cast below keeps the value.
        number = ParseWholeNumberIn(digits, std::numeric_limits<int>::min(),
                                    std::numeric_limits<int>::max());
      }
      if (!number) return Error(usage + " (\"" + OneLine(digits) + "\" is not a number)");
      out.command.number = static_cast<int>(*number);
      if (info->shape == Shape::kNumberOnly) {
        // Text after the number is refused, not ignored: "unban 2 x" shows the usage and carries
        // no command.
        if (!TrimView(line.substr(number_end)).empty()) return Error(usage);
        return out;
      }
      out.command.text = RestAfter(line, number_end);
      return out;
    }
  }
  return out;
}

std::string ConsoleHelpText() {
  return "Commands (the first word in any letter case; TEXT, REASON and SCORE as typed):\n"
         "  help                 this list\n"
         "  players              the players in play: slot, name, address, access, guild\n"
         "  status               players in play, port, uptime, hash queue, store backlog\n"
         "  admin TEXT           administrators' notice to the administrators in play\n"
         "  global TEXT          global notice to every player in play\n"
         "  broadcast TEXT       the bare text to every player in play\n"
         "  emote TEXT           the same as broadcast\n"
         "  room N TEXT          to room N (rooms have no members: it reaches nobody)\n"
         "  private SLOT TEXT    private notice to the player in SLOT\n"
         "  kick SLOT [REASON]   kicks the player in SLOT, an empty reason too\n"
         "  ban SLOT [REASON]    bans the player's address; an empty reason bans nobody,\n"
         "                       a reason of spaces bans without a reason\n"
         "  points SLOT SCORE    sets the score of the account of the player in SLOT\n"
         "                       (a whole number from -MAX_POINTS to MAX_POINTS)\n"
         "  access NAME LEVEL    sets the access level (0 to 255) of the account NAME, in its\n"
         "                       file and in play; 1 or more makes an administrator\n"
         "  bans                 the ban list, numbered\n"
         "  unban N              lifts ban N of that list\n"
         "  close                saves the accounts and the chat panes, then stops\n"
         "  closeserver          tells every connected peer and stops, saving nothing\n";
}

}  // namespace parlowen
