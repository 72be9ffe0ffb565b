#pragma once

#include <string_view>

// Replies that the delete and the login requests share; each sends them with its own number.
namespace parlowen {

inline constexpr std::string_view kNoSuchAccount = "That account name does not exist.";
inline constexpr std::string_view kWrongPassword = "Incorrect password.";

}  // namespace parlowen
