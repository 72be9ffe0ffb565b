/*
 * Cuts an address down to the prefix that bans match on, and words one ban for listings.
 */
#include "store/ban_store.h"

namespace parlowen {

std::string BanAddressPart(std::string_view address) {
  std::size_t dot = address.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(address.substr(0, dot + 1));
}

std::string BanListingLine(std::size_t number, const BanEntry& entry) {
  return std::to_string(number) + ": Banned IP " + entry.AddressPart + " by " + entry.BannedBy;
}

}  // namespace parlowen
