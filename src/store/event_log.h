#pragma once

#include <string>
#include <string_view>

#include "core/status.h"

namespace parlowen {

class Server;

// Appends "HH:MM:SS: TEXT" CR LF to the log file (kPlayerLog or kAdminLog) while LoggingOn is set;
// the line is on disk when it returns. A missing file is created; a missing log folder makes it
// write nothing. Server thread only.
void AppendLog(Server& server, std::string_view text, std::string_view file_name);

// The text with `width` characters at the first occurrence of `searched` (letter case ignored)
// replaced; the text unchanged when there is none or the width reaches past the end.
std::string ReplaceFirst(std::string_view text, std::string_view searched,
                         std::string_view replacement, int width);

// Writes the seven panes into logs/D/T/, D the short date and T the time with their separators
// replaced by ".".
Status SaveChatPanes(Server& server);

}  // namespace parlowen
