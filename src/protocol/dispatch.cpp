#include "protocol/dispatch.h"

#include <array>

#include "core/text.h"
#include "protocol/fields.h"
#include "protocol/handlers.h"
#include "session/lobby.h"
#include "session/outgoing.h"
#include "session/slots.h"

namespace parlowen {
namespace {

// Every client message word, with its handler and what the dispatcher checks before it runs:
// whether the slot must be playing (a slot that is not playing reaches only the first three words,
// a playing slot only the twenty after them, compared in this order) and the access level the
// sender needs (a sender below it is not answered but kicked with the reason "Admin Cloning").
// The handler is one of a play family or of a request family (handlers.h), by the views it takes.
struct Word {
  constexpr Word(std::string_view w, PlayHandler h, bool playing, int access = 0)
      : word(w), play(h), needs_playing(playing), needs_access(access) {}
  constexpr Word(std::string_view w, RequestHandler h, bool playing, int access = 0)
      : word(w), request(h), needs_playing(playing), needs_access(access) {}
  std::string_view word;
  PlayHandler play = nullptr;
  RequestHandler request = nullptr;
  bool needs_playing;
  int needs_access = 0;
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
    Word{"kickplayer", HandleKickPlayer, true, 1},
    Word{"banlist", HandleBanList, true, 3},
    Word{"bandestroy", HandleBanDestroy, true, 4},
    Word{"banplayer", HandleBanPlayer, true, 2},
};

const Word* FindWord(std::string_view word, bool playing) {
  for (const Word& entry : kWords) {
    if (entry.needs_playing == playing && entry.word == word) return &entry;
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
  const bool playing = SlotPlaying(lobby, slot);
  const Word* entry = FindWord(word, playing);
  if (entry == nullptr) {
    // Unknown words from a slot that has not logged in are ignored without a reply; a player in
    // play who sends one is kicked.
    if (playing) KickSlot(lobby, slot, "", KickReason::kUnknownWord);
    return;
  }
  if (lobby.state().SlotAccess(slot) < entry->needs_access) {
    KickSlot(lobby, slot, "Admin Cloning", KickReason::kAdminCloning);
    return;
  }
  if (entry->play != nullptr) {
    entry->play(PlayViews{lobby, lobby, lobby}, slot, fields);
  } else {
    entry->request(RequestViews{{lobby, lobby, lobby}, lobby}, slot, fields);
  }
}

}  // namespace parlowen
