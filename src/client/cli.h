// The text side of the command-line client: how a typed or scripted line becomes bytes on the
// wire, and how the server's output is printed. Plain functions, no I/O.
//
// One line is one command; its first word is matched in any letter case, and CommandHelp() lists
// them all with their fields. The requests of a game client, for example:
//
//   create NAME PASS            "newfaccountied", with the fields of a login
//   login NAME PASS             "logination": name, password, version 1 0 0 and the four
//                               authenticity values, which the session fills in
//   delete NAME PASS            "delimaccounted", with the fields of a login
//   tell NAME TEXT              "playermsg" with the name and the text
//   kick NAME                   "kickplayer" with the name
//
// A NAME, PASS, GUILD or RANK is one word, or a text "in double quotes" (inside them a backslash
// before " or another backslash stands for that character). The last field of a command is the rest
// of the line after the one space that follows the word before it, exactly as typed (spaces
// included); a last field that starts with a double quote is read as one quoted word instead,
// except a TEXT, which is always taken as typed. A command without its fields, or with more than it
// takes, is refused.
//
// For tests and protocol work:
//
//   raw WORD | FIELD | FIELD    any message: fields separated by " | " (space, bar, space), sent
//                               framed as the server writes (a separator after every field)
//   bytes BYTES                 BYTES sent exactly, without framing
//   wait MS                     keep printing server output for MS milliseconds
//   expect WORD                 print server output until a message with that word has come
//                               (also one printed earlier that no expect has taken yet);
//                               "expect closed" waits until the server closes the connection
//   # comment, or a blank line  nothing
//
// And status (the status query "top"; the server answers with the number playing and closes),
// help (CommandHelp()) and quit (close the connection and end).
//
// The fields of raw, the bytes and the expected word understand the escapes \\ \| \" \0 \t
// \r \n and \xHH (two hex digits); a field that is empty sits between two separators ("a |  | b").
// Any other use of a backslash there is an error. A line's trailing CR is ignored.
//
// Output: each message of the server on one line, readable: "[GLOBALMSG 15] Zed: hello" for a
// notice with its number, "[ALERTMSG] text", "[MAXINFO] ...", "[GAMESLIST 2] Chess, Checkers",
// "[PLAYERSTATSPACKET] name: Points=..."; any other message as "WORD | field | field" with the
// escapes above; unframed text as "[TEXT] text". Bytes outside printable ASCII print as escapes,
// so the server's texts never reach the terminal as control characters.
#ifndef PARLOWEN_CLIENT_CLI_H_
#define PARLOWEN_CLIENT_CLI_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/frame.h"
#include "wire/messages.h"

namespace parlowen::client {

// The commands and their fields, as the client's help command shows them.
std::string_view CommandHelp();

// Decodes the escapes listed above. nullopt, with the reason in *error when given, on a
// backslash that starts none of them.
std::optional<std::string> Unescape(std::string_view text, std::string* error = nullptr);

// The inverse for display: printable ASCII stays, except \ | " which get a backslash; tab, CR and
// LF become \t \r \n, byte 0 becomes \0, every other byte \xHH (upper-case hex).
std::string Escape(std::string_view bytes);

struct ScriptLine {
  enum class Kind { kSkip, kSend, kLogin, kStatus, kWait, kExpect, kHelp, kQuit, kError };
  // When the server takes the message: any time, only before a login (a player in play who sends
  // it is kicked), or only in play (before a login the server ignores it); from the message's
  // layout.
  using When = wire::LoginState;

  Kind kind = Kind::kSkip;
  When when = When::kAny;
  std::string command;               // the command word, lower case
  std::string bytes;                 // kSend: exactly what goes on the wire
  std::string name, password;        // kLogin (also create and delete, which carry the codes)
  std::chrono::milliseconds wait{};  // kWait
  // kExpect: the message word awaited, or "closed"; kLogin: the message word to send.
  std::string word;
  std::string error;  // kError: why the line was not understood
  // kSend and kLogin: the messages that answer the request ("WORD", or "WORD:N" for a notice of
  // that number); the run waits for one of them. Empty: none is waited for.
  std::vector<std::string> answers;
};

ScriptLine ParseScriptLine(std::string_view line);

// The bytes as they print: printable ASCII as it is, tab, CR and LF as \t \r \n, byte 0 as \0,
// every other byte as \xHH.
std::string Printable(std::string_view bytes);

// The readable line of a message (see Output above).
std::string FormatReadable(const wire::Message& message);

// "WORD | field | field", each part escaped. A body that lacked the separator before its end
// (which the server never sends) is marked with a trailing "  (no final separator)".
std::string FormatMessage(const wire::Message& message);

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
std::vector<OutputPiece> CutServerOutput(wire::Decoder& decoder, bool flush);

// "[TEXT] " and the printable text for a raw piece, FormatReadable(Decode(...)) for a frame.
std::string FormatPiece(const OutputPiece& piece);

}  // namespace parlowen::client

#endif  // PARLOWEN_CLIENT_CLI_H_
