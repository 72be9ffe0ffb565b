// The six chat words: room talk and emotes (refused or dropped), broadcasts, global messages, the
// administrators' channel and private messages. Every text is screened first; a text holding a
// character outside 32..126 gets its sender kicked and nothing of it goes anywhere.

#include <optional>
#include <string>
#include <string_view>

#include "core/data_folder.h"
#include "core/text.h"
#include "protocol/handlers.h"
#include "session/chat_panes.h"
#include "session/lobby.h"
#include "session/lobby_bus.h"
#include "session/logging.h"
#include "session/outgoing.h"
#include "session/slots.h"
#include "wire/notices.h"

namespace parlowen {
namespace {

// True when the text is printable; otherwise the sender is kicked with `reason` and the message
// must be dropped.
bool PassesScreening(Lobby& lobby, int slot, std::string_view text, std::string_view reason) {
  if (IsPrintableText(text)) return true;
  KickSlot(lobby, slot, reason, KickReason::kTextModification);
  return false;
}

bool IsAdministrator(Lobby& lobby, int slot) {
  return wire::IsAdministrator(lobby.state().SlotAccess(slot));
}

bool IsMuted(Lobby& lobby, int slot) {
  const PlayerSlot* record = lobby.state().Slot(slot);
  return record != nullptr && record->Muted;
}

// Room talk and emotes are relayed to nobody: an ordinary player hears that the channel is off,
// an administrator hears nothing.
void HandleDisabledChannel(Lobby& lobby, int slot, std::string_view text, std::string_view reason,
                           std::string_view disabled_notice) {
  if (!PassesScreening(lobby, slot, text, reason)) return;
  if (!IsAdministrator(lobby, slot))
    SendPlayerNotice(lobby, slot, disabled_notice, kNoticeChannelOff);
}

}  // namespace

void HandleSayMsg(Lobby& lobby, int slot, const Fields& fields) {
  HandleDisabledChannel(lobby, slot, fields[wire::text_field::kText], "Say Text Modification",
                        "Room messages have been disabled by the server!");
}

void HandleEmoteMsg(Lobby& lobby, int slot, const Fields& fields) {
  HandleDisabledChannel(lobby, slot, fields[wire::text_field::kText], "Emote Text Modification",
                        "Emote messages have been disabled by the server!");
}

void HandleBroadcastMsg(Lobby& lobby, int slot, const Fields& fields) {
  const std::string_view text = fields[wire::text_field::kText];
  if (!PassesScreening(lobby, slot, text, "Broadcast Text Modification")) return;
  if (!IsAdministrator(lobby, slot)) {
    SendPlayerNotice(lobby, slot, "Broadcast messages have been disabled by the server!",
                     kNoticeChannelOff);
    return;
  }
  if (IsMuted(lobby, slot)) return;
  const std::string line = lobby.state().SlotName(slot) + ": " + std::string(text);
  AppendLog(lobby, line, kPlayerLog);
  SendGlobalNotice(lobby, line, kNoticeGeneral);
  lobby.panes().AppendChatLine(Pane::Main, line);
  lobby.panes().AppendChatLine(Pane::Broadcast, line);
}

void HandleGlobalMsg(Lobby& lobby, int slot, const Fields& fields) {
  const std::string_view text = fields[wire::text_field::kText];
  if (!PassesScreening(lobby, slot, text, "Global Text Modification")) return;
  if (!IsAdministrator(lobby, slot)) {
    SendPlayerNotice(lobby, slot, "Global messages have been disabled by the server!",
                     kNoticeChannelOff);
    return;
  }
  if (IsMuted(lobby, slot)) return;
  const std::string said = lobby.state().SlotName(slot) + ": " + std::string(text);
  const std::string line = "(global) " + said;
  AppendLog(lobby, line, kAdminLog);
  SendGlobalNotice(lobby, line, kNoticeGlobalChat);
  lobby.panes().AppendChatLine(Pane::Main, line);
  lobby.panes().AppendChatLine(Pane::Global, said);
}

void HandleAdminMsg(Lobby& lobby, int slot, const Fields& fields) {
  const std::string_view text = fields[wire::text_field::kText];
  if (!PassesScreening(lobby, slot, text, "Admin Text Modification")) return;
  const std::string name = lobby.state().SlotName(slot);
  if (IsAdministrator(lobby, slot)) {
    const std::string line = "(admin " + name + ") " + std::string(text);
    AppendLog(lobby, line, kAdminLog);
    SendAdminNotice(lobby, line, kNoticeAdminChannel);
  }
  // The operator sees the administrators' channel whoever wrote to it.
  lobby.panes().AppendChatLine(Pane::Admin, name + ": " + std::string(text));
}

void HandlePlayerMsg(Lobby& lobby, int slot, const Fields& fields) {
  const std::string_view text = fields[wire::target_field::kText];
  if (!PassesScreening(lobby, slot, text, "Player Msg Text Modification")) return;
  // This lobby's players first; then, on a bus, the other lobbies' (session/lobby_bus.h), whose
  // lobby tells its player.
  const int target = FindPlayingByPrefix(lobby, fields[wire::target_field::kName]);
  if (target == slot) return;
  const std::string sender_name = lobby.state().SlotName(slot);
  const std::optional<std::string> target_name =
      target >= 1 ? lobby.state().SlotName(target)
                  : TellOtherLobby(lobby, sender_name, fields[wire::target_field::kName], text);
  if (!target_name) {
    SendPlayerNotice(lobby, slot, "Player is not online.", kNoticeGeneral);
    return;
  }
  const std::string quoted = ", '" + std::string(text) + "'";
  AppendLog(lobby, sender_name + " tells " + *target_name + quoted, kPlayerLog);
  if (target >= 1) {
    SendPlayerNotice(lobby, target, sender_name + " tells you" + quoted, kNoticeGeneral);
  }
  SendPlayerNotice(lobby, slot, "You tell " + *target_name + quoted, kNoticeGeneral);
}

}  // namespace parlowen
