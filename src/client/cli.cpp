#include "client/cli.h"

#include <array>
#include <charconv>

namespace parlowen::client {
namespace {

constexpr std::string_view kSeparator = " | ";
constexpr std::string_view kNoFinalSeparator = "  (no final separator)";
constexpr std::array<std::string_view, 9> kServerWords = {
    "GLOBALMSG", "ADMINMSG",  "PLAYERMSG",         "ALERTMSG",   "PLAINMSG",
    "MAXINFO",   "GAMESLIST", "PLAYERSTATSPACKET", "PLAYERDATA",
};
// A wait longer than an hour is surely a typing error.
constexpr long long kMaxWaitMs = 3'600'000;

using When = ScriptLine::When;

// The fields a command takes after its word.
enum class Args {
  kNone,      // nothing
  kName,      // one NAME, the last field
  kNamePass,  // NAME, then PASS as the last field
  kText,      // TEXT, the rest of the line as typed
  kNameText,  // NAME, then TEXT
  kNameWord,  // NAME, then a GUILD or RANK as the last field
};

// A command that sends one message of the game's protocol.
struct Command {
  std::string_view name;
  std::string_view fields;  // as help shows them
  std::string_view word;    // the message word sent
  Args args;
  When when;
  std::string_view help;
  // The messages that answer it, when the server always (or nearly always) answers: words, each
  // with ":N" when only that notice number answers; separated by spaces. Empty: no answer waited.
  std::string_view answers = {};
};

constexpr std::array kCommands = {
    Command{"create", "NAME PASS", "newfaccountied", Args::kNamePass, When::kBeforeLogin,
            "create an account (with the authenticity codes)", "PLAINMSG:1"},
    Command{"delete", "NAME PASS", "delimaccounted", Args::kNamePass, When::kBeforeLogin,
            "delete an account (with the authenticity codes)", "PLAINMSG:2"},
    Command{"login", "NAME PASS", "logination", Args::kNamePass, When::kBeforeLogin,
            "log in (with the authenticity codes of auth.ini)"},
    Command{"say", "TEXT", "saymsg", Args::kText, When::kInPlay, "talk in the room"},
    Command{"emote", "TEXT", "emotemsg", Args::kText, When::kInPlay, "an emote"},
    Command{"broadcast", "TEXT", "broadcastmsg", Args::kText, When::kInPlay,
            "to every player (access 1 and up)", "GLOBALMSG PLAYERMSG"},
    Command{"global", "TEXT", "globalmsg", Args::kText, When::kInPlay,
            "on the global channel (access 1 and up)", "GLOBALMSG PLAYERMSG"},
    Command{"admin", "TEXT", "adminmsg", Args::kText, When::kInPlay,
            "to the administrators (below access 1: to the operator only)"},
    Command{"tell", "NAME TEXT", "playermsg", Args::kNameText, When::kInPlay, "to one player",
            "PLAYERMSG"},
    Command{"makeguild", "NAME GUILD", "makeguild", Args::kNameWord, When::kInPlay,
            "make NAME the founder of the guild GUILD"},
    Command{"trainee", "NAME", "guildtrainee", Args::kName, When::kInPlay,
            "take NAME into your guild as a trainee"},
    Command{"member", "NAME", "guildmember", Args::kName, When::kInPlay,
            "admit NAME as a member of your guild"},
    Command{"rank", "NAME RANK", "guildchangeaccess", Args::kNameWord, When::kInPlay,
            "set NAME's rank in your guild (0 to 255)"},
    Command{"disown", "NAME", "guilddisown", Args::kName, When::kInPlay,
            "expel NAME from your guild"},
    Command{"leaveguild", "", "guildleave", Args::kNone, When::kInPlay, "leave your guild"},
    Command{"friend", "NAME", "friendsrcool", Args::kName, When::kInPlay,
            "add NAME to your friends"},
    Command{"games", "", "gameslist", Args::kNone, When::kInPlay, "the games list", "GAMESLIST"},
    Command{"stats", "NAME", "playerstatspacket", Args::kName, When::kInPlay, "NAME's statistics",
            "PLAYERSTATSPACKET"},
    Command{"newroom", "", "requestnewroom", Args::kNone, When::kInPlay,
            "ask for a room (the server ignores it)"},
    Command{"kick", "NAME", "kickplayer", Args::kName, When::kInPlay,
            "kick a player (access 1 and up)", "GLOBALMSG PLAYERMSG"},
    Command{"ban", "NAME", "banplayer", Args::kName, When::kInPlay,
            "ban a player's address (access 2 and up)", "GLOBALMSG PLAYERMSG"},
    Command{"bans", "", "banlist", Args::kNone, When::kInPlay, "list the bans (access 3 and up)"},
    Command{"bandestroy", "", "bandestroy", Args::kNone, When::kInPlay,
            "delete the ban list (access 4 and up)", "PLAYERMSG"},
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the escape that starts at text[i] (a backslash) into *out; the index after it, or 0.
std::size_t DecodeEscape(std::string_view text, std::size_t i, std::string* out) {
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
      if (i + 3 >= text.size()) return 0;
      const int high = HexValue(text[i + 2]);
      const int low = HexValue(text[i + 3]);
      if (high < 0 || low < 0) return 0;
      out->push_back(static_cast<char>(high * 16 + low));
      return i + 4;
    }
    default:
      return 0;
  }
}

ScriptLine Error(std::string reason) {
  ScriptLine line;
  line.kind = ScriptLine::Kind::kError;
  line.error = std::move(reason);
  return line;
}

// Splits at every unescaped " | " and unescapes each field.
std::optional<std::vector<std::string>> ParseFields(std::string_view text, std::string* error) {
  std::vector<std::string> fields(1);
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\\') {
      i = DecodeEscape(text, i, &fields.back());
      if (i == 0) {
        *error = "bad escape in \"" + std::string(text) + "\"";
        return std::nullopt;
      }
    } else if (text.substr(i, kSeparator.size()) == kSeparator) {
      fields.emplace_back();
      i += kSeparator.size();
    } else {
      fields.back().push_back(text[i++]);
    }
  }
  return fields;
}

