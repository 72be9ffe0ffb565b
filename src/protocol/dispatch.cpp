#include "protocol/dispatch.h"

#include <array>

#include "core/text.h"
#include "protocol/handlers.h"
#include "session/lobby.h"
#include "session/outgoing.h"
#include "session/slots.h"
#include "wire/frame.h"

namespace parlowen {
namespace {

// Every client message word with its handler. What the dispatcher checks before the handler
// runs comes from the word's layout: whether the slot must be playing (a slot that is not playing
// reaches only the words taken before a login, a playing slot only those taken in play, compared
// in this order) and the access level the sender needs (a sender below it is not answered but
// kicked with the reason "Admin Cloning"). The handler is of a play family or of a request
// family (handlers.h), by the views it takes.
struct Word {
  constexpr Word(const wire::Layout& l, PlayHandler h) : layout(l), play(h) {}
  constexpr Word(const wire::Layout& l, RequestHandler h) : layout(l), request(h) {}
  const wire::Layout& layout;
  PlayHandler play = nullptr;
  RequestHandler request = nullptr;
};

constexpr std::array kWords = {
    Word{wire::kCreateAccount, HandleCreateAccount},
    Word{wire::kDeleteAccount, HandleDeleteAccount},
    Word{wire::kLogin, HandleLogin},

    Word{wire::kGuildChangeAccess, HandleGuildChangeAccess},
    Word{wire::kGuildDisown, HandleGuildDisown},
    Word{wire::kGuildLeave, HandleGuildLeave},
    Word{wire::kMakeGuild, HandleMakeGuild},
    Word{wire::kGuildMember, HandleGuildMember},
    Word{wire::kGuildTrainee, HandleGuildTrainee},
    Word{wire::kSayMsg, HandleSayMsg},
    Word{wire::kEmoteMsg, HandleEmoteMsg},
    Word{wire::kBroadcastMsg, HandleBroadcastMsg},
    Word{wire::kGlobalMsg, HandleGlobalMsg},
    Word{wire::kAdminMsg, HandleAdminMsg},
    Word{wire::kPlayerMsg, HandlePlayerMsg},
    Word{wire::kRequestNewRoom, HandleRequestNewRoom},
    Word{wire::kGamesList, HandleGamesList},
    Word{wire::kFriendsRcool, HandleFriendsRcool},
    Word{wire::kPlayerStatsPacket, HandlePlayerStatsPacket},
    Word{wire::kKickPlayer, HandleKickPlayer},
    Word{wire::kBanList, HandleBanList},
    Word{wire::kBanDestroy, HandleBanDestroy},
    Word{wire::kBanPlayer, HandleBanPlayer},
};

// Every word the client may send has its handler, once, and no other word has one.
static_assert(wire::KeysEveryWordOnce(kWords, wire::Direction::kToServer));

const Word* FindWord(std::string_view word, bool playing) {
  const wire::LoginState when =
      playing ? wire::LoginState::kInPlay : wire::LoginState::kBeforeLogin;
  for (const Word& entry : kWords) {
    if (entry.layout.when == when && entry.layout.word == word) return &entry;
  }
  return nullptr;
}

}  // namespace

void HandleMessage(Lobby& lobby, int slot, std::string_view message) {
  lobby.AssertOnServerThread();
  // What is still cut from the input of a connection that has just ended (kicked or closed by an
  // earlier message of the same delivery) is dropped: nobody is there to answer.
  if (!SlotConnected(lobby, slot)) return;
  const wire::Fields fields(message);
  const std::string word = ToLower(fields[wire::kWordField]);
  const bool playing = SlotPlaying(lobby, slot);
  const Word* entry = FindWord(word, playing);
  if (entry == nullptr) {
    // Unknown words from a slot that has not logged in are ignored without a reply; a player in
    // play who sends one is kicked.
    if (playing) KickSlot(lobby, slot, "", KickReason::kUnknownWord);
    return;
  }
  if (lobby.state().SlotAccess(slot) < entry->layout.needs_access) {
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
