#pragma once

#include <string_view>

#include "core/status.h"

// What the lobby writes to its logs, and the snapshot of its chat panes. Server thread only.
namespace parlowen {

class Lobby;

// Appends "HH:MM:SS: TEXT" CR LF (the lobby clock's time of day) to the log file (kPlayerLog or
// kAdminLog) while LoggingOn is set. A line that cannot be written is lost, silently: logging
// never changes what a player is told.
void AppendLog(Lobby& lobby, std::string_view text, std::string_view file_name);

// Writes the seven panes (kPaneFiles) into logs/D/T/ as SavePaneSnapshot does, D and T from one
// reading of the lobby's clock.
[[nodiscard]] Status SaveChatPanes(Lobby& lobby);

}  // namespace parlowen