ScriptLine ParseWait(std::string_view arg) {
  long long ms = -1;
  const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), ms);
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
  for (std::string_view word : kServerWords) {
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

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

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
  if (*pos >= text.size()) return std::nullopt;
  std::string word;
  if (text[*pos] != '"') {
    const std::size_t end = std::min(text.find(' ', *pos), text.size());
    word = text.substr(*pos, end - *pos);
    *pos = end;
    return word;
  }
  for (std::size_t i = *pos + 1; i < text.size(); ++i) {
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
  if (!quotes || text.empty() || text.front() != '"') return std::string(text);
  std::size_t pos = 0;
  auto word = NextWord(text, &pos, error);
  if (!word) return std::nullopt;
  if (!TrimSpaces(text.substr(pos)).empty()) {
    *error = "text after the closing double quote";
    return std::nullopt;
  }
  return word;
}

// The fields of a protocol command from the text after its word (`has_arg`: a space followed the
// word).
ScriptLine ParseCommand(const Command& command, bool has_arg, std::string_view arg) {
  const std::string usage =
      "usage: " + std::string(command.name) +
      (command.fields.empty() ? std::string() : " " + std::string(command.fields));
  std::vector<std::string> fields = {std::string(command.word)};
  std::string error;
  std::size_t pos = 0;
  switch (command.args) {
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
        if (command.args != Args::kNameText) return Error(usage);
      } else {
        ++pos;
      }
      const std::string_view rest = arg.substr(std::min(pos, arg.size()));
      if (command.args != Args::kNameText && rest.empty()) return Error(usage);
      auto last = LastField(rest, command.args != Args::kNameText, &error);
      if (!last) return Error(error);
      fields.push_back(std::move(*name));
      fields.push_back(std::move(*last));
      break;
    }
  }
  ScriptLine line;
  line.command = std::string(command.name);
  line.when = command.when;
  for (std::size_t at = 0; at < command.answers.size();) {
    const std::size_t end = std::min(command.answers.find(' ', at), command.answers.size());
    line.answers.emplace_back(command.answers.substr(at, end - at));
    at = end + 1;
  }
  if (command.args == Args::kNamePass) {  // login, create, delete: the session adds the codes
    line.kind = ScriptLine::Kind::kLogin;
    line.word = std::string(command.word);
    line.name = std::move(fields[1]);
    line.password = std::move(fields[2]);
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
      if (!command.fields.empty()) usage += " " + std::string(command.fields);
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
      out.append("\\0");
    } else if (byte >= 0x20 && byte < 0x7F) {
      out.push_back(c);
    } else {
      out.append("\\x");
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
      out.append(Escape(std::string_view(&c, 1)));
    }
  }
  return out;
}

std::string FormatReadable(const wire::Message& message) {
  const std::vector<std::string>& f = message.fields;
  const std::string& word = message.word;
  if (!message.trailing_separator) return FormatMessage(message);
  const bool numbered =
      word == "GLOBALMSG" || word == "ADMINMSG" || word == "PLAYERMSG" || word == "PLAINMSG";
  if (numbered && f.size() == 2) return "[" + word + " " + Printable(f[1]) + "] " + Printable(f[0]);
  // The shutdown notice is a GLOBALMSG without a number.
  if ((word == "ALERTMSG" || word == "GLOBALMSG") && f.size() == 1) {
    return "[" + word + "] " + Printable(f[0]);
  }
  if (word == "MAXINFO" && f.size() == 3) {
    return "[MAXINFO] logged in to " + Printable(f[0]) + " (at most " + Printable(f[1]) +
           " players, " + Printable(f[2]) + " rooms)";
  }
  if (word == "GAMESLIST" && !f.empty()) {
    std::string out = "[GAMESLIST " + Printable(f[0]) + "]";
    for (std::size_t i = 1; i < f.size(); ++i) out += (i == 1 ? " " : ", ") + Printable(f[i]);
    return out;
  }
  static constexpr std::array<std::string_view, 11> kStats = {
      "Points",     "Location", "RealName", "Website",     "Email", "Avatar",
      "Registered", "Message",  "Guild",    "GuildAccess", "Access"};
  if (word == "PLAYERSTATSPACKET" && f.size() == kStats.size() + 1) {
    std::string out = "[PLAYERSTATSPACKET] " + Printable(f[0]) + ":";
    for (std::size_t i = 0; i < kStats.size(); ++i) {
      out += (i == 0 ? " " : ", ") + std::string(kStats[i]) + "=" + Printable(f[i + 1]);
    }
    return out;
  }
  return FormatMessage(message);
}

std::string FormatPiece(const OutputPiece& piece) {
  return piece.raw ? "[TEXT] " + Printable(piece.bytes) : FormatReadable(wire::Decode(piece.bytes));
}

}  // namespace parlowen::client
