#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/constants.h"

namespace parlowen {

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

}  // namespace parlowen
