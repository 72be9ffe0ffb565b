#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console_line.h"
#include "core/status.h"

// The operator's commands, without any window: the terminal console and the Qt window both run
// them through RunOperatorCommand (the window by posting the command to the server's io_context).
// Server thread only. A slot number is the player list entry's slot; the entry's text is that
// slot's account name.
namespace parlowen {

class Lobby;
class Server;
class ServerControl;
class StoreWriter;
struct Settings;

// What the operator's commands use: the lobby (its players, panes and the stores behind it), the
// store writer's counts, and the server's stops and figures (ServerControl). Made from the parts,
// or (implicitly, on purpose) from a running Server, which the front ends and the tests pass;
// valid while those live.
struct OperatorScope {
  OperatorScope(Server& server);
  OperatorScope(Lobby& lobby_part, const StoreWriter& writer_part, ServerControl& control_part)
      : lobby(lobby_part), writer(writer_part), control(control_part) {}
  Lobby& lobby;
  const StoreWriter& writer;
  ServerControl& control;
};

enum class Channel { kNone, kAdmin, kPrivate, kRoom, kGlobal, kBroadcast, kEmote };

// Where a command's answers go: Out the answers of help, players and bans and the one-line
// confirmation of every command that acted ("kicked 3 Bob"), Err the reason a command did nothing
// (a slot without a player in play, a room that does not exist, an empty ban reason, a score out
// of range). Each call is one line (help: its lines) without the last line end. Called on the
// server thread.
//
// The answers of points and access come later, once the store writer has written the account
// file: they go to the replies only while these still exist (Alive()), so an implementation that
// goes away before them (a control connection that closed) simply misses them.
class CommandReplies {
 public:
  virtual void Out(std::string_view line) = 0;
  virtual void Err(std::string_view line) = 0;
  // Expires when these replies are destroyed.
  std::weak_ptr<const bool> Alive() const { return alive_; }

 protected:
  CommandReplies() = default;
  // A copy has a liveness of its own: nothing is copied, and so self-assignment is harmless.
  CommandReplies(const CommandReplies&) : CommandReplies() {}
  CommandReplies& operator=(const CommandReplies&) {  // NOLINT(bugprone-unhandled-self-assignment)
    return *this;
  }
  ~CommandReplies() = default;

