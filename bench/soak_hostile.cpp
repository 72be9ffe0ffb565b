// The soak's hostile clients: one script after another, each on a fresh connection.
#include <cstdio>

#include "client/messages.h"
#include "soak_clients.h"
#include "wire/frame.h"

namespace parlowen::bench {
namespace {

// Plays misbehaving clients that probe how the server copes with floods, garbage, oversized
// frames, unread output and bad logins. HostileStart draws a script and opens a connection,
// HostileReady makes the first move, and HostileStep repeats timed moves until the server ends the
// connection or time runs out. HostileEnded judges the outcome and schedules the next script, so
// each client runs one at a time. These handlers run on the scheduler thread and share its random
// generator; only the counters need a lock.
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kScriptTimeoutNs = 60'000 * kMs;
constexpr std::int64_t kWrongPasswordGapNs = 4'000 * kMs;  // 15 a minute at most

// Relative weights of the scripts, in the order of Script.
constexpr int kWeights[] = {12, 12, 10, 10, 10, 10, 14, 10, 12, 8, 6, 4, 12, 10};
static_assert(std::size(kWeights) == static_cast<std::size_t>(Script::kCount));

// The creates of one flood script, a little over half a second apart (under the flood window's
// 1000 bytes a second: a create with the codes is some 420 bytes).
constexpr int kCreatesPerFlood = 8;
constexpr std::int64_t kCreateGapNs = 600 * kMs;

// Every hostile client comes from one address, so a connection may meet the cap on that
// address's connections before login (the idle and garbage scripts hold some) before anything
// else: that refusal is as right as the reply the script provokes.
constexpr std::string_view kPreloginCapReply =
    "Too many connections from your address are not logged in.";
bool IsCapReply(std::string_view text) {
  return text.find(kPreloginCapReply) != std::string_view::npos;
}

// The replies that end each of the new attacks as the server should end it.
bool IsThrottleReply(std::string_view text) {
  return text.find("Incorrect password.") != std::string_view::npos ||
         text.find("Too many failed logins") != std::string_view::npos ||
         text.find("Too many requests from your address") != std::string_view::npos ||
         IsCapReply(text);
}

// Draws from the caller's generator, so the bytes depend on the run's seed. Any of the 256 values
// can occur, zero included.
std::string Garbage(std::mt19937_64& rng, std::size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
  return bytes;
}

}  // namespace

// Index 7 gives "h00007".
std::string HonestName(int index) {
  char name[16];
  std::snprintf(name, sizeof name, "h%05d", index);
  return name;
}

std::string HostileName(int index) {
  char name[16];
  std::snprintf(name, sizeof name, "x%05d", index);
  return name;
}

std::string HonestAddress(int index) {
  return "127.3." + std::to_string(index / 250) + "." + std::to_string(index % 250 + 1);
}

const char* ScriptName(Script script) {
  switch (script) {
    case Script::kFlood:
      return "flood in play";
    case Script::kGarbage:
      return "garbage before login";
    case Script::kGarbageInPlay:
      return "garbage in play";
    case Script::kOversized:
      return "frame over 64 KiB";
    case Script::kStopReading:
      return "in play, stops reading";
    case Script::kIdle:
      return "idle connection";
    case Script::kWrongPassword:
      return "wrong password";
    case Script::kWrongCodes:
      return "wrong codes";
    case Script::kCreateDelete:
      return "create and delete an account";
    case Script::kCodelessDelete:
      return "delete without codes";
    case Script::kSilent:
      return "silent past the login time-out";
    case Script::kCreateFlood:
      return "create flood from one address";
    case Script::kQueuedLogins:
      return "queued wrong logins from one address";
    case Script::kFriendFlood:
      return "friend adds in bursts";
    case Script::kCount:
      break;
  }
  return "";
}

void SoakDriver::HostileStart(Hostile& x) {
  if (winding_down_ || x.open) return;
  int total = 0;
  for (int w : kWeights) total += w;
  int roll = static_cast<int>(rng_() % static_cast<std::uint64_t>(total));
  int pick = 0;
  while (roll >= kWeights[pick]) roll -= kWeights[pick++];
  x.script = static_cast<Script>(pick);
  if ((x.script == Script::kCreateDelete || x.script == Script::kCreateFlood) && create_busy_) {
    x.script = Script::kWrongCodes;
  }
  // Wrong passwords are spaced out: all clients here come from one address, and a server that
  // throttles an address after many wrong passwords would refuse the honest logins as well.
  if (x.script == Script::kWrongPassword) {
    if (NowNs() < next_wrong_password_ns_) {
      x.script = Script::kWrongCodes;
    } else {
      next_wrong_password_ns_ = NowNs() + kWrongPasswordGapNs;
    }
  }
  ++x.gen;
  x.step = 0;
  x.open = true;
  x.until = NowNs() + kScriptTimeoutNs;
  std::string login;
  std::string source;
  switch (x.script) {
    case Script::kFlood:
    case Script::kGarbageInPlay:
    case Script::kStopReading:
    case Script::kFriendFlood:
      login = BenchFolder::LoginFrame(x.account, "pw");
      break;
    case Script::kOversized:
      if (rng_() % 2) login = BenchFolder::LoginFrame(x.account, "pw");
      break;
    case Script::kWrongPassword: {
      // Honest accounts too: a wrong password must not disturb a player in play.
      const std::string name =
          rng_() % 2 ? honest_[rng_() % honest_.size()]->account.name : x.account;
      login = BenchFolder::LoginFrame(name, "wrong");
      break;
    }
    case Script::kWrongCodes:
      login = wire::Frame(
          client::LoginFields(x.account, "pw", "1", "0", "0", "abc", "def", "ghi", "123"));
      break;
    case Script::kCreateDelete:
      create_busy_ = true;
      break;
    case Script::kSilent:
      source = kSilentAddress;
      break;
    case Script::kCreateFlood:
      create_busy_ = true;
      source = kCreateAddress;
      break;
    case Script::kQueuedLogins:
      source = kQueuedAddress;
      login = BenchFolder::LoginFrame(x.account, "wrong");
      break;
    default:
      break;
  }
  {
    std::lock_guard<std::mutex> lock(counts_mu_);
    ++counts_.scripts[static_cast<std::size_t>(x.script)].runs;
  }
  pool_.Open(x.id, port_, std::move(login), source);
  Schedule(x.until, x.id, x.gen, Kind::kHostileStep);
}

void SoakDriver::HostileReady(Hostile& x) {
  if (!x.open) return;
  const std::int64_t now = NowNs();
  switch (x.script) {
    case Script::kIdle:
      Schedule(now + Uniform(5, 30), x.id, x.gen, Kind::kHostileStep);
      return;
    case Script::kStopReading:
      pool_.StopReading(x.id);
      x.until = now + Uniform(10, 40);
      Schedule(now + 50 * kMs, x.id, x.gen, Kind::kHostileStep);
      return;
    case Script::kGarbageInPlay:
      // A word the server does not know, then bytes of every value: the player is kicked.
      pool_.TryWrite(x.id, "\x01" + Garbage(rng_, 300) + "\xED");
      return;
    case Script::kWrongPassword:
    case Script::kWrongCodes:
    case Script::kQueuedLogins:
      Fail(std::string("a login with a ") +
           (x.script == Script::kWrongCodes ? "wrong code" : "wrong password") + " was let in (" +
           x.account + ")");
      pool_.Close(x.id);
      return;
    case Script::kSilent:
      return;  // until the server closes it (or the script's time runs out: a failure)
    case Script::kCodelessDelete: {
      // A real account, a wrong password, no codes: the server alerts and closes.
      const std::string& name = honest_[rng_() % honest_.size()]->account.name;
      pool_.TryWrite(x.id, wire::Frame({"delimaccounted", name, "guess"}));
      return;
    }
    case Script::kCreateFlood:
      x.step = 1;
      Schedule(now, x.id, x.gen, Kind::kHostileStep);
      return;
    case Script::kCreateDelete: {
      char name[24];
      std::snprintf(name, sizeof name, "c%05d_%d", x.index, x.gen);
      x.created = name;
      x.step = 1;
      pool_.TryWrite(x.id, BenchFolder::CodedFrame("newfaccountied", x.created, "pw"));
      return;
    }
    default:
      Schedule(now, x.id, x.gen, Kind::kHostileStep);
      return;
  }
}

void SoakDriver::HostileStep(Hostile& x) {
  if (!x.open) return;
  const std::int64_t now = NowNs();
  if (x.script == Script::kSilent && now >= x.until) {
    Fail("a connection that never logged in was still open after 60 s (" + x.account + ")");
    pool_.Close(x.id);
    return;
  }
  if (x.script == Script::kCreateFlood && x.step > 0 && now < x.until) {
    if (x.step > kCreatesPerFlood) {
      pool_.Close(x.id);
      return;
    }
    char name[32];
    std::snprintf(name, sizeof name, "f%05d_%d_%d", x.index, x.gen, x.step++);
    pool_.TryWrite(x.id, BenchFolder::CodedFrame("newfaccountied", name, "pw"));
    Schedule(now + kCreateGapNs, x.id, x.gen, Kind::kHostileStep);
    return;
  }
  if (now >= x.until && x.script != Script::kStopReading) {
    pool_.Close(x.id);
    return;
  }
  switch (x.script) {
    case Script::kFlood: {
      // Bursts of 30 messages every 100 ms until the server kicks (the first burst after a quiet
      // second only opens the flood window).
      std::string burst;
      for (int i = 0; i < 30; ++i) burst += wire::Frame({"saymsg", "flood"});
      pool_.TryWrite(x.id, burst);
      Schedule(now + 100 * kMs, x.id, x.gen, Kind::kHostileStep);
      return;
    }
    case Script::kFriendFlood: {
      // Bursts of 30 adds of names nobody has (each one a write of the account's file, on the
      // store writer) every 100 ms: the adds count towards the flood window, so the server kicks.
      std::string burst;
      for (int i = 0; i < 30; ++i) {
        burst += wire::Frame({"friendsrcool", "z" + std::to_string(x.step++ % 100000)});
      }
      pool_.TryWrite(x.id, burst);
      Schedule(now + 100 * kMs, x.id, x.gen, Kind::kHostileStep);
      return;
    }
    case Script::kGarbage:
      if (x.step++ >= 3) {
        pool_.Close(x.id);
        return;
      }
      pool_.TryWrite(x.id, Garbage(rng_, 200 + rng_() % 800));
      Schedule(now + 200 * kMs, x.id, x.gen, Kind::kHostileStep);
      return;
    case Script::kOversized:
      // 16 KiB pieces without a MSG_END: past 64 KiB the server kicks.
      pool_.TryWrite(x.id, std::string(16384, 'A'));
      Schedule(now + 50 * kMs, x.id, x.gen, Kind::kHostileStep);
      return;
    case Script::kStopReading:
      if (now >= x.until) {
        pool_.Close(x.id);
        return;
      }
      // 20 requests a second, under the flood window; the replies pile up unread, past the
      // server's output limit in time.
      pool_.TryWrite(x.id, wire::Frame({"gameslist"}));
      Schedule(now + 50 * kMs, x.id, x.gen, Kind::kHostileStep);
      return;
    default:
      pool_.Close(x.id);  // idle over, or no reply in time
      return;
  }
}

// Locks counts_mu_, so callers must have released it. An unexpected reply is counted and the first
// one kept, cut to 120 characters, but it is not a failure of the run.
void SoakDriver::HostileReply(Hostile& x, bool expected, std::string_view text) {
  std::lock_guard<std::mutex> lock(counts_mu_);
  ScriptCounts& c = counts_.scripts[static_cast<std::size_t>(x.script)];
  if (expected) {
    ++c.expected_reply;
  } else {
    ++c.other_reply;
    if (c.first_other.empty()) c.first_other = std::string(text.substr(0, 120));
  }
}

void SoakDriver::HostileFrame(Hostile& x, std::string_view body) {
  if (!x.open) return;
  const wire::Message m = wire::Decode(body);
  const std::string_view text = m.Field(0);
  constexpr std::string_view kCreateThrottled =
      "Too many accounts created from your address, please wait a minute.";
  switch (x.script) {
    case Script::kSilent:
      x.step = text == "You did not log in in time." || text == kPreloginCapReply;
      return;
    case Script::kCodelessDelete:
      x.step = m.word == "ALERTMSG" && (text == "Script Kiddy Alert!" || text == kPreloginCapReply);
      return;
    case Script::kCreateFlood:
      if (m.word == "PLAINMSG") {
        HostileReply(x, text == "Your account has been created!" || text == kCreateThrottled, text);
      }
      return;
    case Script::kCreateDelete:
      break;
    default:
      return;
  }
  if (m.word != "PLAINMSG") return;
  if (x.step == 1) {
    const bool created = text == "Your account has been created!";
    // Creates from this address are throttled too: that ends the script as well.
    HostileReply(x, created || text == kCreateThrottled, text);
    if (created) {
      x.step = 2;
      pool_.TryWrite(x.id, BenchFolder::CodedFrame("delimaccounted", x.created, "pw"));
      return;
    }
  } else if (x.step == 2) {
    HostileReply(x, text == "Your account has been deleted.", text);
  }
  pool_.Close(x.id);
}

void SoakDriver::HostileEnded(Hostile& x, const std::string& why) {
  if (!x.open) return;
  x.open = false;
  if (x.script == Script::kCreateDelete || x.script == Script::kCreateFlood) create_busy_ = false;
  const bool by_server = why != kClosedHere;
  {
    std::lock_guard<std::mutex> lock(counts_mu_);
    if (by_server) ++counts_.scripts[static_cast<std::size_t>(x.script)].ended_by_server;
  }
  switch (x.script) {
    case Script::kWrongPassword:
      HostileReply(x, why.find("Incorrect password.") != std::string::npos || IsCapReply(why), why);
      break;
    case Script::kWrongCodes:
      HostileReply(x, why.find("Script Kiddy Alert!") != std::string::npos || IsCapReply(why), why);
      break;
    case Script::kQueuedLogins:
      HostileReply(x, IsThrottleReply(why), why);
      break;
    case Script::kSilent:
    case Script::kCodelessDelete:
      // The alert came, and the server closed the connection; a close of the run's end is
      // neither.
      if (by_server || !winding_down_) HostileReply(x, x.step == 1 && by_server, why);
      break;
    case Script::kFlood:
    case Script::kGarbageInPlay:
    case Script::kOversized:
    case Script::kFriendFlood:
      if (by_server || !winding_down_) HostileReply(x, by_server, why);  // kicked
      break;
    default:
      break;
  }
  if (!winding_down_) Schedule(NowNs() + Uniform(0.2, 2), x.id, x.gen, Kind::kHostileStart);
}

}  // namespace parlowen::bench
