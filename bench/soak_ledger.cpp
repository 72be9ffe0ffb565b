/*
 * Writes and reads the tag that identifies a chat message on arrival, counts which messages a
 * receiver got, sorts latencies by minute, and checks saved account files. A ledger session goes
 * through Begin, Receive, Mark, further Receive calls while Complete is false, and Finish; its
 * results add up in the ChatTotals passed in. The account check stands apart: it parses the file
 * strictly and compares values only if that succeeds.
 */
#include "soak_ledger.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>

namespace parlowen::bench {

std::string TaggedText(int stream, std::int64_t seq, std::int64_t sent_ns, std::string_view words) {
  char tag[64];
  // The longest tag, with a sign and full digits in all three numbers, takes 56 characters, so it
  // fits and n is its true length.
  const int n = std::snprintf(tag, sizeof tag, "~%d.%lld.%lld~ ", stream,
                              static_cast<long long>(seq), static_cast<long long>(sent_ns));
  std::string text(tag, static_cast<std::size_t>(n));
  text += words;
  return text;
}

// Each number ends at the first character that cannot belong to it, and that character is read
// only after the test against end. Outputs are filled on the way: "~12.x.1~" returns false but
// leaves 12 in stream.
bool ParseTag(std::string_view text, int& stream, std::int64_t& seq, std::int64_t& sent_ns) {
  if (text.size() < 7 || text[0] != '~') return false;
  const char* p = text.data() + 1;
  const char* end = text.data() + text.size();
  auto r = std::from_chars(p, end, stream);
  if (r.ec != std::errc() || r.ptr == end || *r.ptr != '.') return false;
  r = std::from_chars(r.ptr + 1, end, seq);
  if (r.ec != std::errc() || r.ptr == end || *r.ptr != '.') return false;
  r = std::from_chars(r.ptr + 1, end, sent_ns);
  return r.ec == std::errc() && r.ptr != end && *r.ptr == '~';
}

void ReceiverLedger::Begin(const std::vector<SoakStream>& streams) {
  for (auto& [stream, rx] : rx_) {
    // Puts last back to -1 and hi to INT64_MAX, so until Mark everything from lo on counts as
    // delivered. Stream numbers index the vector and must be below its size.
    rx = Rx{};
    rx.lo = streams[static_cast<std::size_t>(stream)].next.load();
  }
  active_ = true;
  marked_ = false;
}

void ReceiverLedger::Receive(int stream, std::int64_t seq, ChatTotals& totals) {
  if (!active_) return;
  auto it = rx_.find(stream);
  if (it == rx_.end()) {
    ++totals.garbled;
    return;
  }
  Rx& rx = it->second;
  // last only rises within a session, so a number can enter got at most once. After 5, 6 another 6
  // is a duplicate, while another 5 is disordered.
  if (seq == rx.last) {
    ++totals.duplicated;
    return;
  }
  if (seq < rx.last) {
    ++totals.disordered;
    return;
  }
  // A gap is not noticed here: going from 5 to 7 raises last, and 6 shows up as missing only in
  // Finish.
  rx.last = seq;
  if (seq >= rx.lo && seq < rx.hi) {
    ++rx.got;
    ++totals.delivered;
  } else {
    ++totals.extra;
  }
}

void ReceiverLedger::Mark(const std::vector<SoakStream>& streams, ChatTotals& totals) {
  if (!active_ || marked_) return;
  marked_ = true;
  for (auto& [stream, rx] : rx_) {
    // Every message received so far was numbered before now, so all of them lie below hi.
    rx.hi = std::max(rx.lo, streams[static_cast<std::size_t>(stream)].next.load());
    // With lo 5 and a next number of 8 this adds 3. From here on a message numbered 8 or above
    // counts as extra.
    totals.required += rx.hi - rx.lo;
  }
}

// Before Mark, hi is still INT64_MAX, so this stays false for a ledger with streams; one without
// streams is complete at once.
bool ReceiverLedger::Complete() const {
  for (const auto& [stream, rx] : rx_) {
    if (rx.got < rx.hi - rx.lo) return false;
  }
  return true;
}

std::int64_t ReceiverLedger::Finish(ChatTotals& totals, bool count_missing) {
  std::int64_t missing = 0;
  // Without Mark there is no real hi to subtract from, so such a session reports 0 missing and
  // adds no loss.
  if (active_ && marked_) {
    for (const auto& [stream, rx] : rx_) missing += rx.hi - rx.lo - rx.got;
    if (count_missing) totals.lost += missing;
  }
  active_ = false;
  return missing;
}

MinuteLatency::MinuteLatency(int threads, int minutes, std::int64_t start_ns)
    : minutes_(std::max(1, minutes)), start_ns_(start_ns) {
  for (int i = 0; i < threads; ++i) {
    auto t = std::make_unique<PerThread>();
    t->minute.resize(static_cast<std::size_t>(minutes_));
    threads_.push_back(std::move(t));
  }
}

void MinuteLatency::Add(int thread, std::int64_t now_ns, std::int64_t sent_ns) {
  // The minute is that of receipt: sent at 59 s and received at 61 s, a sample goes to minute 1
  // with 2 s of latency. Times before the start go to minute 0.
  const std::int64_t minute =
      std::clamp<std::int64_t>((now_ns - start_ns_) / 60'000'000'000, 0, minutes_ - 1);
  PerThread& t = *threads_[static_cast<std::size_t>(thread)];
  std::lock_guard<std::mutex> lock(t.mu);
  t.minute[static_cast<std::size_t>(minute)].Add(now_ns - sent_ns);
}

LatencyHistogram MinuteLatency::Minute(int minute) const {
  LatencyHistogram merged;
  const auto index = static_cast<std::size_t>(std::clamp(minute, 0, minutes_ - 1));
  for (const auto& t : threads_) {
    std::lock_guard<std::mutex> lock(t->mu);
    merged.Merge(t->minute[index]);
  }
  return merged;
}

namespace {

using Section = std::map<std::string, std::string>;

// Splits the file into sections of keys; empty on success, else what is malformed.
std::string ParseStrictly(const std::string& content, std::map<std::string, Section>& sections) {
  if (content.empty()) return "the file is empty";
  // With CR LF at the very end, the find in the loop cannot fail and the last step lands exactly
  // on content.size().
  if (content.size() < 2 || content.compare(content.size() - 2, 2, "\r\n") != 0)
    return "the file does not end with a whole line";
  Section* current = nullptr;
  std::size_t at = 0;
  while (at < content.size()) {
    const std::size_t end = content.find("\r\n", at);
    const std::string line = content.substr(at, end - at);
    at = end + 2;
    if (line.find('\n') != std::string::npos || line.find('\r') != std::string::npos)
      return "a line with a lone CR or LF";
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      const std::string name = line.substr(1, line.size() - 2);
      if (name != "Account" && name != "Friends") return "an unexpected section [" + name + "]";
      if (sections.count(name)) return "section [" + name + "] twice";
      current = &sections[name];
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0 || !current) return "a stray line \"" + line + "\"";
    const std::string key = line.substr(0, eq);
    if (current->count(key)) return "key " + key + " twice";
    (*current)[key] = line.substr(eq + 1);
  }
  return {};
}

std::string ValueOr(const Section& section, const std::string& key, const std::string& missing) {
  auto it = section.find(key);
  return it == section.end() ? missing : it->second;
}

}  // namespace

std::string CheckAccountFile(const std::string& file, const AccountExpectation& e) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "the file cannot be read";
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::map<std::string, Section> sections;
  if (std::string why = ParseStrictly(content, sections); !why.empty()) return why;
  // A missing section becomes an empty one here, so the defaults below decide: an absent Points or
  // GuildAccess reads as 0, while an absent Access never matches.
  const Section& account = sections["Account"];
  auto differs = [&](const std::string& key, const std::string& missing, const std::string& want) {
    const std::string have = ValueOr(account, key, missing);
    return have == want ? std::string()
                        : key + " is \"" + have.substr(0, 60) + "\", not \"" + want + "\"";
  };
  for (std::string why :
       {differs("Name", "", e.name), differs("Password", "", e.password),
        differs("Access", "", std::to_string(e.access)), differs("Points", "0", "0"),
        differs("Guild", "", e.guild), differs("GuildAccess", "0", std::to_string(e.guild_rank))}) {
    if (!why.empty()) return why;
  }
  const Section& friends = sections["Friends"];
  const std::string count = ValueOr(friends, "FriendCount", "0");
  if (count != std::to_string(e.friends.size()))
    return "FriendCount is " + count + ", not " + std::to_string(e.friends.size());
  for (std::size_t i = 0; i < e.friends.size(); ++i) {
    const std::string have = ValueOr(friends, std::to_string(i + 1), "(missing)");
    if (have != e.friends[i])
      return "friend " + std::to_string(i + 1) + " is " + have + ", not " + e.friends[i];
  }
  // Two names mean three keys, FriendCount, 1 and 2, so a leftover key 3 is caught here.
  if (friends.size() > (e.friends.empty() ? 0 : e.friends.size() + 1))
    return "the friend list holds more keys than names";
  return {};
}

}  // namespace parlowen::bench
