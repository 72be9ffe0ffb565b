#include "net/slots.h"

#include "core/server.h"

namespace parlowen {

bool SlotConnected(Server&, int) {
  return false;
}
bool SlotPlaying(Server&, int) {
  return false;
}
bool SlotHasName(Server&, int) {
  return false;
}
bool NameLoggedIn(Server&, std::string_view) {
  return false;
}
int FindPlayingByPrefix(Server&, std::string_view) {
  return 0;
}
int CountPlaying(Server&) {
  return 0;
}
std::string SlotAddress(Server&, int) {
  return {};
}
int NextFreeSlot(Server&) {
  return 0;
}
void CloseSlot(Server&, int) {}
SlotTicket TicketFor(Server&, int slot) {
  return SlotTicket{slot, 0};
}
bool TicketValid(Server&, const SlotTicket&) {
  return false;
}
void HoldSlot(Server&, int) {}
void ReleaseSlot(Server&, const SlotTicket&) {}

}  // namespace parlowen
