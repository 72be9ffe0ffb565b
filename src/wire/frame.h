#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The framing of the lobby protocol, shared by the server and the client, without sockets.
//
// A message is a sequence of fields; the first field is the message word. On the wire every field
// is followed by FIELD_SEP (byte 0) and the message is ended by MSG_END (byte 237):
//
//   word 0x00 field1 0x00 ... fieldN 0x00 0xED
//
// This is the layout the server writes, so a message the server sends always has a separator right
// before MSG_END. A receiver cuts the stream only at MSG_END; it then splits the cut message (the
// "body", without its MSG_END) at every FIELD_SEP. Neither byte can occur inside a field. The
// server also accepts a body without the separator before MSG_END (see FrameRaw).
//
// Everything here is a plain function or value type over bytes: no I/O, no global state, safe to
// use from any thread on distinct objects.
namespace parlowen {

inline constexpr char FIELD_SEP = '\0';
inline constexpr char MSG_END = '\xED';

}  // namespace parlowen

namespace parlowen::wire {

// Each field followed by FIELD_SEP, then MSG_END: the server's own layout.
// Frame({"saymsg", "hi"}) == "saymsg\0hi\0\xED". Frame({}) == "\xED".
std::string Frame(std::initializer_list<std::string_view> fields);
std::string Frame(const std::vector<std::string>& fields);

// The fields joined with FIELD_SEP, no separator after the last one, then MSG_END.
// FrameRaw({"saymsg", "hi"}) == "saymsg\0hi\xED". FrameRaw({}) == "\xED".
std::string FrameRaw(std::initializer_list<std::string_view> fields);
std::string FrameRaw(const std::vector<std::string>& fields);

// A body cut into its fields at every FIELD_SEP, as views into the body, which must outlive them.
// Always at least one field: "" gives {""}; two separators in a row give an empty field; a
// trailing separator gives an empty last field. A field that the body does not have reads as an
// empty text, so a handler reads fields by position without checks.
class Fields {
 public:
  explicit Fields(std::string_view body);

  std::string_view operator[](std::size_t i) const { return i < fields_.size() ? fields_[i] : ""; }
  std::size_t size() const { return fields_.size(); }

 private:
  std::vector<std::string_view> fields_;
};

// The fields of Fields(body) as owned texts: SplitFields("A\0b\0") == {"A", "b", ""}.
std::vector<std::string> SplitFields(std::string_view body);

// A decoded message: `word` is field 0, `fields` are fields 1.. with the one empty field that a
// trailing separator produces removed. `trailing_separator` tells whether the body ended with
// FIELD_SEP (true for every well-formed server message).
struct Message {
  std::string word;
  std::vector<std::string> fields;
  bool trailing_separator = false;

  // Field i of `fields` (0 is the first field after the word), or "" when there is none.
  std::string_view Field(std::size_t i) const;

  bool operator==(const Message&) const = default;
};

// Decode("PLAINMSG\0Incorrect password.\0" "2\0") ==
//   {"PLAINMSG", {"Incorrect password.", "2"}, true}.
// Decode("X\0\0") == {"X", {""}, true}; Decode("X") == {"X", {}, false}; Decode("") == {"", {}}.
Message Decode(std::string_view body);

// The cut of a stream into bodies, which the server's receive side and Decoder share: the body
// that starts at `offset` of `bytes` is everything up to the next MSG_END, without it. NextBody
// gives it as a view into `bytes` and moves `offset` past that MSG_END; nullopt, `offset`
// unchanged, when no MSG_END follows (the bytes from `offset` are an unfinished body).
inline std::optional<std::string_view> NextBody(std::string_view bytes, std::size_t& offset) {
  const std::size_t end = bytes.find(MSG_END, offset);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view body = bytes.substr(offset, end - offset);
  offset = end + 1;
  return body;
}

// Whether a complete body starts at `offset` of `bytes`, that is NextBody would give one.
inline bool HoldsBody(std::string_view bytes, std::size_t offset) {
  return bytes.find(MSG_END, offset) != std::string_view::npos;
}

// Cuts a byte stream that arrives in pieces of any size into bodies at MSG_END.
//
//   Decoder d;
//   d.Feed(bytes);
//   while (auto body = d.Next()) { ... }
//
// Next() yields every body in stream order, the empty one of two MSG_END in a row included (the
// server ignores empty messages; a client that sees one may want to know). Bytes after the last
// MSG_END wait in Pending() for the next Feed. The decoder holds no size limit of its own.
class Decoder {
 public:
  void Feed(std::string_view bytes);

  // The next complete body without its MSG_END, or nullopt when no MSG_END is buffered.
  std::optional<std::string> Next();

  // The bytes received and not yet yielded by Next(), complete bodies included.
  std::string_view Pending() const { return std::string_view(buffer_).substr(consumed_); }

  // Removes and returns up to `count` bytes from the front of Pending(), as raw bytes (for
  // unframed text that sits in front of a frame).
  std::string TakeRaw(std::size_t count);

 private:
  void Compact();

  std::string buffer_;
  std::size_t consumed_ = 0;
};

}  // namespace parlowen::wire
