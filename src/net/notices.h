#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// The server's outgoing message layouts, as plain functions over texts. Every framed message is
// the name, FIELD_SEP, each further field followed by FIELD_SEP, then MSG_END.
namespace parlowen {

std::string FrameMessage(std::initializer_list<std::string_view> fields);
std::string FrameMessage(const std::vector<std::string>& fields);

std::string GlobalNotice(std::string_view text, std::uint8_t number);
std::string AdminNotice(std::string_view text, std::uint8_t number);
std::string PlayerNotice(std::string_view text, std::uint8_t number);
std::string AlertNotice(std::string_view text);
std::string PlainNotice(std::string_view text, std::int32_t number);

// "GLOBALMSG", the shutdown text, MSG_END: no number field.
std::string ShutdownNotice();

// The status query's reply, exactly 3 characters: a space and the count, padded with spaces on
// the right or cut after the third character (" 2 " for 2, " 12" for 123).
std::string StatusReply(int count_playing);

}  // namespace parlowen
