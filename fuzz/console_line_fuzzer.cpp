// The terminal console's parser on arbitrary lines: it never fails, it answers every line with a
// command, nothing, or one line of error text, and a command's text is the end of the line exactly
// as typed.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/console_line.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using parlowen::ParsedLine;
  const std::string_view line(reinterpret_cast<const char*>(bytes), size);
  const ParsedLine parsed = parlowen::ParseConsoleLine(line);
  switch (parsed.kind) {
    case ParsedLine::Kind::kCommand: {
      const std::string& text = parsed.command.text;
      // TEXT, REASON and SCORE are the rest of the line as typed (a CR before the end removed).
      std::string_view rest = line;
      if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
      Check(text.size() <= rest.size() && rest.substr(rest.size() - text.size()) == text);
      Check(!parsed.command.entry_text.has_value());
      break;
    }
    case ParsedLine::Kind::kError:
      Check(!parsed.error.empty() && parsed.error.find('\n') == std::string::npos);
      break;
    case ParsedLine::Kind::kEmpty:
      break;
  }
  // The same line always parses the same way.
  const ParsedLine again = parlowen::ParseConsoleLine(line);
  Check(again.kind == parsed.kind && again.command.text == parsed.command.text &&
        again.command.number == parsed.command.number && again.error == parsed.error);
  return 0;
}
