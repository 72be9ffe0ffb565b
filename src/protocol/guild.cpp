// The six guild words. A guild has no record of its own: it is the guild name its members' slots
// carry, each member with a rank 0..255. Each message changes the name and rank of one slot, the
// target, found by name prefix among the playing slots. A refusal is the handler's only send; a
// success sends nothing. The changes reach the account file when the account is saved (the INI
// writer turns CR or LF in a guild name into spaces, so a name never adds a line to the file).

#include <string>
#include <string_view>

#include "core/text.h"
#include "protocol/handlers.h"
#include "session/lobby.h"
#include "session/outgoing.h"
#include "session/slots.h"
#include "wire/notices.h"

namespace parlowen {
namespace {

constexpr int kTraineeRank = 0;
constexpr int kMemberRank = 1;
constexpr int kFounderRank = 4;

// Guild names are compared trimmed and with their letter case; two players in no guild count as
// being in the same guild.
bool SameGuild(Lobby& lobby, int a, int b) {
  return lobby.state().SlotGuild(a) == lobby.state().SlotGuild(b);
}

void SetGuild(Lobby& lobby, int slot, std::string_view guild, int rank) {
  lobby.state().SetSlotGuild(slot, guild);
  lobby.state().SetSlotGuildRank(slot, rank);
  // Composed after every change and sent to nobody: clients are not told of guild changes.
  BuildPlayerData(lobby, slot);
  ReportPlayerDetails(lobby, slot);
}

// The target of a message naming a player, or 0 after the refusal for nobody online.
int FindTarget(Lobby& lobby, int slot, std::string_view name, std::string_view offline_text) {
  const int target = FindPlayingByPrefix(lobby, name);
  if (target < 1) SendPlayerNotice(lobby, slot, offline_text, kNoticeGeneral);
  return target;
}

}  // namespace

void HandleMakeGuild(Lobby& lobby, int slot, const Fields& fields) {
  const int target =
      FindTarget(lobby, slot, fields[wire::target_field::kName], "Player is offline");
  if (target < 1) return;
  if (!lobby.state().SlotGuild(target).empty()) {
    SendPlayerNotice(lobby, slot, "Player is already in a guild", kNoticeGuild);
    return;
  }
  // Stored as received; see the file comment for what the save makes of CR and LF.
  SetGuild(lobby, target, fields[wire::target_field::kGuild], kFounderRank);
}

void HandleGuildTrainee(Lobby& lobby, int slot, const Fields& fields) {
  const int target =
      FindTarget(lobby, slot, fields[wire::target_field::kName], "Player is offline");
  if (target < 1) return;
  if (!lobby.state().SlotGuild(target).empty()) {
    SendPlayerNotice(lobby, slot, "Player is already in a guild", kNoticeGuild);
    return;
  }
  SetGuild(lobby, target, lobby.state().SlotGuild(slot), kTraineeRank);
}

void HandleGuildMember(Lobby& lobby, int slot, const Fields& fields) {
  const int target =
      FindTarget(lobby, slot, fields[wire::target_field::kName], "Player is offline");
  if (target < 1) return;
  if (!SameGuild(lobby, target, slot)) {
    SendPlayerNotice(lobby, slot, "That player is not in your guild", kNoticeGuild);
    return;
  }
  if (lobby.state().SlotGuildRank(target) > kMemberRank) {
    SendPlayerNotice(lobby, slot, "That player has already been admitted", kNoticeGuild);
    return;
  }
  SetGuild(lobby, target, lobby.state().SlotGuild(slot), kMemberRank);
}

void HandleGuildChangeAccess(Lobby& lobby, int slot, const Fields& fields) {
  if (fields[wire::target_field::kName].empty()) {
    SendPlayerNotice(lobby, slot, "You must enter a player Name To proceed.", kNoticeGeneral);
    return;
  }
  const int target =
      FindTarget(lobby, slot, fields[wire::target_field::kName], "Player Is offline");
  if (target < 1) return;
  if (!SameGuild(lobby, target, slot)) {
    SendPlayerNotice(lobby, slot, "Player Is Not In your guild", kNoticeGuild);
    return;
  }
  // A rank is a whole number 0..255; anything else would have to be turned into some other
  // rank, so it is refused and the rank stays as it is.
  const auto rank = ParseWholeNumberIn(fields[wire::target_field::kRank], 0, 255);
  if (!rank) {
    SendPlayerNotice(lobby, slot, "Guild rank must be a whole number from 0 to 255.", kNoticeGuild);
    return;
  }
  lobby.state().SetSlotGuildRank(target, static_cast<int>(*rank));
  BuildPlayerData(lobby, target);
}

void HandleGuildDisown(Lobby& lobby, int slot, const Fields& fields) {
  const int target =
      FindTarget(lobby, slot, fields[wire::target_field::kName], "Player is offline");
  if (target < 1) return;
  if (!SameGuild(lobby, target, slot)) {
    SendPlayerNotice(lobby, slot, "Player is not in your guild", kNoticeGuild);
    return;
  }
  if (lobby.state().SlotGuildRank(target) > lobby.state().SlotGuildRank(slot)) {
    SendPlayerNotice(lobby, slot, "Player has a higher guild level than you.", kNoticeGuild);
    return;
  }
  SetGuild(lobby, target, "", kTraineeRank);
}

void HandleGuildLeave(Lobby& lobby, int slot, const Fields&) {
  if (lobby.state().SlotGuild(slot).empty()) {
    SendPlayerNotice(lobby, slot, "You are not in a guild.", kNoticeGuild);
    return;
  }
  SetGuild(lobby, slot, "", kTraineeRank);
}

}  // namespace parlowen
