// The six guild words. A guild has no record of its own: it is the guild name its members' slots
// carry, each member with a rank 0..255. Each message changes the name and rank of one slot, the
// target, found by name prefix among the playing slots. A refusal is the handler's only send; a
// success sends nothing. The changes reach the account file when the account is saved (the INI
// writer turns CR or LF in a guild name into spaces, so a name never adds a line to the file).

#include <string>
#include <string_view>

#include "core/text.h"
#include "protocol/handlers.h"
#include "session/outgoing.h"
#include "session/server_state.h"
#include "session/slots.h"
#include "wire/notices.h"

namespace parlowen {
namespace {

constexpr int kTraineeRank = 0;
constexpr int kMemberRank = 1;
constexpr int kFounderRank = 4;

// Guild names are compared trimmed and with their letter case; two players in no guild count as
// being in the same guild.
bool SameGuild(const PlayViews& views, int a, int b) {
  return views.roster.state().SlotGuild(a) == views.roster.state().SlotGuild(b);
}

void SetGuild(const PlayViews& views, int slot, std::string_view guild, int rank) {
  views.roster.state().SetSlotGuild(slot, guild);
  views.roster.state().SetSlotGuildRank(slot, rank);
  // Composed after every change and sent to nobody: clients are not told of guild changes.
  BuildPlayerData(views.roster, slot);
  ReportPlayerDetails(views.roster, slot);
}

// The target of a message naming a player, or 0 after the refusal for nobody online.
int FindTarget(const PlayViews& views, int slot, std::string_view name,
               std::string_view offline_text) {
  const int target = FindPlayingByPrefix(views.roster, name);
  if (target < 1) SendPlayerNotice(views.out, slot, offline_text, kNoticeGeneral);
  return target;
}

}  // namespace

void HandleMakeGuild(const PlayViews& views, int slot, const Fields& fields) {
  const int target =
      FindTarget(views, slot, fields[wire::target_field::kName], "Player is offline");
  if (target < 1) return;
  if (!views.roster.state().SlotGuild(target).empty()) {
    SendPlayerNotice(views.out, slot, "Player is already in a guild", kNoticeGuild);
    return;
  }
  // Stored as received; see the file comment for what the save makes of CR and LF.
  SetGuild(views, target, fields[wire::target_field::kGuild], kFounderRank);
}

void HandleGuildTrainee(const PlayViews& views, int slot, const Fields& fields) {
  const int target =
      FindTarget(views, slot, fields[wire::target_field::kName], "Player is offline");
  if (target < 1) return;
  if (!views.roster.state().SlotGuild(target).empty()) {
    SendPlayerNotice(views.out, slot, "Player is already in a guild", kNoticeGuild);
    return;
  }
  SetGuild(views, target, views.roster.state().SlotGuild(slot), kTraineeRank);
}

void HandleGuildMember(const PlayViews& views, int slot, const Fields& fields) {
  const int target =
      FindTarget(views, slot, fields[wire::target_field::kName], "Player is offline");
  if (target < 1) return;
  if (!SameGuild(views, target, slot)) {
    SendPlayerNotice(views.out, slot, "That player is not in your guild", kNoticeGuild);
    return;
  }
  if (views.roster.state().SlotGuildRank(target) > kMemberRank) {
    SendPlayerNotice(views.out, slot, "That player has already been admitted", kNoticeGuild);
    return;
  }
  SetGuild(views, target, views.roster.state().SlotGuild(slot), kMemberRank);
}

void HandleGuildChangeAccess(const PlayViews& views, int slot, const Fields& fields) {
  if (fields[wire::target_field::kName].empty()) {
    SendPlayerNotice(views.out, slot, "You must enter a player Name To proceed.", kNoticeGeneral);
    return;
  }
  const int target =
      FindTarget(views, slot, fields[wire::target_field::kName], "Player Is offline");
  if (target < 1) return;
  if (!SameGuild(views, target, slot)) {
    SendPlayerNotice(views.out, slot, "Player Is Not In your guild", kNoticeGuild);
    return;
  }
  // A rank is a whole number 0..255; anything else would have to be turned into some other
  // rank, so it is refused and the rank stays as it is.
  const auto rank = ParseWholeNumberIn(fields[wire::target_field::kRank], 0, 255);
  if (!rank) {
    SendPlayerNotice(views.out, slot, "Guild rank must be a whole number from 0 to 255.",
                     kNoticeGuild);
    return;
  }
  views.roster.state().SetSlotGuildRank(target, static_cast<int>(*rank));
  BuildPlayerData(views.roster, target);
}

void HandleGuildDisown(const PlayViews& views, int slot, const Fields& fields) {
  const int target =
      FindTarget(views, slot, fields[wire::target_field::kName], "Player is offline");
  if (target < 1) return;
  if (!SameGuild(views, target, slot)) {
    SendPlayerNotice(views.out, slot, "Player is not in your guild", kNoticeGuild);
    return;
  }
  if (views.roster.state().SlotGuildRank(target) > views.roster.state().SlotGuildRank(slot)) {
    SendPlayerNotice(views.out, slot, "Player has a higher guild level than you.", kNoticeGuild);
    return;
  }
  SetGuild(views, target, "", kTraineeRank);
}

void HandleGuildLeave(const PlayViews& views, int slot, const Fields&) {
  if (views.roster.state().SlotGuild(slot).empty()) {
    SendPlayerNotice(views.out, slot, "You are not in a guild.", kNoticeGuild);
    return;
  }
  SetGuild(views, slot, "", kTraineeRank);
}

}  // namespace parlowen
