#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/server_metrics.h"

// The metrics of a running server in the Prometheus text format (version 0.0.4).
namespace parlowen {

class AccountStorage;
class HashPool;
class StoreWriter;

// One reading of everything the endpoint shows.
struct MetricsReading {
  double uptime_seconds = 0;
  std::uint64_t max_players = 0;
  std::uint64_t players_in_play = 0;
  std::uint64_t connections = 0;
  std::uint64_t connections_accepted = 0;
  std::uint64_t messages_in = 0;
  std::uint64_t messages_out = 0;
  std::uint64_t saves_failed = 0;
  std::uint64_t logins[kLoginOutcomes] = {};
  std::uint64_t kicks[kKickReasons] = {};
  std::uint64_t bans[kBanSources] = {};
  std::uint64_t hash_queue = 0;    // checks and hashes waiting for a worker
  std::uint64_t hash_running = 0;  // on the workers now
  std::uint64_t writer_backlog = 0;
  std::uint64_t log_lines_dropped = 0;
  std::uint64_t writes_refused = 0;
  std::optional<std::uint64_t> database_backlog;  // accounts in a database only
  // The lobby bus, when the lobby is on one.
  bool on_bus = false;
  std::uint64_t bus_connected = 0;
  std::uint64_t bus_other_lobbies = 0;
  std::uint64_t bus_remote_players = 0;
  std::uint64_t bus_refused = 0;
  std::uint64_t bus_lost = 0;
};

// Reads the counters and the queues; safe on any thread (only relaxed atomics are read).
MetricsReading ReadMetrics(const ServerMetrics& metrics, const HashPool& hashes,
                           const StoreWriter& writer, const AccountStorage& accounts);

// The page: for each metric a "# HELP" and a "# TYPE" line, then its samples; every label value
// of a labelled metric is listed, also at 0.
std::string MetricsText(const MetricsReading& reading);

// The label values, as the page names them.
const char* LoginOutcomeLabel(LoginOutcome outcome);
const char* KickReasonLabel(KickReason reason);
const char* BanSourceLabel(BanSource source);

}  // namespace parlowen
