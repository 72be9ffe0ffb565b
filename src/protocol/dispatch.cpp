#include "protocol/dispatch.h"

#include <array>

#include "session/lobby.h"
#include "core/text.h"
#include "session/outgoing.h"
#include "session/slots.h"
#include "protocol/fields.h"
#include "protocol/handlers.h"

namespace parlowen {
namespace {

// Every client message word, with its handler and whether the slot must be playing to use it.
// A slot that is not playing reaches only the first three; a playing slot only the twenty after
// them, compared in this order.
struct Word {
  std::string_view word;
  Handler handler;
  bool needs_playing;
};

constexpr std::array kWords = {
    Word{"newfaccountied", HandleCreateAccount, false},
    Word{"delimaccounted", HandleDeleteAccount, false},
    Word{"logination", HandleLogin, false},

    Word{"guildchangeaccess", HandleGuildChangeAccess, true},
    Word{"guilddisown", HandleGuildDisown, true},
    Word{"guildleave", HandleGuildLeave, true},
    Word{"makeguild", HandleMakeGuild, true},
    Word{"guildmember", HandleGuildMember, true},
    Word{"guildtrainee", HandleGuildTrainee, true},
    Word{"saymsg", HandleSayMsg, true},
    Word{"emotemsg", HandleEmoteMsg, true},
    Word{"broadcastmsg", HandleBroadcastMsg, true},
    Word{"globalmsg", HandleGlobalMsg, true},
    Word{"adminmsg", HandleAdminMsg, true},
    Word{"playermsg", HandlePlayerMsg, true},
    Word{"requestnewroom", HandleRequestNewRoom, true},
    Word{"gameslist", HandleGamesList, true},
    Word{"friendsrcool", HandleFriendsRcool, true},
    Word{"playerstatspacket", HandlePlayerStatsPacket, true},
    Word{"kickplayer", HandleKickPlayer, true},
    Word{"banlist", HandleBanList, true},
    Word{"bandestroy", HandleBanDestroy, true},
    Word{"banplayer", HandleBanPlayer, true},
};

Handler FindHandler(std::string_view word, bool playing) {
  for (const Word& entry : kWords) {
    if (entry.needs_playing == playing && entry.word == word) return entry.handler;
  }
  return nullptr;
}

}  // namespace

void HandleMessage(Lobby& lobby, int slot, std::string_view message) {
  lobby.AssertOnServerThread();
  // What is still cut from the input of a connection that has just ended (kicked or closed by an
  // earlier message of the same delivery) is dropped: nobody is there to answer.
  if (!SlotConnected(lobby, slot)) return;
  const Fields fields(message);
  const std::string word = ToLower(fields[0]);
  if (!SlotPlaying(lobby, slot)) {
    // Unknown words from a slot that has not logged in are ignored without a reply.
    if (Handler handler = FindHandler(word, false)) handler(lobby, slot, fields);
    return;
  }
  if (Handler handler = FindHandler(word, true)) {
    handler(lobby, slot, fields);
  } else {
    KickSlot(lobby, slot, "");
  }
}

}  // namespace parlowen
