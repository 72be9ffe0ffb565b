#pragma once

#include <cstddef>
#include <cstdint>

// Conventions every layer shares: the widths of the fixed-width names. The bytes that frame a
// message are the wire library's (wire/frame.h).
namespace parlowen {

inline constexpr std::size_t kNameWidth = 20;
inline constexpr std::size_t kRoomNameWidth = 40;

}  // namespace parlowen