 private:
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

// Every function below runs on the server thread with its scope.
//
// Runs one command, as the commands of console_line.h describe it; nothing once the server has
// stopped. "room N" names room N (row N-1 of the room list), 1 to MAX_ROOMS. For private, kick,
// ban and points the slot is checked first:
// - without an entry text (a typed line), SLOT must hold a player in play, else Err says so;
// - with one (a player list entry), -1 ("nothing selected") and a slot that no longer carries the
//   entry's player, in any letter case, act on no slot, nor does a slot whose connection is no
//   longer the command's generation (when it carries one: the same player come back on a new
//   connection is not the one the operator chose); points sets the score of the entry's account
//   whether or not he still plays.
// "unban N" with an entry text lifts line N only while it is still listed so. Answers go to
// `replies`; with none they are dropped. close and closeserver stop the server. `finished`, when
// given, runs on the server thread once the command has given its last answer: at once for most,
// from a later event for points and access (their answer waits for the store writer).
void RunOperatorCommand(const OperatorScope& scope, const ConsoleCommand& command,
                        CommandReplies* replies = nullptr, std::function<void()> finished = {});

// One line as the terminal console takes it (without its LF): parsed (console_line.h), then run
// with RunOperatorCommand. An empty line does nothing and answers nothing; a line that is no
// command answers its one error line on Err. Nothing once the server has stopped. The terminal
// console and the control socket both run their lines through it.
// `finished` as for RunOperatorCommand (at once for a line that runs no command).
void RunConsoleLine(const OperatorScope& scope, std::string_view line, CommandReplies* replies,
                    std::function<void()> finished = {});

// The "status" answer, one line each: "players in play: N / MAX_PLAYERS", "port: P",
// "uptime: [D days, ]HH:MM:SS", "hash queue: N" (pieces waiting for a hash worker) and
// "store backlog: N" (writes handed to the store writer and not yet finished) and "store lost: L
// log lines, R writes refused" (what the writer's full backlog dropped since the start).
std::vector<std::string> ServerStatusLines(const OperatorScope& scope);

// Send with one option selected (kNone: nothing happens). `slot` is the selected player entry
// (Private), `room` the selected room row (Room); -1 when nothing is selected. The message is
// also shown on the pane of its channel, the server named as its speaker: "(global) Server: hi"
// on Global ("(admin)", "(private to NAME)", "(room N)", "(broadcast)", "(emote)" on the others).
// Answers the number of players in play it was sent to (Room: 0, rooms have no members).
int OperatorSend(const OperatorScope& scope, Channel channel, std::string_view text, int slot,
                 int room);

// The questions the console asks before Kick, Ban, Add Points and Set Access, and the title of
// each question's box, which names the player and his slot: "Kick Bob, slot 3".
std::string KickQuestion(std::string_view entry_text);
std::string BanQuestion(int selected_index);
std::string PointsQuestion();
std::string AccessQuestion(std::string_view entry_text);
std::string QuestionTitle(std::string_view action, std::string_view entry_text, int slot);
// The About box: the product, its author and thanks, and the version.
std::string AboutText();

// Kick of the entry's slot with the answer as the reason (an empty answer still kicks), logged in
// logs/admin.txt. Nothing for a slot that is no player slot.
void OperatorKick(const OperatorScope& scope, int slot, std::string_view answer);
// Ban of the entry's slot: an empty answer bans nobody; an answer of spaces bans without a reason.
void OperatorBan(const OperatorScope& scope, int slot, std::string_view answer);

// The score an Add Points answer sets: a whole number (spaces around it allowed) from
// -MAX_POINTS to MAX_POINTS and within the 16-bit Points field; nothing for any other answer.
// ScoreRule says so in words: "a whole number from -10000 to 10000".
std::optional<std::int16_t> ParseScore(const Settings& settings, std::string_view answer);
std::string ScoreRule(const Settings& settings);
// Add Points: sets Points of the account file (the name as given, not trimmed) and of every
// playing slot of that account, logged. The file is written on the store writer: `done(status)`
// runs on the server thread from a fresh event once it has been (kNotFound when there is no such
// account file), so the operator's confirmation comes once the score is set.
void OperatorAddPoints(const OperatorScope& scope, std::string_view account_name,
                       std::int16_t score, std::function<void(const Status&)> done);

// The access level a Set Access answer sets: a whole number from 0 to 255; nothing otherwise.
std::optional<std::uint8_t> ParseAccessLevel(std::string_view answer);
// Set Access: writes Access of the account file of the name (trimmed, any letter case) and sets
// it on every playing slot of that account, logged. As for Add Points, the file is written on the
// store writer and `done(status)` runs on the server thread from a fresh event afterwards:
// kNotFound when there is no such account; when the file cannot be written, nothing changes and
// the Status says why.
void OperatorSetAccess(const OperatorScope& scope, std::string_view account_name,
                       std::uint8_t level, std::function<void(const Status&)> done);

// The ban list as "banlist" numbers it, one BanListingLine per line of banlist.txt.
std::vector<std::string> OperatorBanListing(const OperatorScope& scope);
// Lifts ban `number` (store/ban_store.h); with `expected`, only while its listing line reads so.
// Logged. `done(status, lifted)` runs on the server thread once the store has answered (within
// the call for the file list), `lifted` the listing line of the ban that was lifted.
void OperatorLiftBan(const OperatorScope& scope, int number, const std::string* expected,
                     std::function<void(const Status&, const std::string&)> done);

}  // namespace parlowen
