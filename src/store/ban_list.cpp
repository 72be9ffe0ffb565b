#include "store/ban_list.h"

#include "core/server.h"

namespace parlowen {

std::string BanAddressPart(std::string_view address) {
  std::size_t dot = address.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(address.substr(0, dot + 1));
}

class BanList::Cache {};

BanList::BanList(const DataFolder& folder) : folder_(folder) {}
BanList::~BanList() = default;

bool BanList::AddressBanned(std::string_view) {
  return false;
}
Status BanList::Append(const BanEntry&) {
  return Status::Ok();
}
std::vector<BanEntry> BanList::Entries() {
  return {};
}
Status BanList::Destroy() {
  return Status::Ok();
}

bool AddressBanned(Server& server, std::string_view address) {
  return server.bans().AddressBanned(address);
}
void BanByPlayer(Server&, int, int) {}
void BanByServer(Server&, int, std::string_view) {}

}  // namespace parlowen
