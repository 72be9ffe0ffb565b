#include "client/cli.h"

#include <array>
#include <charconv>

#include "wire/messages.h"

namespace parlowen::client {
namespace {

constexpr std::string_view kSeparator = " | ";
constexpr std::string_view kNoFinalSeparator = "  (no final separator)";
// A wait longer than an hour is surely a typing error.
constexpr long long kMaxWaitMs = 3'600'000;

using When = ScriptLine::When;

// The fields a command takes after its word, told by the names of its message's fields.
enum class Args {
  kNone,      // nothing
  kName,      // one NAME, the last field
  kNamePass,  // NAME, then PASS as the last field (a login's; the session adds the rest)
  kText,      // TEXT, the rest of the line as typed
  kNameText,  // NAME, then TEXT
  kNameWord,  // NAME, then a GUILD or RANK as the last field
};

constexpr Args ArgsOf(const wire::Layout& layout) {
  const auto& f = layout.fields;
  if (f.empty()) return Args::kNone;
  if (f.size() == 1) return f[0] == "Text" ? Args::kText : Args::kName;
  if (f[1] == "Password") return Args::kNamePass;
  return f[1] == "Text" ? Args::kNameText : Args::kNameWord;
}

// A command that sends one message of the game's protocol: the message's word, fields and when
// the server takes it come from its layout (wire/messages.h).
struct Command {
  std::string_view name;
  const wire::Layout& layout;
  std::string_view help;
  // The messages that answer it, when the server always (or nearly always) answers: words, each
  // with ":N" when only that notice number answers; separated by spaces. Empty: no answer waited.
  std::string_view answers = {};

