#pragma once

#include <string>
#include <string_view>

#include "core/status.h"

namespace parlowen {

class Server;

// Appends "HH:MM:SS: TEXT" CR LF to the log file (kPlayerLog or kAdminLog) while LoggingOn is set;
// the line is in the file when it returns (opened, appended, closed). CR or LF inside the text
// becomes a space, so one event is one line. A missing file is created; a missing log folder makes
// it write nothing, silently. Server thread only.
void AppendLog(Server& server, std::string_view text, std::string_view file_name);

// The text with `width` characters at the first occurrence of `searched` (letter case ignored)
// replaced; the text unchanged when there is none or the width reaches past the end.
std::string ReplaceFirst(std::string_view text, std::string_view searched,
                         std::string_view replacement, int width);

// Writes the seven panes into logs/D/T/ (folders created as needed), D the short date and T the
// time of day, each with its first three separators ("/" and ":") replaced by "." through
// ReplaceFirst; both come from one reading of the clock. Each file (kPaneFiles) holds the pane's
// text and CR LF and replaces an older one atomically. A failure is reported; the other panes are
// still written.
Status SaveChatPanes(Server& server);

}  // namespace parlowen
