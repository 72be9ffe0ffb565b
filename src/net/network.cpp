#include "net/network.h"

#include "core/server.h"

namespace parlowen {

class Network::Impl {
 public:
  explicit Impl(Server& server) : server_(server) {}
  Server& server_;
};

Network::Network(Server& server) : impl_(std::make_unique<Impl>(server)) {}
Network::~Network() = default;

void Network::CreateElements(int) {}
Status Network::Listen(const std::string&, std::uint16_t) {
  return Status::Ok();
}
std::uint16_t Network::LocalPort() const {
  return 0;
}
bool Network::Listening() const {
  return false;
}
int Network::State(int) const {
  return 0;
}
std::string Network::RemoteHostIP(int) const {
  return {};
}
std::uint64_t Network::Generation(int) const {
  return 0;
}
void Network::Send(int, const Bytes&) {}
void Network::CloseElement(int, bool) {}
void Network::CloseListener() {}
void Network::Hold(int) {}
void Network::Release(int, std::uint64_t) {}

}  // namespace parlowen
