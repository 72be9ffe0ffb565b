// The six chat words: room talk and emotes (refused or dropped), broadcasts, global messages, the
// administrators' channel and private messages. Every text is screened first; a text holding a
// character outside 32..126 gets its sender kicked and nothing of it goes anywhere.

#include <string>
#include <string_view>

#include "core/chat_panes.h"
#include "core/data_folder.h"
#include "core/server.h"
#include "core/text.h"
#include "net/outgoing.h"
#include "net/slots.h"
#include "protocol/handlers.h"
#include "store/event_log.h"

namespace parlowen {
namespace {

// True when the text is printable; otherwise the sender is kicked with `reason` and the message
// must be dropped.
bool PassesScreening(Server& server, int slot, std::string_view text, std::string_view reason) {
  if (IsPrintableText(text)) return true;
  KickSlot(server, slot, reason);
  return false;
}

bool IsAdministrator(Server& server, int slot) {
  return server.state().SlotAccess(slot) >= 1;
}

bool IsMuted(Server& server, int slot) {
  const PlayerSlot* record = server.state().Slot(slot);
  return record != nullptr && record->Muted != kFalse;
}

// Room talk and emotes are relayed to nobody: an ordinary player hears that the channel is off,
// an administrator hears nothing.
void HandleDisabledChannel(Server& server, int slot, std::string_view text, std::string_view reason,
                           std::string_view disabled_notice) {
  if (!PassesScreening(server, slot, text, reason)) return;
  if (!IsAdministrator(server, slot)) SendPlayerNotice(server, slot, disabled_notice, 12);
}

}  // namespace

void HandleSayMsg(Server& server, int slot, const Fields& fields) {
  HandleDisabledChannel(server, slot, fields[1], "Say Text Modification",
                        "Room messages have been disabled by the server!");
}

void HandleEmoteMsg(Server& server, int slot, const Fields& fields) {
  HandleDisabledChannel(server, slot, fields[1], "Emote Text Modification",
                        "Emote messages have been disabled by the server!");
}

void HandleBroadcastMsg(Server& server, int slot, const Fields& fields) {
  const std::string_view text = fields[1];
  if (!PassesScreening(server, slot, text, "Broadcast Text Modification")) return;
  if (!IsAdministrator(server, slot)) {
    SendPlayerNotice(server, slot, "Broadcast messages have been disabled by the server!", 12);
    return;
  }
  if (IsMuted(server, slot)) return;
  const std::string line = server.state().SlotName(slot) + ": " + std::string(text);
  AppendLog(server, line, kPlayerLog);
  SendGlobalNotice(server, line, 15);
  server.panes().AppendChatLine(Pane::Main, line);
  server.panes().AppendChatLine(Pane::Broadcast, line);
}

void HandleGlobalMsg(Server& server, int slot, const Fields& fields) {
  const std::string_view text = fields[1];
  if (!PassesScreening(server, slot, text, "Global Text Modification")) return;
  if (!IsAdministrator(server, slot)) {
    SendPlayerNotice(server, slot, "Global messages have been disabled by the server!", 12);
    return;
  }
  if (IsMuted(server, slot)) return;
  const std::string said = server.state().SlotName(slot) + ": " + std::string(text);
  const std::string line = "(global) " + said;
  AppendLog(server, line, kAdminLog);
  SendGlobalNotice(server, line, 2);
  server.panes().AppendChatLine(Pane::Main, line);
  server.panes().AppendChatLine(Pane::Global, said);
}

void HandleAdminMsg(Server& server, int slot, const Fields& fields) {
  const std::string_view text = fields[1];
  if (!PassesScreening(server, slot, text, "Admin Text Modification")) return;
  const std::string name = server.state().SlotName(slot);
  if (IsAdministrator(server, slot)) {
    const std::string line = "(admin " + name + ") " + std::string(text);
    AppendLog(server, line, kAdminLog);
    SendAdminNotice(server, line, 11);
  }
  // The operator sees the administrators' channel whoever wrote to it.
  server.panes().AppendChatLine(Pane::Admin, name + ": " + std::string(text));
}

void HandlePlayerMsg(Server& server, int slot, const Fields& fields) {
  const std::string_view text = fields[2];
  if (!PassesScreening(server, slot, text, "Player Msg Text Modification")) return;
  const int target = FindPlayingByPrefix(server, fields[1]);
  if (target == slot) return;
  if (target < 1) {
    SendPlayerNotice(server, slot, "Player is not online.", 15);
    return;
  }
  const std::string sender_name = server.state().SlotName(slot);
  const std::string target_name = server.state().SlotName(target);
  const std::string quoted = ", '" + std::string(text) + "'";
  AppendLog(server, sender_name + " tells " + target_name + quoted, kPlayerLog);
  SendPlayerNotice(server, target, sender_name + " tells you" + quoted, 15);
  SendPlayerNotice(server, slot, "You tell " + target_name + quoted, 15);
}

}  // namespace parlowen
