/*
 * Trims, compares, pads, parses and escapes byte strings for the rest of the program, with no
 * state kept between calls. Letters and digits are recognised by their ASCII ranges, so a byte
 * from 0x80 up never changes case. Of the two number readers, ReadLeadingNumber tolerates text
 * after the number and answers 0 when there is none, while ParseWholeNumber wants the whole text
 * to be the number and otherwise answers no value.
 */
#include "core/text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace parlowen {

std::string_view TrimView(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && text[begin] == ' ') ++begin;
  while (end > begin && text[end - 1] == ' ') --end;
  return text.substr(begin, end - begin);
}

std::string Trim(std::string_view text) {
  return std::string(TrimView(text));
}

namespace {
char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
}  // namespace

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

std::string ToUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // Equal lengths are also what makes indexing b by a's positions valid below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

std::string PadOrCut(std::string_view text, std::size_t width) {
  std::string out(text.substr(0, width));
  out.resize(width, ' ');
  return out;
}

double ReadLeadingNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::size_t start = i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  // Digits on both sides of the point are counted together: ".5" reads as 0.5 and "5." as 5, while
  // "-" or "." has none and reads as 0.
  std::size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return 0.0;
  // strtod needs a terminated string, and the copy ends where the scan stopped, so an exponent is
  // not seen: "1e5" reads as 1.
  std::string number(text.substr(start, i - start));
  double value = std::strtod(number.c_str(), nullptr);
  // A run of digits too long for a double becomes infinity and is answered as 0.
  return std::isfinite(value) ? value : 0.0;
}

std::optional<std::int64_t> ParseWholeNumber(std::string_view text) {
  std::string_view t = TrimView(text);
  // from_chars accepts a leading minus but not a plus.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value);
  // Stopping early is a failure too: "12a" parses as 12 but leaves the "a" unread.
  if (error != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> ParseWholeNumberIn(std::string_view text, std::int64_t lo,
                                               std::int64_t hi) {
  auto value = ParseWholeNumber(text);
  if (!value || *value < lo || *value > hi) return std::nullopt;
  return value;
}

bool IsValidAccountName(std::string_view name) {
  for (char c : name) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) || c == ' ' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool IsPrintableText(std::string_view text) {
  for (char c : text) {
    auto code = static_cast<unsigned char>(c);
    if (code < 32 || code > 126) return false;
  }
  return true;
}

std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

void AppendControlBytesEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative and the shift below would index
    // before kHex.
    const auto byte = static_cast<unsigned char>(c);
    // The byte 0x1B comes out as "\x1B" and 0x9B as "\x9B", while 0xE9 passes. A backslash is not
    // escaped, so the result cannot be turned back reliably.
    if (c == '\n' || (byte >= 0x20 && byte < 0x7F) || byte >= 0xA0) {
      out.push_back(c);
    } else {
      out.append("\\x");
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
}

std::string EscapeControlBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendControlBytesEscaped(out, text);
  return out;
}

}  // namespace parlowen
