// The four authenticity values a login carries, read from the server's auth.ini: section AUTH,
// keys Code1, Code2 and Code3 (129 lower-case letters each) and Number (129 digits). The file is
// an INI text: "[AUTH]" opens the section, "Key=Value" lines follow; section and key names are
// matched without regard to letter case, spaces and tabs around keys and values are not part of
// them, the first matching section and key win, and lines may end in CR LF or LF.
//
// The values are secrets of the server's operator: nothing here prints them, and an error names
// the key, never its value. Plain functions, no global state.
#ifndef PARLOWEN_CLIENT_LOGIN_CODES_H_
#define PARLOWEN_CLIENT_LOGIN_CODES_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace parlowen::client {

inline constexpr std::size_t kLoginCodeLength = 129;

struct LoginCodes {
  std::string code1, code2, code3, number;
};

// Reads the values from the text of an auth.ini; nullopt, with the reason in *error, when a key is
// missing or malformed.
std::optional<LoginCodes> ParseLoginCodes(std::string_view content, std::string* error);

// ParseLoginCodes of the file; also nullopt when it cannot be read or is larger than 1 MiB.
std::optional<LoginCodes> ReadLoginCodes(const std::filesystem::path& file, std::string* error);

}  // namespace parlowen::client

#endif  // PARLOWEN_CLIENT_LOGIN_CODES_H_
