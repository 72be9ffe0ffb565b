#pragma once

#include <string>
#include <string_view>

// Password values as account files store them. The comparison form of a password is its text
// trimmed of spaces and in upper case. The hashed form is
//   $pbkdf2-sha256$i=ITERATIONS$SALT$HASH
// made from the comparison form with PBKDF2-HMAC-SHA256; new values get a 16-byte random salt and
// a 32-byte hash, both in standard base64 without padding. A stored value that starts with
// "$pbkdf2-sha256$" is hashed; any other stored value is a plain password. Thread-safe: these run
// on the hash workers.
namespace parlowen {

inline constexpr int kDefaultPbkdf2Iterations = 600000;

std::string PasswordComparisonForm(std::string_view password);
bool IsHashedPassword(std::string_view stored);
// A new hashed form of the password's comparison form, with a fresh random salt; `iterations` is
// kept within 1..10,000,000. Empty when the system's random source fails.
std::string HashPassword(std::string_view password, int iterations);
// Matches a given password against a stored value of either form, comparing in constant time.
// Hashed values are verified with their own iteration count, salt and hash length; one that is
// malformed, or asks for fewer than 1 or more than 10,000,000 iterations, matches nothing.
bool VerifyPassword(std::string_view given, std::string_view stored);

}  // namespace parlowen
