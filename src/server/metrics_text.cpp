/*
 * Turns the server's live counters into a page of text in two steps. ReadMetrics copies counters
 * and queue lengths into a plain MetricsReading, and MetricsText formats that copy without going
 * back to the server. ReadMetrics leaves uptime_seconds and max_players at 0, so the caller has to
 * set them between the two calls. The label tables serve both the page and the public label
 * functions, which keeps their wording the same.
 */
#include "server/metrics_text.h"

#include <cstdio>
#include <string_view>

#include "store/account_storage.h"
#include "store/hash_pool.h"
#include "store/store_writer.h"

namespace parlowen {
namespace {

// Indexed by the value of LoginOutcome, so the order here must follow the enumerators: index 1
// names the count in logins[1] "wrong_password". A longer list does not compile, but a shorter one
// leaves null pointers at its end, so a new outcome needs its label here too.
constexpr const char* kLoginOutcomeLabels[kLoginOutcomes] = {
    "ok",      "wrong_password", "throttled", "unreadable", "no_account",
    "in_play", "bad_name",       "outdated",  "bad_codes",
};
// Ordered by the value of KickReason under the same rule; kicks[5] is shown as "administrator".
constexpr const char* kKickReasonLabels[kKickReasons] = {
    "data_flooding",     "packet_flooding", "admin_cloning", "unknown_word",
    "text_modification", "administrator",   "operator",
};
constexpr const char* kBanSourceLabels[kBanSources] = {"administrator", "operator"};

// Builds the page by appending to one string. Names, help texts and label values are written as
// given, without escaping, so they must hold no line break, backslash or double quote.
class Page {
 public:
  // Has to come once for a metric and ahead of its samples, as the text format groups them under
  // these two lines.
  void Head(std::string_view name, std::string_view type, std::string_view help) {
    text_.append("# HELP ").append(name).append(" ").append(help).append("\n");
    text_.append("# TYPE ").append(name).append(" ").append(type).append("\n");
  }
  void Sample(std::string_view name, std::uint64_t value) {
    text_.append(name).append(" ").append(std::to_string(value)).append("\n");
  }
  // With the name parlowen_kicks_total, the label reason, the label value operator and the value
  // 3, the line reads: parlowen_kicks_total{reason="operator"} 3
  void Sample(std::string_view name, std::string_view label, std::string_view label_value,
              std::uint64_t value) {
    text_.append(name).append("{").append(label).append("=\"").append(label_value).append("\"} ");
    text_.append(std::to_string(value)).append("\n");
  }
  void One(std::string_view name, std::string_view type, std::string_view help,
           std::uint64_t value) {
    Head(name, type, help);
    Sample(name, value);
  }
  // N is deduced from both arrays, so a label table and a value array of different lengths do not
  // compile. The type is fixed to counter, which rules out labelled gauges here.
  template <std::size_t N>
  void Labelled(std::string_view name, std::string_view help, std::string_view label,
                const char* const (&labels)[N], const std::uint64_t (&values)[N]) {
    Head(name, "counter", help);
    for (std::size_t i = 0; i < N; ++i) Sample(name, label, labels[i], values[i]);
  }
  // Gives direct access to the buffer for a sample that is no whole number, and for moving the
  // finished page out.
  std::string& text() { return text_; }

