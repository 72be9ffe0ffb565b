/*
 * Turns the lobbies' bus messages into payload text and back. A payload is a run of fields split
 * by FIELD_SEP: a kind word, the sending lobby's name, then what that kind carries.
 * EncodeBusMessage picks the EncodeBody overload for the variant's body and checks nothing, while
 * DecodeBusMessage tests the size, the origin and each kind's fields, and returns nullopt at the
 * first one that does not fit. The two sides share the field order and the words for kinds and
 * forms, so a change to one needs the same change in the other.
 */
#include "bus/bus_messages.h"

#include <charconv>

#include "wire/frame.h"

namespace parlowen {
namespace {

// The payload cut at every FIELD_SEP, as the wire splits a message; a field it lacks reads empty.
using Reader = wire::Fields;

// Reads the whole field as a number within lo..hi, both included. Twenty characters are enough for
// UINT64_MAX in decimal.
template <typename T>
std::optional<T> Number(std::string_view text, T lo, T hi, int base = 10) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // from_chars stops at the first character that is no digit, so "12x" parses as 12 and is refused
  // only because `end` falls short of the text's end. A value too large for T comes back as an
  // error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < lo || value > hi) return std::nullopt;
  return value;
}

bool IsBusName(std::string_view name) {
  if (name.empty() || name.size() > kMaxBusName) return false;
  for (const char c : name) {
    // Where char is signed, bytes from 128 up are negative and fail the first test; where it is
    // unsigned, they fail the second.
    if (c < 32 || c > 126) return false;
  }
  return true;
}

char FormLetter(RelayForm form) {
  switch (form) {
    case RelayForm::kGlobalNotice:
      return 'g';
    case RelayForm::kAdminNotice:
      return 'a';
    case RelayForm::kBareText:
      return 'b';
  }
  // Reached only by a value outside the enumerators; it still yields a letter that FormOf accepts.
  return 'g';
}

std::optional<RelayForm> FormOf(std::string_view letter) {
  if (letter == "g") return RelayForm::kGlobalNotice;
  if (letter == "a") return RelayForm::kAdminNotice;
  if (letter == "b") return RelayForm::kBareText;
  return std::nullopt;
}

std::string_view KindWord(RosterNews::Kind kind) {
  switch (kind) {
    case RosterNews::Kind::kBeat:
      return "beat";
    case RosterNews::Kind::kChange:
      return "change";
    case RosterNews::Kind::kSnapshot:
      return "snap";
  }
  return "beat";
}

std::optional<RosterNews::Kind> KindOf(std::string_view word) {
  if (word == "beat") return RosterNews::Kind::kBeat;
  if (word == "change") return RosterNews::Kind::kChange;
  if (word == "snap") return RosterNews::Kind::kSnapshot;
  return std::nullopt;
}

// Puts FIELD_SEP before each field after the kind and escapes nothing, so a field that held the
// separator would be read back as two.
class Writer {
 public:
  explicit Writer(std::string_view kind, std::string_view origin) {
    out_.append(kind);
    Add(origin);
  }
  Writer& Add(std::string_view field) {
    out_.push_back(FIELD_SEP);
    out_.append(field);
    return *this;
  }
  Writer& Add(std::uint64_t n) { return Add(std::string_view(std::to_string(n))); }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

std::string EncodeBody(std::string_view origin, const RelayedLine& line) {
  const char form = FormLetter(line.form);
  return Writer("line", origin).Add({&form, 1}).Add(line.number).Add(line.text).Take();
}

std::string EncodeBody(std::string_view origin, const PrivateLine& pm) {
  return Writer("pm", origin).Add(pm.sender).Add(pm.target).Add(pm.text).Take();
}

std::string EncodeBody(std::string_view origin, const RosterNews& news) {
  // A 64-bit number takes at most 16 hex digits; to_chars adds no terminating zero, hence the
  // length taken from `end`.
  char run[17];
  const auto end = std::to_chars(run, run + sizeof run, news.run, 16).ptr;
  Writer w("roster", origin);
  w.Add(KindWord(news.kind)).Add(std::string_view(run, static_cast<std::size_t>(end - run)));
  w.Add(news.seq).Add(static_cast<std::uint64_t>(news.count));
  w.Add(static_cast<std::uint64_t>(news.part)).Add(static_cast<std::uint64_t>(news.parts));
  for (const RosterEntry& e : news.removed) {
    w.Add("-").Add(static_cast<std::uint64_t>(e.slot)).Add(e.name);
  }
  for (const RosterEntry& e : news.added) {
    w.Add("+").Add(static_cast<std::uint64_t>(e.slot)).Add(e.name);
  }
  return w.Take();
}

std::string EncodeBody(std::string_view origin, const SyncAsk& ask) {
  return Writer("sync", origin).Add(ask.target).Take();
}

// Eight fields come first (kind word, origin, kind of news, run, seq, count, part, parts), then
// three per entry: sign, slot, name. So 14 fields hold two entries, and 15 are refused.
std::optional<RosterNews> DecodeRoster(const Reader& r) {
  if (r.size() < 8 || (r.size() - 8) % 3 != 0) return std::nullopt;
  RosterNews news;
  const auto kind = KindOf(r[2]);
  const auto run = Number<std::uint64_t>(r[3], 1, UINT64_MAX, 16);
  const auto seq = Number<std::uint64_t>(r[4], 0, UINT64_MAX);
  const auto count = Number<int>(r[5], 0, kMaxBusSlot);
  const auto parts = Number<int>(r[7], 1, kMaxBusSlot);
  if (!kind || !run || !seq || !count || !parts || r[3].size() > 16) return std::nullopt;
  // Read after `parts`, which bounds it: with 3 parts, the part is 0, 1 or 2.
  const auto part = Number<int>(r[6], 0, *parts - 1);
  if (!part) return std::nullopt;
  news.kind = *kind;
  news.run = *run;
  news.seq = *seq;
  news.count = *count;
  news.part = *part;
  news.parts = *parts;
  const std::size_t entries = (r.size() - 8) / 3;
  if (entries > kMaxRosterEntries) return std::nullopt;
  if (news.kind == RosterNews::Kind::kBeat && entries != 0) return std::nullopt;
  // Only a snapshot may be split; for the other kinds this leaves part 0 of 1.
  if (news.kind != RosterNews::Kind::kSnapshot && news.parts != 1) return std::nullopt;
  for (std::size_t i = 8; i < r.size(); i += 3) {
    const auto slot = Number<int>(r[i + 1], 1, kMaxBusSlot);
    if (!slot || !IsBusName(r[i + 2])) return std::nullopt;
    RosterEntry entry{*slot, std::string(r[i + 2])};
    if (r[i] == "+") {
      news.added.push_back(std::move(entry));
    } else if (r[i] == "-" && news.kind == RosterNews::Kind::kChange) {
      news.removed.push_back(std::move(entry));
    } else {
      return std::nullopt;
    }
  }
  return news;
}

}  // namespace

std::string RosterSubject(std::string_view lobby) {
  return "parlowen.roster." + std::string(lobby);
}

std::string PrivateSubject(std::string_view lobby) {
  return "parlowen.pm." + std::string(lobby);
}

// With no dot, '*' or '>' allowed, a name stays a single token in the subjects above and cannot
// act as a NATS wildcard.
bool IsValidLobbyName(std::string_view name) {
  if (name.empty() || name.size() > kMaxLobbyName) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// An empty text passes. MSG_END is barred as well as FIELD_SEP, so that a text cannot end a wire
// message early and start another.
bool IsBusText(std::string_view text) {
  return text.size() <= kMaxBusText && text.find(FIELD_SEP) == std::string_view::npos &&
         text.find(MSG_END) == std::string_view::npos;
}

std::string EncodeBusMessage(const BusMessage& message) {
  // A new body type needs its own EncodeBody overload to compile, and a branch in DecodeBusMessage
  // to be read.
  return std::visit([&](const auto& body) { return EncodeBody(message.origin, body); },
                    message.body);
}

std::optional<BusMessage> DecodeBusMessage(std::string_view payload) {
  if (payload.size() > kMaxBusPayload) return std::nullopt;
  const Reader r(payload);
  if (r.size() < 2 || !IsValidLobbyName(r[1])) return std::nullopt;
  BusMessage message;
  message.origin = std::string(r[1]);
  const std::string_view kind = r[0];
  if (kind == "line") {
    // The text is the last field and may hold no zero byte, so a fifth field is all of it.
    if (r.size() != 5) return std::nullopt;
    const auto form = FormOf(r[2]);
    // The range makes the cast to uint8_t below lossless: 256 is refused instead of wrapping to 0.
    const auto number = Number<int>(r[3], 0, 255);
    if (!form || !number || !IsBusText(r[4])) return std::nullopt;
    message.body = RelayedLine{*form, static_cast<std::uint8_t>(*number), std::string(r[4])};
    return message;
  }
  if (kind == "pm") {
    if (r.size() != 5 || !IsBusName(r[2]) || !IsBusName(r[3]) || !IsBusText(r[4])) {
      return std::nullopt;
    }
    message.body = PrivateLine{std::string(r[2]), std::string(r[3]), std::string(r[4])};
    return message;
  }
  if (kind == "roster") {
    auto news = DecodeRoster(r);
    if (!news) return std::nullopt;
    message.body = std::move(*news);
    return message;
  }
  if (kind == "sync") {
    // An empty target is valid, but its field must still be there: the payload then ends with a
    // separator.
    if (r.size() != 3 || (!r[2].empty() && !IsValidLobbyName(r[2]))) return std::nullopt;
    message.body = SyncAsk{std::string(r[2])};
    return message;
  }
  return std::nullopt;
}

}  // namespace parlowen
