#pragma once

#include <cstddef>
#include <cstdint>

// Conventions every layer shares: the two bytes that frame a message on the wire and the widths of
// the fixed-width names.
namespace parlowen {

inline constexpr char FIELD_SEP = '\0';
inline constexpr char MSG_END = '\xED';

inline constexpr std::size_t kNameWidth = 20;
inline constexpr std::size_t kRoomNameWidth = 40;

}  // namespace parlowen
