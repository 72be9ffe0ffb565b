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
  const std::size_t sep = body.find(kFieldSep);
  if (sep == std::string::npos) {
    body.push_back(kMsgEnd);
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

}  // namespace

std::string_view LineSyntaxHelp() {
  return "Each line is one action:\n"
         "  WORD | FIELD | FIELD ...  send a message; fields are separated by \" | \"\n"
         "                            (space, bar, space) and each is followed by a\n"
         "                            separator on the wire, as the server writes them\n"
         "  raw BYTES                 send BYTES exactly, without framing\n"
         "  wait MS                   print server output for MS milliseconds\n"
         "  expect WORD               print server output until a WORD message has come\n"
         "                            (one that no earlier expect has taken)\n"
         "  help                      show this text\n"
         "  # ...                     a comment (also blank lines)\n"
         "Escapes: \\\\ \\| \\\" \\0 \\t \\r \\n \\xHH (so \\0 is the field separator and\n"
         "\\xED the message end). An empty field: \"a |  | b\".\n"
         "Output: WORD | field | field for a message, raw: \"...\" for unframed text,\n"
         "closed when the server closes the connection.\n";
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
  if (line == "help") {
    ScriptLine help;
    help.kind = ScriptLine::Kind::kHelp;
    return help;
  }

  const std::size_t space = line.find(' ');
  const std::string_view command = line.substr(0, space);
  const std::string_view arg =
      space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  std::string error;
  if (command == "wait") return ParseWait(arg);
  if (command == "raw" || command == "expect") {
    if (arg.empty()) return Error(std::string(command) + " needs an argument");
    auto text = Unescape(arg, &error);
    if (!text) return Error(error);
    ScriptLine result;
    result.kind = command == "raw" ? ScriptLine::Kind::kSend : ScriptLine::Kind::kExpect;
    (command == "raw" ? result.bytes : result.word) = std::move(*text);
    return result;
  }
  auto fields = ParseFields(line, &error);
  if (!fields) return Error(error);
  ScriptLine result;
  result.kind = ScriptLine::Kind::kSend;
  result.bytes = Frame(*fields);
  return result;
}

std::string FormatMessage(const Message& message) {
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

std::vector<OutputPiece> CutServerOutput(Decoder& decoder, bool flush) {
  std::vector<OutputPiece> pieces;
  while (auto body = decoder.Next()) CutBody(std::move(*body), &pieces);
  if (flush && !decoder.Pending().empty()) {
    pieces.push_back({true, decoder.TakeRaw(decoder.Pending().size())});
  }
  return pieces;
}

std::string FormatPiece(const OutputPiece& piece) {
  return piece.raw ? FormatRaw(piece.bytes) : FormatMessage(Decode(piece.bytes));
}

}  // namespace parlowen::client