  constexpr Args args() const { return ArgsOf(layout); }
};

constexpr std::array kCommands = {
    Command{"create", wire::kCreateAccount, "create an account (with the authenticity codes)",
            "PLAINMSG:1"},
    Command{"delete", wire::kDeleteAccount, "delete an account (with the authenticity codes)",
            "PLAINMSG:2"},
    Command{"login", wire::kLogin, "log in (with the authenticity codes of auth.ini)"},
    Command{"say", wire::kSayMsg, "talk in the room"},
    Command{"emote", wire::kEmoteMsg, "an emote"},
    Command{"broadcast", wire::kBroadcastMsg, "to every player (access 1 and up)",
            "GLOBALMSG PLAYERMSG"},
    Command{"global", wire::kGlobalMsg, "on the global channel (access 1 and up)",
            "GLOBALMSG PLAYERMSG"},
    Command{"admin", wire::kAdminMsg,
            "to the administrators (below access 1: to the operator only)"},
    Command{"tell", wire::kPlayerMsg, "to one player", "PLAYERMSG"},
    Command{"makeguild", wire::kMakeGuild, "make NAME the founder of the guild GUILD"},
    Command{"trainee", wire::kGuildTrainee, "take NAME into your guild as a trainee"},
    Command{"member", wire::kGuildMember, "admit NAME as a member of your guild"},
    Command{"rank", wire::kGuildChangeAccess, "set NAME's rank in your guild (0 to 255)"},
    Command{"disown", wire::kGuildDisown, "expel NAME from your guild"},
    Command{"leaveguild", wire::kGuildLeave, "leave your guild"},
    Command{"friend", wire::kFriendsRcool, "add NAME to your friends"},
    Command{"games", wire::kGamesList, "the games list", "GAMESLIST"},
    Command{"stats", wire::kPlayerStatsPacket, "NAME's statistics", "PLAYERSTATSPACKET"},
    Command{"newroom", wire::kRequestNewRoom, "ask for a room (the server ignores it)"},
    Command{"kick", wire::kKickPlayer, "kick a player (access 1 and up)", "GLOBALMSG PLAYERMSG"},
    Command{"ban", wire::kBanPlayer, "ban a player's address (access 2 and up)",
            "GLOBALMSG PLAYERMSG"},
    Command{"bans", wire::kBanList, "list the bans (access 3 and up)"},
    Command{"bandestroy", wire::kBanDestroy, "delete the ban list (access 4 and up)", "PLAYERMSG"},
};

// Every word a client may send has its command, once, and no command sends another word.
static_assert(wire::KeysEveryWordOnce(kCommands, wire::Direction::kToServer));

// The fields after the command word as help shows them: the names of the message's fields in
// upper case ("NAME TEXT"), a login's as "NAME PASS".
std::string Usage(const Command& command) {
  if (command.args() == Args::kNamePass) return "NAME PASS";
  std::string usage;
  for (std::string_view field : command.layout.fields) {
    if (!usage.empty()) usage.push_back(' ');
    for (char c : field) usage.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
  }
  return usage;
}

// The value 0 to 15 of a hex digit in either case, or -1 for any other character.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the escape that starts at text[i] (a backslash) into *out; the index after it, or 0.
std::size_t DecodeEscape(std::string_view text, std::size_t i, std::string* out) {
  // 0 can stand for failure because a successful decode returns at least i + 2. A lone backslash
  // at the end of the text fails here.
  if (i + 1 >= text.size()) return 0;
  switch (text[i + 1]) {
    case '\\':
    case '|':
    case '"':
      out->push_back(text[i + 1]);
      return i + 2;
    case '0':
      out->push_back('\0');
      return i + 2;
    case 't':
      out->push_back('\t');
      return i + 2;
    case 'r':
      out->push_back('\r');
      return i + 2;
    case 'n':
      out->push_back('\n');
      return i + 2;
    case 'x': {
      // Both digits must be present: for "\x4" at i = 0 the size is 3, so 3 >= 3 refuses it before
      // text[3] is read.
      if (i + 3 >= text.size()) return 0;
      const int high = HexValue(text[i + 2]);
      const int low = HexValue(text[i + 3]);
      if (high < 0 || low < 0) return 0;
      // For example \xED gives 14 * 16 + 13 = 237.
      out->push_back(static_cast<char>(high * 16 + low));
      return i + 4;
    }
    default:
      return 0;
  }
}

// Only kind and error are set, so a refused line carries no command word and no bytes to send.
ScriptLine Error(std::string reason) {
  ScriptLine line;
  line.kind = ScriptLine::Kind::kError;
  line.error = std::move(reason);
  return line;
}

// Splits at every unescaped " | " and unescapes each field.
std::optional<std::vector<std::string>> ParseFields(std::string_view text, std::string* error) {
  // Starts with one empty field, so fields.back() is valid from the first character and even an
  // empty text yields one field.
  std::vector<std::string> fields(1);
  std::size_t i = 0;
  while (i < text.size()) {
    // Escapes are tested before the separator, so "a \| b" stays one field, "a | b".
    if (text[i] == '\\') {
      i = DecodeEscape(text, i, &fields.back());
      if (i == 0) {
        *error = "bad escape in \"" + std::string(text) + "\"";
        return std::nullopt;
      }
    } else if (text.substr(i, kSeparator.size()) == kSeparator) {
      // Opening the next field at once keeps empty ones: "a |  | b" gives "a", "" and "b", and a
      // separator at the very end gives a last empty field. A bar without a space on both sides is
      // ordinary text.
      fields.emplace_back();
      i += kSeparator.size();
    } else {
      fields.back().push_back(text[i++]);
    }
  }
  return fields;
}

ScriptLine ParseWait(std::string_view arg) {
  // from_chars leaves ms alone when it finds no number, so the -1 also marks that case.
  long long ms = -1;
  const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), ms);
  // The whole argument must be the number: from_chars skips no spaces and takes no plus sign, so
  // "5 " and "+5" are refused. A number too big for long long comes back as an error in ec.
  if (arg.empty() || ec != std::errc() || end != arg.data() + arg.size() || ms < 0 ||
      ms > kMaxWaitMs) {
    return Error("wait needs a number of milliseconds, 0 to 3600000");
  }
  ScriptLine line;
  line.kind = ScriptLine::Kind::kWait;
  line.wait = std::chrono::milliseconds(ms);
  return line;
}

// The length of the longest server word that ends right before position `sep` of `body`.
std::size_t ServerWordBefore(std::string_view body, std::size_t sep) {
  std::size_t best = 0;
  for (const wire::Layout* layout : wire::kLayouts) {
    if (layout->direction != wire::Direction::kToClient) continue;
    const std::string_view word = layout->word;
    if (word.size() > best && word.size() <= sep &&
        body.substr(sep - word.size(), word.size()) == word) {
      best = word.size();
    }
  }
  return best;
}

