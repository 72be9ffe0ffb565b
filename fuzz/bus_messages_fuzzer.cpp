// The bus's messages as another lobby (or anybody on the bus) may send them: decoding never
// fails on any bytes, what it takes is what a lobby could have sent (its texts cannot forge a
// message for the players), and what it takes survives its own encoding unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "bus/bus_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlowen;
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  const std::optional<BusMessage> message = DecodeBusMessage(payload);
  if (!message) return 0;
  if (!IsValidLobbyName(message->origin)) std::abort();
  if (const auto* line = std::get_if<RelayedLine>(&message->body)) {
    if (!IsBusText(line->text)) std::abort();
  }
  if (const auto* pm = std::get_if<PrivateLine>(&message->body)) {
    if (!IsBusText(pm->text) || pm->target.empty() || pm->sender.empty()) std::abort();
  }
  if (const auto* news = std::get_if<RosterNews>(&message->body)) {
    if (news->added.size() + news->removed.size() > kMaxRosterEntries) std::abort();
    for (const RosterEntry& e : news->added) {
      if (e.slot < 1 || e.slot > kMaxBusSlot || e.name.empty()) std::abort();
    }
  }
  const std::string again = EncodeBusMessage(*message);
  const std::optional<BusMessage> back = DecodeBusMessage(again);
  if (!back || EncodeBusMessage(*back) != again) std::abort();
  return 0;
}
