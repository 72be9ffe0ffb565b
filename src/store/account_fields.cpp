/*
 * Fits names to their fixed width and reads stored numbers within bounds.
 */
#include "store/account_fields.h"

#include "core/text.h"

namespace parlowen {

std::string AccountFields::PadName(std::string_view name) {
  return PadOrCut(name, kNameWidth);
}

// The fallback is 0 even where lo is above 0.
std::int64_t StoredNumber(std::string_view text, std::int64_t lo, std::int64_t hi) {
  return ParseWholeNumberIn(text, lo, hi).value_or(0);
}

}  // namespace parlowen
