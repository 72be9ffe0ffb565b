// What the operator's commands do to the server: sending, kicking, banning, the score, the access
// level and the ban list; the questions and texts the window shows for them.
#include <algorithm>
#include <functional>
#include <limits>

#include "console/operator_commands.h"
#include "core/data_folder.h"
#include "core/text.h"
#include "server/server_control.h"
#include "session/accounts.h"
#include "session/bans.h"
#include "session/lobby.h"
#include "session/logging.h"
#include "session/outgoing.h"
#include "session/slots.h"
#include "store/account_storage.h"
#include "store/ban_store.h"
#include "wire/notices.h"

#ifndef PARLOWEN_VERSION
// This must be a string literal, because AboutText joins it to its neighbours by literal
// concatenation; a build that sets no version shows "Version unknown".
#define PARLOWEN_VERSION "unknown"
#endif

namespace parlowen {
namespace {

constexpr std::string_view kSpeaker = "Server";

int CountAdministratorsInPlay(const OperatorScope& scope) {
  return static_cast<int>(scope.lobby.state().index().admins().size());
}

// Formats the line as "(channel) Server: text", so "hello" sent to the third room reads "(room 3)
// Server: hello". Only the operator's panes are written here; the players get the text through the
// Send calls in OperatorSend.
void ShowOnPane(const OperatorScope& scope, Pane pane, std::string_view channel,
                std::string_view text) {
  std::string line = "(";
  line.append(channel).append(") ").append(kSpeaker).append(": ").append(text);
  scope.lobby.panes().AppendChatLine(pane, line);
}

}  // namespace

// Each channel first sends to the players and then echoes the text on its own pane. `slot` counts
// only for kPrivate and `room` only for kRoom, so callers pass -1 for the one that does not apply.
// The result is the number the console puts in "sent to N players".
int OperatorSend(const OperatorScope& scope, Channel channel, std::string_view text, int slot,
                 int room) {
  scope.lobby.AssertOnServerThread();
  if (scope.control.stopped()) return 0;
  Lobby& lobby = scope.lobby;
  switch (channel) {
    case Channel::kNone:
      return 0;
    case Channel::kAdmin:
      SendAdminNotice(lobby, text, kNoticeAdminChannel);
      ShowOnPane(scope, Pane::Admin, "admin", text);
      return CountAdministratorsInPlay(scope);
    case Channel::kPrivate:
      // Nothing selected (-1) or no player slot: nothing is sent.
      if (!scope.lobby.state().IsSlotNumber(slot)) return 0;
      SendPlayerNotice(lobby, slot, text, kNoticeOperator);
      ShowOnPane(scope, Pane::Private, "private to " + Trim(scope.lobby.state().SlotName(slot)),
                 text);
      // A valid slot number need not hold a player in play: the text is still shown on the pane
      // then, but the count is 0.
      return SlotPlaying(lobby, slot) ? 1 : 0;
    case Channel::kRoom:
      SendToRoom(lobby, room, text);
      // Rooms count from 0 here and from 1 for the operator: RunSend turns a typed 3 into 2, and
      // the label adds the 1 back. A number outside 0 to MaxRooms() - 1 gets no pane line.
      if (room >= 0 && room < scope.lobby.state().MaxRooms()) {
        ShowOnPane(scope, Pane::Room, "room " + std::to_string(room + 1), text);
      }
      return 0;
    case Channel::kGlobal:
      SendGlobalNotice(lobby, text, kNoticeGlobalChat);
      ShowOnPane(scope, Pane::Global, "global", text);
      return CountPlaying(lobby);
    case Channel::kBroadcast:
    case Channel::kEmote:
      // The text alone: no message word, no separator, no end mark.
      SendToAllPlaying(lobby, text);
      // Both channels send the same bytes to the same players; they differ only in the pane that
      // shows them.
      if (channel == Channel::kBroadcast) {
        ShowOnPane(scope, Pane::Broadcast, "broadcast", text);
      } else {
        ShowOnPane(scope, Pane::Emote, "emote", text);
      }
      return CountPlaying(lobby);
  }
  return 0;
}

std::string KickQuestion(std::string_view entry_text) {
  return "Why do you want to kick " + std::string(entry_text) + "?";
}

std::string BanQuestion(int selected_index) {
  return "Why do you want to ban " + std::to_string(selected_index) + "?";
}

std::string PointsQuestion() {
  return "What would you like to change the score to?";
}

std::string AccessQuestion(std::string_view entry_text) {
  return "What access level should " + std::string(entry_text) +
         " have? (0 to 255; 1 or more makes an administrator)";
}

// For example "Kick", "Bob" and 4 give "Kick Bob, slot 4".
std::string QuestionTitle(std::string_view action, std::string_view entry_text, int slot) {
  return std::string(action) + " " + std::string(entry_text) + ", slot " + std::to_string(slot);
}

std::string AboutText() {
  return "Parlowen\r\n"
         "By:\r\n"
         "The Parlowen developers\r\n"
         "\r\n"
         "Thanks to the authors of our networking library\r\n"
         "for connection code.\r\n"
         "\r\n"
         "Version " PARLOWEN_VERSION;
}

// The log line is written only for a slot in play, and before the kick, while the slot still
// carries the name it quotes. KickSlot is called for every valid slot number, playing or not.
void OperatorKick(const OperatorScope& scope, int slot, std::string_view answer) {
  scope.lobby.AssertOnServerThread();
  if (scope.control.stopped() || !scope.lobby.state().IsSlotNumber(slot)) return;
  Lobby& lobby = scope.lobby;
  if (SlotPlaying(lobby, slot)) {
    std::string line = "The server has kicked " + scope.lobby.state().SlotName(slot) + ".";
    // A blank reason is left out of the log, but one with text is quoted untrimmed; KickSlot gets
    // the answer as typed in both cases.
    if (!TrimView(answer).empty()) line += "  Reason(" + std::string(answer) + ")";
    AppendLog(lobby, line, kAdminLog);
  }
  KickSlot(lobby, slot, answer, KickReason::kOperator);
}

// An empty answer bans nobody. The test does not trim, so a single space passes as a ban without a
// reason, which is what RunOnPlayer tells the operator.
void OperatorBan(const OperatorScope& scope, int slot, std::string_view answer) {
  scope.lobby.AssertOnServerThread();
  if (scope.control.stopped() || answer.empty() || !scope.lobby.state().IsSlotNumber(slot)) return;
  BanByServer(scope.lobby, slot, answer);
}

std::optional<std::int16_t> ParseScore(const Settings& settings, std::string_view answer) {
  // The clamp keeps the limit within what std::int16_t holds, so the cast below loses nothing. A
  // MAX_POINTS of 50000 allows -32767 to 32767, and a negative one allows only 0.
  const std::int64_t most = std::clamp<std::int64_t>(settings.MAX_POINTS, 0, 32767);
  const auto score = ParseWholeNumberIn(answer, -most, most);
  if (!score) return std::nullopt;
  return static_cast<std::int16_t>(*score);
}

std::string ScoreRule(const Settings& settings) {
  // Must stay the same clamp as in ParseScore, or the refusal would name a range that is not the
  // one applied.
  const std::int64_t most = std::clamp<std::int64_t>(settings.MAX_POINTS, 0, 32767);
  return "a whole number from " + std::to_string(-most) + " to " + std::to_string(most);
}

// Sets the score to `score`; it does not add to the old one. `done` may be empty, and refusals
// reach it through Lobby::Post, not by a direct call from here.
void OperatorAddPoints(const OperatorScope& scope, std::string_view account_name,
                       std::int16_t score, std::function<void(const Status&)> done) {
  scope.lobby.AssertOnServerThread();
  // Moves `done` out of the parameter, so it can be used once only: each use returns at once, and
  // the move into the later callback happens only when no refusal was given.
  auto answer = [&scope, &done](Status status) {
    scope.lobby.Post([done = std::move(done), status = std::move(status)] {
      if (done) done(status);
    });
  };
  if (scope.control.stopped()) return answer(Status::Invalid("The server has stopped."));
  if (!scope.lobby.accounts().FindAsGiven(account_name)) {
    return answer(Status::NotFound("There is no account " + OneLine(account_name) + "."));
  }
  const std::string text = std::to_string(score);
  // The callback may run after the caller has returned, so it owns a copy of the name
  // (`account_name` is only a view) and holds the lobby itself, not `scope`.
  SetAccountPoints(scope.lobby, account_name, text,
                   [&lobby = scope.lobby, name = std::string(account_name), text,
                    done = std::move(done)](const Status&) {
                     // Logged as the operator's act whether or not the file took it (a file that
                     // did not is reported): the playing slot has the score either way.
                     AppendLog(lobby,
                               "The server has set the points of " + name + " to " + text + ".",
                               kAdminLog);
                     if (done) done(Status::Ok());
                   });
}

std::optional<std::uint8_t> ParseAccessLevel(std::string_view answer) {
  // The range check comes before the narrowing: 256 is refused instead of wrapping to 0.
  const auto level = ParseWholeNumberIn(answer, 0, 255);
  if (!level) return std::nullopt;
  return static_cast<std::uint8_t>(*level);
}

void OperatorSetAccess(const OperatorScope& scope, std::string_view account_name,
                       std::uint8_t level, std::function<void(const Status&)> done) {
  scope.lobby.AssertOnServerThread();
  auto answer = [&scope, &done](Status status) {
    scope.lobby.Post([done = std::move(done), status = std::move(status)] {
      if (done) done(status);
    });
  };
  if (scope.control.stopped()) return answer(Status::Invalid("The server has stopped."));
  // The trimmed name serves the lookup, the refusal and the log alike, whereas OperatorAddPoints
  // looks the name up untrimmed.
  const std::string name = Trim(account_name);
  const auto account = scope.lobby.accounts().Find(name);
  if (!account) return answer(Status::NotFound("There is no account " + OneLine(name) + "."));
  // The playing slot takes the level too, so that it acts at once and the save at the end of
  // the connection keeps it.
  SetAccountAccess(
      scope.lobby, *account, level,
      [&lobby = scope.lobby, name, level, done = std::move(done)](const Status& s) {
        // Unlike with points, a failure here is passed on to `done` as an error, and no log line
        // claims the change.
        if (!s) {
          if (done) done(Status::Error("Access not changed: " + OneLine(s.message())));
          return;
        }
        AppendLog(lobby,
                  "The server has set the access of " + name + " to " + std::to_string(level) + ".",
                  kAdminLog);
        if (done) done(Status::Ok());
      });
}

std::vector<std::string> OperatorBanListing(const OperatorScope& scope) {
  scope.lobby.AssertOnServerThread();
  std::vector<std::string> lines;
  std::size_t number = 0;
  for (const BanEntry& entry : scope.lobby.bans().Entries()) {
    // Numbers start at 1, and the pair of number and text is what OperatorLiftBan builds again to
    // compare with `expected`.
    lines.push_back(BanListingLine(++number, entry));
  }
  return lines;
}

// `number` is the 1-based place in the listing. `expected` is the line the operator saw, or null
// when only a number was typed; with it, a list that has shifted is refused instead of lifting
// another ban. `done` must not be empty: it is called unchecked, and for the refusals here before
// this returns.
void OperatorLiftBan(const OperatorScope& scope, int number, const std::string* expected,
                     std::function<void(const Status&, const std::string&)> done) {
  scope.lobby.AssertOnServerThread();
  if (scope.control.stopped()) {
    done(Status::Invalid("The server has stopped."), {});
    return;
  }
  BanStore& bans = scope.lobby.bans();
  const std::vector<BanEntry> entries = bans.Entries();
  const std::string changed =
      "Ban " + std::to_string(number) + " has changed since it was listed; nothing lifted.";
  // The test for less than 1 is needed beside the size test: 0 would pass the latter and index
  // before the first entry. With three bans, number 4 answers "There is no ban 4 (the list has
  // 3)." when typed, but "has changed" when a listed line was given.
  if (number < 1 || static_cast<std::size_t>(number) > entries.size()) {
    if (expected) {
      done(Status::Invalid(changed), {});
    } else {
      done(Status::NotFound("There is no ban " + std::to_string(number) + " (the list has " +
                            std::to_string(entries.size()) + ")."),
           {});
    }
    return;
  }
  const BanEntry& listed = entries[static_cast<std::size_t>(number) - 1];
  if (expected && BanListingLine(number, listed) != *expected) {
    done(Status::Invalid(changed), {});
    return;
  }
  // The store looks once more: it must still hold the ban just listed.
  bans.LiftBan(static_cast<std::size_t>(number), listed,
               [&lobby = scope.lobby, number, changed, done = std::move(done)](
                   const Status& s, const BanEntry& entry) {
                 if (!s) {
                   // kInvalid from the store is answered with the same "has changed" text as the
                   // checks above; other errors go through as they are.
                   done(s.code() == StatusCode::kInvalid ? Status::Invalid(changed) : s, {});
                   return;
                 }
                 lobby.observer().OnBansChanged();
                 AppendLog(lobby,
                           "The server has lifted the ban on " + entry.AddressPart +
                               " (banned by " + entry.BannedBy + ").",
                           kAdminLog);
                 // The line is built from the entry the store hands back, under the number it had
                 // before it was lifted; RunUnban prints it after "unbanned".
                 done(Status::Ok(), BanListingLine(number, entry));
               });
}

}  // namespace parlowen
