#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/constants.h"

namespace parlowen {

// The largest account file the server reads or writes. Every read refuses a larger file as a file
// it cannot read, and no write makes one, so that no player can grow his own file without bound
// (a friend list of kMaxFriends names of account-name length stays far below it).
inline constexpr std::size_t kMaxAccountFileBytes = std::size_t{1} << 20;

// The keys of an account file's "Account" section as a playing slot carries them: loaded at login,
// written back when the connection ends. Name is always exactly kNameWidth characters.
struct AccountFields {
  std::string Name = std::string(kNameWidth, ' ');
  std::string Password;
  std::string Location;
  std::string Website;
  std::string Email;
  std::string Message;
  std::string Guild;
  std::uint8_t GuildAccess = 0;
  std::uint8_t Access = 0;
  std::int16_t Points = 0;

  void SetName(std::string_view name) { Name = PadName(name); }
  // The name cut or padded with spaces to kNameWidth characters.
  static std::string PadName(std::string_view name);
};

// A whole decimal number in [lo, hi] as a load reads it; 0 for anything else (a missing key, a
// fraction, a word, a number out of the field's range).
std::int64_t StoredNumber(std::string_view text, std::int64_t lo, std::int64_t hi);

}  // namespace parlowen