void CutBody(std::string body, std::vector<OutputPiece>* pieces) {
  const std::size_t sep = body.find(FIELD_SEP);
  if (sep == std::string::npos) {
    body.push_back(MSG_END);
    pieces->push_back({true, std::move(body)});
    return;
  }
  const std::size_t word = ServerWordBefore(body, sep);
  if (word > 0 && word < sep) {
    pieces->push_back({true, body.substr(0, sep - word)});
    body.erase(0, sep - word);
  }
  pieces->push_back({false, std::move(body)});
}

// Changes only A to Z, whatever the locale; other bytes, including those above 127, stay as they
// are.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// Strips spaces only; a tab counts as text.
std::string_view TrimSpaces(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A word that stands at text[*pos] after any spaces: up to the next space, or "in quotes" (with \"
// and \\ inside them). nullopt, with the reason in *error, when there is none or a quote is not
// closed; *pos moves past the word.
std::optional<std::string> NextWord(std::string_view text, std::size_t* pos, std::string* error) {
  while (*pos < text.size() && text[*pos] == ' ') ++*pos;
  // *error stays untouched here, which is how ParseCommand tells a missing word (it shows the
  // usage) from an unclosed quote (it shows the reason).
  if (*pos >= text.size()) return std::nullopt;
  std::string word;
  if (text[*pos] != '"') {
    // Without a later space find returns npos, and the minimum turns that into the end of the
    // text.
    const std::size_t end = std::min(text.find(' ', *pos), text.size());
    word = text.substr(*pos, end - *pos);
    *pos = end;
    return word;
  }
  for (std::size_t i = *pos + 1; i < text.size(); ++i) {
    // A backslash before any other character is kept as it is: "C:\dir" in quotes reads as C:\dir.
    // The wider escapes of DecodeEscape do not apply to quoted words.
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
      word.push_back(text[++i]);
    } else if (text[i] == '"') {
      *pos = i + 1;
      return word;
    } else {
      word.push_back(text[i]);
    }
  }
  *error = "a double quote is not closed";
  return std::nullopt;
}

// The last field of a command: the text as typed, or one quoted word when it starts with a quote
// and `quotes` allows it. nullopt, with *error, for a quoted word followed by more text.
std::optional<std::string> LastField(std::string_view text, bool quotes, std::string* error) {
  // Unquoted text is returned whole, inner spaces included, so kick Ann Lee names "Ann Lee". Empty
  // text gives an empty string, not nullopt; refusing it is left to ParseCommand.
  if (!quotes || text.empty() || text.front() != '"') return std::string(text);
  std::size_t pos = 0;
  auto word = NextWord(text, &pos, error);
  if (!word) return std::nullopt;
  // Trailing spaces after the closing quote are accepted; anything else is refused.
  if (!TrimSpaces(text.substr(pos)).empty()) {
    *error = "text after the closing double quote";
    return std::nullopt;
  }
  return word;
}

// The fields of a protocol command from the text after its word (`has_arg`: a space followed the
// word).
ScriptLine ParseCommand(const Command& command, bool has_arg, std::string_view arg) {
  const std::string fields_usage = Usage(command);
  const std::string usage =
      "usage: " + std::string(command.name) + (fields_usage.empty() ? "" : " " + fields_usage);
  const Args args = command.args();
  std::vector<std::string> fields = {std::string(command.layout.word)};
  std::string error;
  std::size_t pos = 0;
  switch (args) {
    case Args::kNone:
      if (!TrimSpaces(arg).empty()) return Error(usage);
      break;
    case Args::kText:
      fields.emplace_back(arg);
      break;
    case Args::kName: {
      auto name = LastField(arg, true, &error);
      if (!name || (!has_arg || arg.empty())) return Error(error.empty() ? usage : error);
      fields.push_back(std::move(*name));
      break;
    }
    case Args::kNamePass:
    case Args::kNameText:
    case Args::kNameWord: {
      auto name = NextWord(arg, &pos, &error);
      if (!name) return Error(error.empty() ? usage : error);
      // The one space after the name; the rest is the last field.
      if (pos >= arg.size()) {
        if (args != Args::kNameText) return Error(usage);
      } else {
        ++pos;
      }
      const std::string_view rest = arg.substr(std::min(pos, arg.size()));
      if (args != Args::kNameText && rest.empty()) return Error(usage);
      auto last = LastField(rest, args != Args::kNameText, &error);
      if (!last) return Error(error);
      fields.push_back(std::move(*name));
      fields.push_back(std::move(*last));
      break;
    }
  }
  ScriptLine line;
  line.command = std::string(command.name);
  line.when = command.layout.when;
  for (std::size_t at = 0; at < command.answers.size();) {
    const std::size_t end = std::min(command.answers.find(' ', at), command.answers.size());
    line.answers.emplace_back(command.answers.substr(at, end - at));
    at = end + 1;
  }
  if (args == Args::kNamePass) {  // login, create, delete: the session adds the codes
    line.kind = ScriptLine::Kind::kLogin;
    line.word = std::string(command.layout.word);
    line.name = std::move(fields[wire::login_field::kName]);
    line.password = std::move(fields[wire::login_field::kPassword]);
    return line;
  }
  line.kind = ScriptLine::Kind::kSend;
  line.bytes = wire::Frame(fields);
  return line;
}

}  // namespace

