// The text side of the command-line client: how a typed or scripted line becomes bytes on the
// wire, and how the server's output is printed. Plain functions, no I/O.
//
// Line syntax (one line = one action; LineSyntaxHelp() prints it for users):
//
//   saymsg | hello there        a message: fields separated by " | " (space, bar, space), sent
//                               framed as the server writes (a separator after every field)
//   raw top                     the bytes after "raw " sent as they are, without framing
//   wait 250                    keep printing server output for 250 ms
//   expect PLAINMSG             print server output until a message with that word has come
//                               (also one printed earlier that no expect has taken yet)
//   help                        show this
//   # comment, or a blank line  nothing
//
// Fields, the raw bytes and the expected word understand the escapes \\ \| \" \0 \t \r \n and
// \xHH (two hex digits); a field that is empty sits between two separators ("a |  | b"). Any other
// use of a backslash is an error. A line's trailing CR is ignored. The command words are matched
// exactly (lower case) at the start of the line; to send a message whose word is one of them, use
// raw.
//
// Output: a framed message prints as its word and fields joined with " | ", escaped the same way,
// so that it can be pasted back as a line; unframed text prints as raw: "..." .
#ifndef PARLOWEN_CLIENT_CLI_H_
#define PARLOWEN_CLIENT_CLI_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/framing.h"

namespace parlowen::client {

// The syntax above, as shown by the client's help command.
std::string_view LineSyntaxHelp();

// Decodes the escapes listed above. nullopt, with the reason in *error when given, on a
// backslash that starts none of them.
std::optional<std::string> Unescape(std::string_view text, std::string* error = nullptr);

// The inverse for display: printable ASCII stays, except \ | " which get a backslash; tab, CR and
// LF become \t \r \n, byte 0 becomes \0, every other byte \xHH (upper-case hex).
std::string Escape(std::string_view bytes);

struct ScriptLine {
  enum class Kind { kSkip, kSend, kWait, kExpect, kHelp, kError };

  Kind kind = Kind::kSkip;
  std::string bytes;                 // kSend: exactly what goes on the wire
  std::chrono::milliseconds wait{};  // kWait
  std::string word;                  // kExpect: the message word awaited
  std::string error;                 // kError: why the line was not understood
};

ScriptLine ParseScriptLine(std::string_view line);

// "WORD | field | field", each part escaped. A body that lacked the separator before its end
// (which the server never sends) is marked with a trailing "  (no final separator)".
std::string FormatMessage(const Message& message);

// raw: "..." with the bytes escaped.
std::string FormatRaw(std::string_view bytes);

// A piece of the server's output: a frame body (without its end byte) or unframed text.
struct OutputPiece {
  bool raw = false;
  std::string bytes;

  bool operator==(const OutputPiece&) const = default;
};

// Takes from `decoder` every complete frame, in stream order. Unframed text cannot be told apart
// from a frame by its bytes alone, so this looks at each cut body: when a word the server sends
// (GLOBALMSG, PLAINMSG, MAXINFO, ...) followed by a field separator starts after the beginning of
// the body, the bytes in front of it are a raw piece; a body without any separator is raw text
// that happened to hold byte 237 (given back with that byte). With `flush`, the bytes after the
// last frame are taken as one raw piece too; call it so once the server has been quiet for a while.
std::vector<OutputPiece> CutServerOutput(Decoder& decoder, bool flush);

// FormatRaw for a raw piece, FormatMessage(Decode(...)) for a frame.
std::string FormatPiece(const OutputPiece& piece);

}  // namespace parlowen::client

#endif  // PARLOWEN_CLIENT_CLI_H_
