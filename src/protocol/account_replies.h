#pragma once

#include <string_view>

// Replies that the delete and the login requests share; each sends them with its own number.
namespace parlowen {

inline constexpr std::string_view kNoSuchAccount = "That account name does not exist.";
inline constexpr std::string_view kWrongPassword = "Incorrect password.";
// The account file exists but could not be read (no descriptor left, an I/O or permission error,
// a file over its size bound): never taken as an account without a password.
inline constexpr std::string_view kUnreadableAccount =
    "Sorry, the server could not read that account, please try again later.";

}  // namespace parlowen