std::string_view CommandHelp() {
  static const std::string help = [] {
    std::string text = "Commands (the first word in any letter case):\n";
    auto line = [&text](std::string_view usage, std::string_view what) {
      text += "  ";
      text += usage;
      text += std::string(usage.size() < 23 ? 23 - usage.size() : 1, ' ');
      text += what;
      text += '\n';
    };
    for (const Command& command : kCommands) {
      std::string usage(command.name);
      const std::string fields = Usage(command);
      if (!fields.empty()) usage += " " + fields;
      line(usage, command.help);
    }
    line("status", "how many are playing (the server then closes)");
    line("raw WORD | FIELD ...", "any message; fields separated by \" | \"");
    line("bytes BYTES", "BYTES exactly, without framing");
    line("wait MS", "print server output for MS milliseconds");
    line("expect WORD", "wait for a WORD message (expect closed: for the close)");
    line("help", "show this text");
    line("quit", "close the connection and end");
    line("# ...", "a comment (also blank lines)");
    text +=
        "A NAME, PASS, GUILD or RANK is one word or \"in quotes\"; the last field is the rest\n"
        "of the line, and a TEXT always is. The server kicks a sender below the access\n"
        "level of a command. raw, bytes and expect take the escapes \\\\ \\| \\\" \\0 \\t \\r \\n\n"
        "\\xHH (\\0 is the field separator, \\xED the message end).\n";
    return text;
  }();
  return help;
}

// Unlike ParseFields, it gives " | " no special meaning; an unescaped bar or quote is copied as it
// is.
std::optional<std::string> Unescape(std::string_view text, std::string* error) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\') {
      out.push_back(text[i++]);
      continue;
    }
    i = DecodeEscape(text, i, &out);
    if (i == 0) {
      if (error) *error = "bad escape in \"" + std::string(text) + "\"";
      return std::nullopt;
    }
  }
  return out;
}

std::string Escape(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    // char may be signed; as unsigned, a byte above 127 fails the printable test and gives valid
    // indexes into kHex.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '|' || c == '"') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\t') {
      out.append("\\t");
    } else if (c == '\r') {
      out.append("\\r");
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\0') {
      // Unambiguous even before a digit, since DecodeEscape reads exactly one character after the
      // backslash here.
      out.append("\\0");
    } else if (byte >= 0x20 && byte < 0x7F) {
      out.push_back(c);
    } else {
      out.append("\\x");
      // The high four bits come first: byte 237 is 0xED and prints as \xED.
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  return out;
}

