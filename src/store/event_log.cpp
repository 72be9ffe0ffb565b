#include "store/event_log.h"

#include "core/server.h"

namespace parlowen {

void AppendLog(Server&, std::string_view, std::string_view) {}

std::string ReplaceFirst(std::string_view text, std::string_view, std::string_view, int) {
  return std::string(text);
}

Status SaveChatPanes(Server&) {
  return Status::Ok();
}

}  // namespace parlowen
