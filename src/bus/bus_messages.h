#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// What lobbies say to each other on the bus, and how it is written: fields separated by a zero
// byte, the first the message's kind, the second the lobby that sent it. Decoding is the edge
// where the bus's bytes come in: anything malformed, out of range or too long is refused whole
// (nullopt), so that the lobby acts only on messages it could have sent itself.
namespace parlowen {

// The subjects. Every lobby hears kLinesSubject and kSyncSubject; a lobby's roster and its
// private messages go on subjects that carry its name (RosterSubject, PrivateSubject).
inline constexpr std::string_view kLinesSubject = "parlowen.lines";
inline constexpr std::string_view kSyncSubject = "parlowen.sync";
inline constexpr std::string_view kRosterSubjects = "parlowen.roster.*";
std::string RosterSubject(std::string_view lobby);
std::string PrivateSubject(std::string_view lobby);

// A lobby's name (--lobby): 1..kMaxLobbyName letters, digits, '-' and '_', so that it is one
// token of a subject and can change nothing of what a subject means.
inline constexpr std::size_t kMaxLobbyName = 64;
bool IsValidLobbyName(std::string_view name);

// The largest payload decoded; a longer one is refused unread.
inline constexpr std::size_t kMaxBusPayload = 256 * 1024;
// The longest text a line or a private message carries: a client's message is cut at 64 KiB, an
// operator's line at the same.
inline constexpr std::size_t kMaxBusText = 64 * 1024;
// Player names on the bus: 1..kMaxBusName printable characters.
inline constexpr std::size_t kMaxBusName = 64;
// A roster message names at most this many players; a snapshot comes in parts of this size.
inline constexpr std::size_t kMaxRosterEntries = 1024;
inline constexpr int kMaxBusSlot = 32767;

// A fan-out of a lobby, as the receiving lobby repeats it to its own players: the form says
// which of its sends it is (SendGlobalNotice, SendAdminNotice, SendToAllPlaying's bare text).
enum class RelayForm : std::uint8_t { kGlobalNotice, kAdminNotice, kBareText };
struct RelayedLine {
  RelayForm form = RelayForm::kGlobalNotice;
  std::uint8_t number = 0;  // the notice's number (unused for kBareText)
  std::string text;         // no zero byte and no MSG_END: it cannot forge a message
};

// A private message for a player of the lobby it is sent to, by his full name.
struct PrivateLine {
  std::string sender;
  std::string target;
  std::string text;
};

struct RosterEntry {
  int slot = 0;
  std::string name;
  bool operator==(const RosterEntry&) const = default;
};

// A lobby's players in play. `run` names one run of the lobby's process (a restart starts a new
// one) and `seq` counts its roster's changes. A beat only says the lobby is there with `count`
// players at `seq`; a change moves it from seq - 1 to seq; a snapshot lists it whole at `seq`,
// in `parts` messages (part 0 first).
struct RosterNews {
  enum class Kind : std::uint8_t { kBeat, kChange, kSnapshot };
  Kind kind = Kind::kBeat;
  std::uint64_t run = 0;
  std::uint64_t seq = 0;
  int count = 0;
  int part = 0;
  int parts = 1;
  std::vector<RosterEntry> added;    // a change's and a snapshot's entries
  std::vector<RosterEntry> removed;  // a change's only
};

// A lobby asks for the rosters again: every lobby's (`target` empty), or one lobby's.
struct SyncAsk {
  std::string target;
};

struct BusMessage {
  std::string origin;  // the sending lobby
  std::variant<RelayedLine, PrivateLine, RosterNews, SyncAsk> body;
};

// True when the text may travel as a line's or a private message's text.
bool IsBusText(std::string_view text);

// The payload of each message. The encoders take what the lobby itself made and check nothing.
std::string EncodeBusMessage(const BusMessage& message);
std::optional<BusMessage> DecodeBusMessage(std::string_view payload);

}  // namespace parlowen
