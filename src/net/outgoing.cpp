#include "net/outgoing.h"

#include "core/server.h"

namespace parlowen {

void SendToSlot(Server&, int, std::string_view) {}
void SendToSlot(Server&, int, const Bytes&) {}
void SendToAllPlaying(Server&, std::string_view) {}
void SendToRoom(Server&, int, std::string_view) {}
void SendGlobalNotice(Server&, std::string_view, std::uint8_t) {}
void SendAdminNotice(Server&, std::string_view, std::uint8_t) {}
void SendPlayerNotice(Server&, int, std::string_view, std::uint8_t) {}
void SendAlertAndClose(Server&, int, std::string_view) {}
void SendPlainNotice(Server&, int, std::string_view, std::int32_t) {}
void KickSlot(Server&, int, std::string_view) {}
std::string BuildPlayerData(Server&, int) {
  return {};
}

}  // namespace parlowen
