#include "wire/notices.h"

#include "wire/frame.h"
#include "wire/messages.h"

namespace parlowen {

std::string GlobalNotice(std::string_view text, std::uint8_t number) {
  return wire::Frame({wire::kGlobalNotice.word, text, std::to_string(number)});
}

std::string AdminNotice(std::string_view text, std::uint8_t number) {
  return wire::Frame({wire::kAdminNotice.word, text, std::to_string(number)});
}

std::string PlayerNotice(std::string_view text, std::uint8_t number) {
  return wire::Frame({wire::kPlayerNotice.word, text, std::to_string(number)});
}

std::string AlertNotice(std::string_view text) {
  return wire::Frame({wire::kAlertNotice.word, text});
}

std::string PlainNotice(std::string_view text, std::int32_t number) {
  return wire::Frame({wire::kPlainNotice.word, text, std::to_string(number)});
}

std::string ShutdownNotice() {
  return wire::Frame(
      {wire::kGlobalNotice.word, "The server is down, please try to reconnect later."});
}

std::string StatusReply(int count_playing) {
  std::string reply = std::string(" ").append(std::to_string(count_playing));
  reply.resize(3, ' ');
  return reply;
}

}  // namespace parlowen
