#pragma once

#include <functional>
#include <string_view>

#include "core/status.h"
#include "session/views.h"

// What the lobby writes to its logs, and the snapshot of its chat panes. Server thread only; the
// writes run on the store writer, in the order they are handed over (store/store_writer.h).
namespace parlowen {

class Lobby;

// Hands "HH:MM:SS: TEXT" CR LF (the lobby clock's time of day) to the log file (kPlayerLog or
// kAdminLog) while LoggingOn is set, counted for the slot whose message is being handled
// (Lobby::ChargeLogLine). A line that cannot be written is lost, silently: logging never changes
// what a player is told.
void AppendLog(Journal journal, std::string_view text, std::string_view file_name);

// Hands the seven panes (kPaneFiles, their texts as they are now) to the writer, which writes
// them into logs/D/T/ as SavePaneSnapshot does, D and T from one reading of the lobby's clock.
// `done(status)` runs on the writer thread when the files are written or have failed; without it
// a failure is said in one line on standard error.
void SaveChatPanes(Lobby& lobby, std::function<void(const Status&)> done = {});

// Writes one line (a LF is added) on standard error for the operator and flushes it; any thread.
void ReportToOperator(std::string_view line);

}  // namespace parlowen
