#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Text helpers for the 8-bit texts of the protocol and the data files. Every character is one byte;
// letter case is ASCII only.
namespace parlowen {

// Removes leading and trailing spaces (only the space character, as names and values are compared).
std::string_view TrimView(std::string_view text);
std::string Trim(std::string_view text);

std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);

// The text cut to `width` characters or padded with spaces on the right to exactly `width`.
std::string PadOrCut(std::string_view text, std::size_t width);

// The number at the start of the text as a double: leading spaces skipped, an optional sign,
// digits with an optional decimal fraction; a text that does not start with a number reads as 0.
double ReadLeadingNumber(std::string_view text);

// A whole decimal number: optional spaces around, an optional sign, at least one digit, nothing
// else. Empty when the text is not such a number or does not fit in 64 bits.
std::optional<std::int64_t> ParseWholeNumber(std::string_view text);

// ParseWholeNumber limited to [lo, hi]; empty outside that range.
std::optional<std::int64_t> ParseWholeNumberIn(std::string_view text, std::int64_t lo,
                                               std::int64_t hi);

// Account names: letters A-Z and a-z, digits, space and underscore; the empty name passes.
bool IsValidAccountName(std::string_view name);

// Every character has a code from 32 to 126; the empty text passes.
bool IsPrintableText(std::string_view text);

// Replaces CR and LF by spaces, so that the text can never stand on more than one line of a file.
std::string OneLine(std::string_view text);

// The text for an operator's terminal: every control byte (C0 but LF, DEL, and the 8-bit C1 range,
// which terminals take as commands) written as "\xHH", so that no player's text can retitle,
// clear or otherwise drive the terminal; LF and every other byte stay as they are.
std::string EscapeControlBytes(std::string_view text);
// The same, appended to `out`.
void AppendControlBytesEscaped(std::string& out, std::string_view text);

}  // namespace parlowen
