/*
 * Builds each framed message by handing its name and fields, numbers already turned into decimal
 * text, to one template that copies them into a new string; the status reply alone is built
 * without framing.
 */
#include "net/notices.h"

#include <algorithm>

#include "core/constants.h"

namespace parlowen {
namespace {

template <typename Range>
std::string Frame(const Range& fields) {
  // One for MSG_END, then each field with its separator, so the appends below need no
  // reallocation: "ALERTMSG" with "hi" gives 1 + 9 + 3 = 13.
  std::size_t size = 1;
  for (std::string_view field : fields) size += field.size() + 1;
  std::string out;
  out.reserve(size);
  for (std::string_view field : fields) {
    out.append(field);
    out.push_back(FIELD_SEP);
  }
  out.push_back(MSG_END);
  return out;
}

}  // namespace

std::string FrameMessage(std::initializer_list<std::string_view> fields) {
  return Frame(fields);
}

std::string FrameMessage(const std::vector<std::string>& fields) {
  return Frame(fields);
}

std::string GlobalNotice(std::string_view text, std::uint8_t number) {
  // The std::to_string temporary lives until the call has returned, so the view of it is valid
  // while Frame copies it.
  return FrameMessage({"GLOBALMSG", text, std::to_string(number)});
}

std::string AdminNotice(std::string_view text, std::uint8_t number) {
  return FrameMessage({"ADMINMSG", text, std::to_string(number)});
}

std::string PlayerNotice(std::string_view text, std::uint8_t number) {
  return FrameMessage({"PLAYERMSG", text, std::to_string(number)});
}

std::string AlertNotice(std::string_view text) {
  return FrameMessage({"ALERTMSG", text});
}

std::string PlainNotice(std::string_view text, std::int32_t number) {
  return FrameMessage({"PLAINMSG", text, std::to_string(number)});
}

std::string ShutdownNotice() {
  return FrameMessage({"GLOBALMSG", "The server is down, please try to reconnect later."});
}

std::string StatusReply(int count_playing) {
  std::string reply = std::string(" ").append(std::to_string(count_playing));
  // One resize both pads and cuts: 7 stands at " 7" and gains a space, 1234 stands at " 1234" and
  // keeps " 12".
  reply.resize(3, ' ');
  return reply;
}

}  // namespace parlowen