 private:
  std::string text_;
};

}  // namespace

// The value is used as an index without a range check, so it must be a real enumerator below
// kLoginOutcomes.
const char* LoginOutcomeLabel(LoginOutcome outcome) {
  return kLoginOutcomeLabels[static_cast<std::size_t>(outcome)];
}

const char* KickReasonLabel(KickReason reason) {
  return kKickReasonLabels[static_cast<std::size_t>(reason)];
}

const char* BanSourceLabel(BanSource source) {
  return kBanSourceLabels[static_cast<std::size_t>(source)];
}

// Each counter is loaded on its own while the server may go on counting, so the result is no
// snapshot of a single moment: related values, such as connections and connections_accepted, can
// be slightly out of step.
MetricsReading ReadMetrics(const ServerMetrics& metrics, const HashPool& hashes,
                           const StoreWriter& writer, const AccountStorage& accounts) {
  using M = ServerMetrics;
  MetricsReading r;
  r.players_in_play = M::Read(metrics.players_in_play);
  r.connections = M::Read(metrics.connections);
  r.connections_accepted = M::Read(metrics.connections_accepted);
  r.messages_in = M::Read(metrics.messages_in);
  r.messages_out = M::Read(metrics.messages_out);
  r.saves_failed = M::Read(metrics.saves_failed);
  for (std::size_t i = 0; i < kLoginOutcomes; ++i) r.logins[i] = M::Read(metrics.logins[i]);
  for (std::size_t i = 0; i < kKickReasons; ++i) r.kicks[i] = M::Read(metrics.kicks[i]);
  for (std::size_t i = 0; i < kBanSources; ++i) r.bans[i] = M::Read(metrics.bans[i]);
  r.hash_queue = hashes.waiting();
  r.hash_running = hashes.running();
  r.writer_backlog = writer.Backlog();
  r.log_lines_dropped = writer.LinesDropped();
  r.writes_refused = writer.JobsRefused();
  // Stays unset when the storage reports no backlog, which MetricsText tells apart from a backlog
  // of 0.
  if (const auto backlog = accounts.DatabaseBacklog()) r.database_backlog = *backlog;
  // Any joined value but 0 counts as being on the bus. The bus values below are read either way;
  // this flag alone decides whether they are shown.
  r.on_bus = M::Read(metrics.bus.joined) != 0;
  r.bus_connected = M::Read(metrics.bus.connected);
  r.bus_other_lobbies = M::Read(metrics.bus.other_lobbies);
  r.bus_remote_players = M::Read(metrics.bus.remote_players);
  r.bus_refused = M::Read(metrics.bus.refused);
  r.bus_lost = M::Read(metrics.bus.lost);
  return r;
}

std::string MetricsText(const MetricsReading& r) {
  Page page;
  char uptime[32];
  // Written by hand because Sample takes whole numbers only. Three decimals are kept, so 12.3456
  // becomes 12.346.
  std::snprintf(uptime, sizeof uptime, "%.3f", r.uptime_seconds);
  page.Head("parlowen_uptime_seconds", "gauge", "Seconds since the server started.");
  page.text().append("parlowen_uptime_seconds ").append(uptime).append("\n");
  page.One("parlowen_max_players", "gauge", "MAX_PLAYERS: the slots of the player table.",
           r.max_players);
  page.One("parlowen_players_in_play", "gauge", "Players logged in and in play.",
           r.players_in_play);
  page.One("parlowen_connections", "gauge", "Connections on a slot that have not ended.",
           r.connections);
  page.One("parlowen_connections_accepted_total", "counter", "Connections placed on a slot.",
           r.connections_accepted);
  page.Labelled("parlowen_logins_total", "Login requests answered, by outcome.", "outcome",
                kLoginOutcomeLabels, r.logins);
  page.One("parlowen_messages_in_total", "counter", "Complete client messages handled.",
           r.messages_in);
  page.One("parlowen_messages_out_total", "counter",
           "Messages queued for a connection; a fan-out counts once per receiver.", r.messages_out);
  page.Labelled("parlowen_kicks_total", "Connections kicked, by cause.", "reason",
                kKickReasonLabels, r.kicks);
  page.Labelled("parlowen_bans_total", "Bans stored in the ban list, by who made them.", "by",
                kBanSourceLabels, r.bans);
  page.One("parlowen_hash_queue", "gauge", "Password checks and hashes waiting for a worker.",
           r.hash_queue);
  page.One("parlowen_hash_running", "gauge", "Password checks and hashes on the workers now.",
           r.hash_running);
  page.One("parlowen_store_writer_backlog", "gauge",
           "File writes queued for the store writer and not yet done.", r.writer_backlog);
  page.One("parlowen_log_lines_dropped_total", "counter",
           "Log lines lost because too many were waiting for the store writer.",
           r.log_lines_dropped);
  page.One("parlowen_store_writes_refused_total", "counter",
           "File writes refused (and answered as failed) because the store writer's backlog was "
           "full.",
           r.writes_refused);
  page.One("parlowen_saves_failed_total", "counter", "Account saves that wrote nothing.",
           r.saves_failed);
  // Tests whether there is a value, not whether it is above 0, so an idle database still shows its
  // 0.
  if (r.database_backlog) {
    page.One("parlowen_database_backlog", "gauge",
             "Account reads, checks and writes handed to the database and not yet answered.",
             *r.database_backlog);
  }
  // Off the bus these metrics are left out altogether; a parlowen_bus_connected of 0 would look
  // like a lobby whose bus does not answer.
  if (r.on_bus) {
    page.One("parlowen_bus_connected", "gauge", "1 while the lobby bus answers, else 0.",
             r.bus_connected);
    page.One("parlowen_bus_other_lobbies", "gauge", "Other lobbies heard from on the bus lately.",
             r.bus_other_lobbies);
    page.One("parlowen_bus_remote_players", "gauge",
             "Players in play on the other lobbies, as their last beats said.",
             r.bus_remote_players);
    page.One("parlowen_bus_refused_total", "counter", "Messages from the bus refused as malformed.",
             r.bus_refused);
    page.One("parlowen_bus_lost_total", "counter",
             "Messages that did not go out to the bus, or came and were dropped unread.",
             r.bus_lost);
  }
  // text() returns a reference, so without the move the whole page would be copied; page is not
  // used again after this.
  return std::move(page.text());
}

}  // namespace parlowen
