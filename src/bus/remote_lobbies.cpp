#include "bus/remote_lobbies.h"

#include "core/text.h"

namespace parlowen {

RemoteLobbies::Verdict RemoteLobbies::AskAgain(Peer& peer, std::int64_t now_ms) {
  peer.whole = false;
  if (peer.asked_ms && now_ms - *peer.asked_ms < kAskEveryMs) return Verdict::kOk;
  peer.asked_ms = now_ms;
  return Verdict::kAskAgain;
}

// A snapshot's parts come one after the other (the lobby publishes them in one go, and the bus
// keeps one sender's order); a part out of turn spoils the snapshot.
RemoteLobbies::Verdict RemoteLobbies::TakeSnapshotPart(Peer& peer, const RosterNews& news,
                                                       std::int64_t now_ms) {
  if (news.part == 0) {
    peer.taking = true;
    peer.taking_seq = news.seq;
    peer.parts = news.parts;
    peer.next_part = 0;
    peer.taken.clear();
  }
  if (!peer.taking || news.seq != peer.taking_seq || news.parts != peer.parts ||
      news.part != peer.next_part) {
    peer.taking = false;
    peer.taken.clear();
    return AskAgain(peer, now_ms);
  }
  for (const RosterEntry& e : news.added) peer.taken[e.slot] = e.name;
  if (++peer.next_part < peer.parts) return Verdict::kOk;
  peer.taking = false;
  peer.names = std::move(peer.taken);
  peer.taken.clear();
  peer.seq = news.seq;
  peer.whole = true;
  return Verdict::kOk;
}

RemoteLobbies::Verdict RemoteLobbies::Hear(const std::string& origin, const RosterNews& news,
                                           std::int64_t now_ms) {
  if (origin == self_) return news.run == run_ ? Verdict::kNotListened : Verdict::kSameName;
  auto it = lobbies_.find(origin);
  if (it == lobbies_.end()) {
    if (lobbies_.size() >= kMaxLobbies) return Verdict::kNotListened;
    it = lobbies_.emplace(origin, Peer{}).first;
  }
  Peer& peer = it->second;
  if (peer.run != news.run) {
    peer = Peer();
    peer.run = news.run;
  }
  peer.heard_ms = now_ms;
  peer.count = news.count;
  switch (news.kind) {
    case RosterNews::Kind::kBeat:
      if (!peer.whole || peer.seq != news.seq) return AskAgain(peer, now_ms);
      return Verdict::kOk;
    case RosterNews::Kind::kChange:
      if (!peer.whole || news.seq != peer.seq + 1) return AskAgain(peer, now_ms);
      for (const RosterEntry& e : news.removed) peer.names.erase(e.slot);
      for (const RosterEntry& e : news.added) peer.names[e.slot] = e.name;
      peer.seq = news.seq;
      return Verdict::kOk;
    case RosterNews::Kind::kSnapshot:
      return TakeSnapshotPart(peer, news, now_ms);
  }
  return Verdict::kOk;
}

void RemoteLobbies::ForgetSilent(std::int64_t now_ms) {
  std::erase_if(lobbies_, [now_ms](const auto& entry) {
    return now_ms - entry.second.heard_ms >= kForgetMs;
  });
}

std::size_t RemoteLobbies::Known() const {
  std::size_t known = 0;
  for (const auto& [name, peer] : lobbies_) known += peer.whole ? 1 : 0;
  return known;
}

int RemoteLobbies::Total() const {
  int total = 0;
  for (const auto& [name, peer] : lobbies_) total += peer.count;
  return total;
}

std::optional<RemoteLobbies::Found> RemoteLobbies::FindByPrefix(std::string_view text) const {
  const std::string_view prefix = TrimView(text);
  for (const auto& [lobby, peer] : lobbies_) {
    for (const auto& [slot, full] : peer.names) {
      const std::string_view name = TrimView(full);
      if (name.size() >= prefix.size() && EqualsNoCase(name.substr(0, prefix.size()), prefix)) {
        return Found{lobby, std::string(name)};
      }
    }
  }
  return std::nullopt;
}

}  // namespace parlowen
