#pragma once

#include <string>
#include <string_view>

// Password values as account files store them. The comparison form of a password is its text
// trimmed of spaces and in upper case. The hashed form is
//   $pbkdf2-sha256$i=ITERATIONS$SALT$HASH   (SALT 16 bytes, HASH 32 bytes, both base64)
// made from the comparison form; any other stored value is a plain password. Thread-safe: these
// run on the hash workers.
namespace parlowen {

inline constexpr int kDefaultPbkdf2Iterations = 600000;

std::string PasswordComparisonForm(std::string_view password);
bool IsHashedPassword(std::string_view stored);
// A new hashed form of the password's comparison form, with a fresh random salt.
std::string HashPassword(std::string_view password, int iterations);
// Matches a given password against a stored value of either form; hashed values are verified with
// their own parameters and compared in constant time.
bool VerifyPassword(std::string_view given, std::string_view stored);

}  // namespace parlowen
