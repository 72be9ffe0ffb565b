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
#include "session/lobby_bus.h"
#include "session/logging.h"
#include "session/outgoing.h"
#include "session/server_state.h"
#include "session/slots.h"
#include "wire/notices.h"

namespace parlowen {
namespace {

// True when the text is printable; otherwise the sender is kicked with `reason` and the message
// must be dropped.
bool PassesScreening(const PlayViews& views, int slot, std::string_view text,
                     std::string_view reason) {
  if (IsPrintableText(text)) return true;
  KickSlot(views.out, slot, reason, KickReason::kTextModification);
  return false;
}

bool IsAdministrator(const PlayViews& views, int slot) {
  return wire::IsAdministrator(views.roster.state().SlotAccess(slot));
}

bool IsMuted(const PlayViews& views, int slot) {
  const PlayerSlot* record = views.roster.state().Slot(slot);
  return record != nullptr && record->Muted;
}

// Room talk and emotes are relayed to nobody: an ordinary player hears that the channel is off,
// an administrator hears nothing.
void HandleDisabledChannel(const PlayViews& views, int slot, std::string_view text,
                           std::string_view reason, std::string_view disabled_notice) {
  if (!PassesScreening(views, slot, text, reason)) return;
  if (!IsAdministrator(views, slot))
    SendPlayerNotice(views.out, slot, disabled_notice, kNoticeChannelOff);
}

}  // namespace

void HandleSayMsg(const PlayViews& views, int slot, const Fields& fields) {
  HandleDisabledChannel(views, slot, fields[wire::text_field::kText], "Say Text Modification",
                        "Room messages have been disabled by the server!");
}

void HandleEmoteMsg(const PlayViews& views, int slot, const Fields& fields) {
  HandleDisabledChannel(views, slot, fields[wire::text_field::kText], "Emote Text Modification",
                        "Emote messages have been disabled by the server!");
}

void HandleBroadcastMsg(const PlayViews& views, int slot, const Fields& fields) {
  const std::string_view text = fields[wire::text_field::kText];
  if (!PassesScreening(views, slot, text, "Broadcast Text Modification")) return;
  if (!IsAdministrator(views, slot)) {
    SendPlayerNotice(views.out, slot, "Broadcast messages have been disabled by the server!",
                     kNoticeChannelOff);
    return;
  }
  if (IsMuted(views, slot)) return;
  const std::string line = views.roster.state().SlotName(slot) + ": " + std::string(text);
  AppendLog(views.journal, line, kPlayerLog);
  SendGlobalNotice(views.out, line, kNoticeGeneral);
  views.journal.panes().AppendChatLine(Pane::Main, line);
  views.journal.panes().AppendChatLine(Pane::Broadcast, line);
}

void HandleGlobalMsg(const PlayViews& views, int slot, const Fields& fields) {
  const std::string_view text = fields[wire::text_field::kText];
  if (!PassesScreening(views, slot, text, "Global Text Modification")) return;
  if (!IsAdministrator(views, slot)) {
    SendPlayerNotice(views.out, slot, "Global messages have been disabled by the server!",
                     kNoticeChannelOff);
    return;
  }
  if (IsMuted(views, slot)) return;
  const std::string said = views.roster.state().SlotName(slot) + ": " + std::string(text);
  const std::string line = "(global) " + said;
  AppendLog(views.journal, line, kAdminLog);
  SendGlobalNotice(views.out, line, kNoticeGlobalChat);
  views.journal.panes().AppendChatLine(Pane::Main, line);
  views.journal.panes().AppendChatLine(Pane::Global, said);
}

void HandleAdminMsg(const PlayViews& views, int slot, const Fields& fields) {
  const std::string_view text = fields[wire::text_field::kText];
  if (!PassesScreening(views, slot, text, "Admin Text Modification")) return;
  const std::string name = views.roster.state().SlotName(slot);
  if (IsAdministrator(views, slot)) {
    const std::string line = "(admin " + name + ") " + std::string(text);
    AppendLog(views.journal, line, kAdminLog);
    SendAdminNotice(views.out, line, kNoticeAdminChannel);
  }
  // The operator sees the administrators' channel whoever wrote to it.
  views.journal.panes().AppendChatLine(Pane::Admin, name + ": " + std::string(text));
}

void HandlePlayerMsg(const PlayViews& views, int slot, const Fields& fields) {
  const std::string_view text = fields[wire::target_field::kText];
  if (!PassesScreening(views, slot, text, "Player Msg Text Modification")) return;
  // This lobby's players first; then, on a bus, the other lobbies' (session/lobby_bus.h), whose
  // lobby tells its player.
  const int target = FindPlayingByPrefix(views.roster, fields[wire::target_field::kName]);
  if (target == slot) return;
  const std::string sender_name = views.roster.state().SlotName(slot);
  const std::optional<std::string> target_name =
      target >= 1 ? views.roster.state().SlotName(target)
                  : TellOtherLobby(views.out, sender_name, fields[wire::target_field::kName], text);
  if (!target_name) {
    SendPlayerNotice(views.out, slot, "Player is not online.", kNoticeGeneral);
    return;
  }
  const std::string quoted = ", '" + std::string(text) + "'";
  AppendLog(views.journal, sender_name + " tells " + *target_name + quoted, kPlayerLog);
  if (target >= 1) {
    SendPlayerNotice(views.out, target, sender_name + " tells you" + quoted, kNoticeGeneral);
  }
  SendPlayerNotice(views.out, slot, "You tell " + *target_name + quoted, kNoticeGeneral);
}

}  // namespace parlowen
