// RunOperatorCommand: which slot, account or ban line a command acts on, and what the operator is
// told. What the commands do is in operator_actions.cpp.
#include "console/operator_commands.h"

#include <functional>
#include <memory>
#include <utility>

#include "core/text.h"
#include "server/server.h"
#include "session/lobby_bus.h"
#include "session/slots.h"
#include "store/account_storage.h"
#include "store/hash_pool.h"
#include "store/store_writer.h"

namespace parlowen {

OperatorScope::OperatorScope(Server& server)
    : lobby(server.lobby()), writer(server.writer()), control(server) {}
namespace {

// The answers of one command run; with no CommandReplies, or once they have gone (an answer that
// came from a later event), they go nowhere. Copies may be kept for a later answer.
class Replies {
 public:
  explicit Replies(CommandReplies* to)
      : to_(to), alive_(to ? to->Alive() : std::weak_ptr<const bool>()) {}
  void Out(std::string_view line) const {
    if (to_ && !alive_.expired()) to_->Out(line);
  }
  void Err(std::string_view line) const {
    if (to_ && !alive_.expired()) to_->Err(line);
  }

 private:
  CommandReplies* to_;
  std::weak_ptr<const bool> alive_;
};

// The answer of a command whose outcome comes later: `confirmation` on success, the error else,
// then `finished` (taken from the caller, who is left with none).
std::function<void(const Status&)> AnswerLater(const Replies& replies,
                                               std::function<void()>& finished,
                                               std::string confirmation) {
  return [replies, finished = std::exchange(finished, nullptr),
          confirmation = std::move(confirmation)](const Status& s) {
    if (s) {
      replies.Out(confirmation);
    } else {
      replies.Err(s.message());
    }
    if (finished) finished();
  };
}

// The "players" answer: one line per playing slot, "SLOT: NAME, ADDRESS, access N, guild G".
void ListPlayers(const OperatorScope& scope, const Replies& replies) {
  bool any = false;
  for (const int slot : scope.lobby.state().index().playing().numbers()) {
    any = true;
    const std::string guild = OneLine(Trim(scope.lobby.state().SlotGuild(slot)));
    replies.Out(std::to_string(slot) + ": " + OneLine(Trim(scope.lobby.state().SlotName(slot))) +
                ", " + SlotAddress(scope.lobby, slot) + ", access " +
                std::to_string(scope.lobby.state().SlotAccess(slot)) + ", " +
                (guild.empty() ? std::string("no guild") : "guild " + guild));
  }
  if (!any) replies.Out("No players in play.");
}

// "HH:MM:SS", with "D days, " before it from the first whole day on.
std::string UptimeText(std::int64_t ms) {
  const std::int64_t seconds = ms < 0 ? 0 : ms / 1000;
  const std::int64_t days = seconds / 86400;
  auto two = [](std::int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  std::string text =
      days == 0 ? std::string() : std::to_string(days) + (days == 1 ? " day, " : " days, ");
  return text + two(seconds % 86400 / 3600) + ":" + two(seconds % 3600 / 60) + ":" +
         two(seconds % 60);
}

void ListBans(const OperatorScope& scope, const Replies& replies) {
  const std::vector<std::string> lines = OperatorBanListing(scope);
  for (const std::string& line : lines) replies.Out(OneLine(line));
  if (lines.empty()) replies.Out("No bans.");
}

// The slot the command acts on, or a number that is no player slot (0 or -1); Err says why. A
// typed SLOT must hold a player in play. An entry's slot must still carry the entry's player: he
// may have left, and another taken the slot, while the operator was answering a question; with a
// generation it must still be the very connection the entry showed.
int TargetSlot(const OperatorScope& scope, const ConsoleCommand& c, const Replies& replies) {
  const int slot = c.number;
  if (c.entry_text) {
    if (slot <= 0) {
      replies.Err("No player chosen: nothing done.");
      return slot;
    }
    const bool same_connection =
        c.generation == 0 || TicketValid(scope.lobby, SlotTicket{slot, c.generation});
    if (!SlotPlaying(scope.lobby, slot) || !same_connection ||
        !EqualsNoCase(scope.lobby.state().SlotName(slot), *c.entry_text)) {
      replies.Err(OneLine(*c.entry_text) + " is no longer in slot " + std::to_string(slot) +
                  ": nothing done.");
      return 0;
    }
    return slot;
  }
  if (SlotPlaying(scope.lobby, slot)) return slot;
  replies.Err("No player in slot " + std::to_string(slot) + ".");
  return 0;
}

// "SLOT NAME": the player a confirmation names.
std::string Named(const OperatorScope& scope, int slot) {
  return std::to_string(slot) + " " + OneLine(Trim(scope.lobby.state().SlotName(slot)));
}

// Add Points, on a typed slot or on an entry (the entry's account, whether or not he plays). The
// answer comes once the file is written; `finished` runs after it.
void RunPoints(const OperatorScope& scope, const ConsoleCommand& c, const Replies& replies,
               std::function<void()>& finished) {
  const auto score = ParseScore(scope.lobby.state().settings(), c.text);
  if (!score) {
    replies.Err("Score not changed: \"" + OneLine(c.text) + "\" is not " +
                ScoreRule(scope.lobby.state().settings()) + ".");
    return;
  }
  std::string name;
  if (c.entry_text) {
    name = *c.entry_text;
  } else {
    const int slot = TargetSlot(scope, c, replies);
    if (slot <= 0) return;
    name = Trim(scope.lobby.state().SlotName(slot));
  }
  OperatorAddPoints(scope, name, *score,
                    AnswerLater(replies, finished,
                                "points " + std::to_string(c.number) + " " + OneLine(name) + " " +
                                    std::to_string(*score)));
}

void RunAccess(const OperatorScope& scope, const ConsoleCommand& c, const Replies& replies,
               std::function<void()>& finished) {
  const auto level = ParseAccessLevel(c.text);
  if (!level) {
    replies.Err("Access not changed: \"" + OneLine(c.text) +
                "\" is not a whole number from 0 to 255.");
    return;
  }
  OperatorSetAccess(scope, c.name, *level,
                    AnswerLater(replies, finished,
                                "access " + OneLine(Trim(c.name)) + " " + std::to_string(*level)));
}

void RunUnban(const OperatorScope& scope, const ConsoleCommand& c, const Replies& replies,
              std::function<void()>& finished) {
  const std::string* expected = c.entry_text ? &*c.entry_text : nullptr;
  OperatorLiftBan(
      scope, c.number, expected,
      [replies, finished = std::move(finished)](const Status& s, const std::string& lifted) {
        if (s) {
          replies.Out("unbanned " + OneLine(lifted));
        } else {
          replies.Err(s.message());
        }
        if (finished) finished();
      });
  finished = nullptr;  // taken along to the answer
}

// private, kick and ban.
void RunOnPlayer(const OperatorScope& scope, const ConsoleCommand& c, const Replies& replies) {
  const int slot = TargetSlot(scope, c, replies);
  if (slot <= 0) return;
  const std::string named = Named(scope, slot);
  switch (c.verb) {
    case ConsoleVerb::kPrivate: {
      const int sent = OperatorSend(scope, Channel::kPrivate, c.text, slot, -1);
      replies.Out("sent to " + std::to_string(sent) + (sent == 1 ? " player" : " players"));
      return;
    }
    case ConsoleVerb::kKick:
      OperatorKick(scope, slot, c.text);
      replies.Out("kicked " + named);
      return;
    case ConsoleVerb::kBan:
      if (c.text.empty()) {
        replies.Err(
            "Nothing banned: the reason is empty (a reason of one space bans without one).");
        return;
      }
      OperatorBan(scope, slot, c.text);
      replies.Out("banned " + named);
      return;
    default:
      return;
  }
}

void RunSend(const OperatorScope& scope, Channel channel, const ConsoleCommand& c,
             const Replies& replies) {
  int room = -1;
  if (channel == Channel::kRoom) {
    if (c.number < 1 || c.number > scope.lobby.state().MaxRooms()) {
      replies.Err("No room " + std::to_string(c.number) + ".");
      return;
    }
    room = c.number - 1;
  }
  const int sent = OperatorSend(scope, channel, c.text, -1, room);
  replies.Out("sent to " + std::to_string(sent) + (sent == 1 ? " player" : " players"));
}

}  // namespace

std::vector<std::string> ServerStatusLines(const OperatorScope& scope) {
  scope.lobby.AssertOnServerThread();
  std::vector<std::string> lines{"players in play: " + std::to_string(CountPlaying(scope.lobby)) +
                                     " / " + std::to_string(scope.lobby.state().MaxPlayers()),
                                 "port: " + std::to_string(scope.control.ListeningPort()),
                                 "uptime: " + UptimeText(scope.control.UptimeMs()),
                                 "hash queue: " + std::to_string(scope.lobby.hashes().waiting()),
                                 "store backlog: " + std::to_string(scope.writer.Backlog()),
                                 "store lost: " + std::to_string(scope.writer.LinesDropped()) +
                                     " log lines, " + std::to_string(scope.writer.JobsRefused()) +
                                     " writes refused"};
  if (const auto backlog = scope.lobby.accounts().DatabaseBacklog()) {
    lines.push_back("database backlog: " + std::to_string(*backlog));
  }
  if (const LobbyBus* bus = scope.lobby.bus()) {
    // The other lobbies' counts are what their last beats said (at most a second old).
    const std::size_t others = bus->RemoteLobbyCount();
    lines.push_back("lobby bus: " + bus->name() + ", " + (bus->connected() ? "connected" : "lost") +
                    ", " + std::to_string(others) +
                    (others == 1 ? " other lobby" : " other lobbies") + ", " +
                    std::to_string(bus->KnownLobbyCount()) + " with their players known");
    lines.push_back("players in the network: " +
                    std::to_string(CountPlaying(scope.lobby) + bus->RemotePlaying()));
    lines.push_back("bus lost: " + std::to_string(bus->lost()) + " messages, " +
                    std::to_string(bus->refused()) + " refused");
  }
  return lines;
}

void RunConsoleLine(const OperatorScope& scope, std::string_view line, CommandReplies* replies,
                    std::function<void()> finished) {
  scope.lobby.AssertOnServerThread();
  const ParsedLine parsed = scope.control.stopped() ? ParsedLine{} : ParseConsoleLine(line);
  if (parsed.kind != ParsedLine::Kind::kCommand) {
    if (parsed.kind == ParsedLine::Kind::kError && replies) replies->Err(parsed.error);
    if (finished) finished();
    return;
  }
  RunOperatorCommand(scope, parsed.command, replies, std::move(finished));
}

void RunOperatorCommand(const OperatorScope& scope, const ConsoleCommand& c, CommandReplies* to,
                        std::function<void()> finished) {
  scope.lobby.AssertOnServerThread();
  // Every command but points and access has given its last answer when this returns; those two
  // take `finished` along to their later answer (and leave it empty here).
  struct AtReturn {
    std::function<void()>& finished;
    ~AtReturn() {
      if (finished) finished();
    }
  } at_return{finished};
  if (scope.control.stopped()) return;
  const Replies replies(to);
  switch (c.verb) {
    case ConsoleVerb::kHelp: {
      std::string help = ConsoleHelpText();
      if (!help.empty() && help.back() == '\n') help.pop_back();
      replies.Out(help);
      return;
    }
    case ConsoleVerb::kPlayers:
      ListPlayers(scope, replies);
      return;
    case ConsoleVerb::kStatus:
      for (const std::string& line : ServerStatusLines(scope)) replies.Out(line);
      return;
    case ConsoleVerb::kAdmin:
      RunSend(scope, Channel::kAdmin, c, replies);
      return;
    case ConsoleVerb::kGlobal:
      RunSend(scope, Channel::kGlobal, c, replies);
      return;
    case ConsoleVerb::kBroadcast:
      RunSend(scope, Channel::kBroadcast, c, replies);
      return;
    case ConsoleVerb::kEmote:
      RunSend(scope, Channel::kEmote, c, replies);
      return;
    case ConsoleVerb::kRoom:
      RunSend(scope, Channel::kRoom, c, replies);
      return;
    case ConsoleVerb::kPrivate:
    case ConsoleVerb::kKick:
    case ConsoleVerb::kBan:
      RunOnPlayer(scope, c, replies);
      return;
    case ConsoleVerb::kPoints:
      RunPoints(scope, c, replies, finished);
      return;
    case ConsoleVerb::kAccess:
      RunAccess(scope, c, replies, finished);
      return;
    case ConsoleVerb::kBans:
      ListBans(scope, replies);
      return;
    case ConsoleVerb::kUnban:
      RunUnban(scope, c, replies, finished);
      return;
    case ConsoleVerb::kClose:
      replies.Out("closing: saving the accounts in play and the chat panes");
      scope.control.Close();
      return;
    case ConsoleVerb::kCloseServer:
      replies.Out("stopping without saving");
      scope.control.CloseServer();
      return;
  }
}

}  // namespace parlowen