ScriptLine ParseScriptLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::size_t first = line.find_first_not_of(' ');
  if (first == std::string_view::npos || line[first] == '#') return {};
  line.remove_prefix(first);

  const std::size_t space = line.find(' ');
  const std::string command = Lower(line.substr(0, space));
  const std::string_view arg =
      space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  const bool has_arg = space != std::string_view::npos;
  ScriptLine result;
  result.command = command;
  std::string error;
  if (command == "help" || command == "quit" || command == "status") {
    if (has_arg && !TrimSpaces(arg).empty()) return Error(command + " takes no fields");
    result.kind = command == "help"   ? ScriptLine::Kind::kHelp
                  : command == "quit" ? ScriptLine::Kind::kQuit
                                      : ScriptLine::Kind::kStatus;
    return result;
  }
  if (command == "wait") return ParseWait(arg);
  if (command == "raw") {
    if (arg.empty()) return Error("raw needs a message: raw WORD | FIELD ...");
    auto fields = ParseFields(arg, &error);
    if (!fields) return Error(error);
    result.kind = ScriptLine::Kind::kSend;
    result.bytes = wire::Frame(*fields);
    return result;
  }
  if (command == "bytes" || command == "expect") {
    if (arg.empty()) return Error(command + " needs an argument");
    auto text = Unescape(arg, &error);
    if (!text) return Error(error);
    result.kind = command == "bytes" ? ScriptLine::Kind::kSend : ScriptLine::Kind::kExpect;
    (command == "bytes" ? result.bytes : result.word) = std::move(*text);
    return result;
  }
  for (const Command& entry : kCommands) {
    if (entry.name == command) return ParseCommand(entry, has_arg, arg);
  }
  return Error("unknown command " + Printable(line.substr(0, space)) +
               " (not sent; type help for the commands)");
}

std::string FormatMessage(const wire::Message& message) {
  std::string out = Escape(message.word);
  for (const std::string& field : message.fields) {
    out.append(kSeparator);
    out.append(Escape(field));
  }
  if (!message.trailing_separator) out.append(kNoFinalSeparator);
  return out;
}

std::string FormatRaw(std::string_view bytes) {
  return "raw: \"" + Escape(bytes) + "\"";
}

std::vector<OutputPiece> CutServerOutput(wire::Decoder& decoder, bool flush) {
  std::vector<OutputPiece> pieces;
  while (auto body = decoder.Next()) CutBody(std::move(*body), &pieces);
  if (flush && !decoder.Pending().empty()) {
    pieces.push_back({true, decoder.TakeRaw(decoder.Pending().size())});
  }
  return pieces;
}

std::string Printable(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out.push_back(c);
    } else {
      // Only bytes outside printable ASCII get here, so Escape yields one of \t \r \n \0 or \xHH.
      out.append(Escape(std::string_view(&c, 1)));
    }
  }
  return out;
}

std::string FormatReadable(const wire::Message& message) {
  const std::vector<std::string>& f = message.fields;
  const std::string& word = message.word;
  if (!message.trailing_separator) return FormatMessage(message);
  const wire::Layout* layout = wire::FindLayout(word, wire::Direction::kToClient);
  if (layout == nullptr) return FormatMessage(message);
  const auto& names = layout->fields;
  // The notices with a number: text and number. The shutdown notice is a GLOBALMSG without one.
  if (names.size() == 2 && names[1] == "Number" && f.size() == 2) {
    return "[" + word + " " + Printable(f[1]) + "] " + Printable(f[0]);
  }
  if ((layout == &wire::kAlertNotice || layout == &wire::kGlobalNotice) && f.size() == 1) {
    return "[" + word + "] " + Printable(f[0]);
  }
  if (layout == &wire::kMaxInfo && f.size() == names.size()) {
    return "[MAXINFO] logged in to " + Printable(f[0]) + " (at most " + Printable(f[1]) +
           " players, " + Printable(f[2]) + " rooms)";
  }
  if (layout == &wire::kGamesListReply && !f.empty()) {
    std::string out = "[GAMESLIST " + Printable(f[0]) + "]";
    for (std::size_t i = 1; i < f.size(); ++i) out += (i == 1 ? " " : ", ") + Printable(f[i]);
    return out;
  }
  // The player's name, then each statistic by its field's name.
  if (layout == &wire::kPlayerStats && f.size() == names.size()) {
    std::string out = "[PLAYERSTATSPACKET] " + Printable(f[0]) + ":";
    for (std::size_t i = 1; i < names.size(); ++i) {
      out += (i == 1 ? " " : ", ") + std::string(names[i]) + "=" + Printable(f[i]);
    }
    return out;
  }
  return FormatMessage(message);
}

std::string FormatPiece(const OutputPiece& piece) {
  return piece.raw ? "[TEXT] " + Printable(piece.bytes) : FormatReadable(wire::Decode(piece.bytes));
}

}  // namespace parlowen::client
