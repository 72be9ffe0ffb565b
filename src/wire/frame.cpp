/*
 * Turns lists of fields into framed messages and cuts received bytes back into messages. Frame and
 * FrameRaw share one builder and differ only in a flag. On the way in, Feed appends to the
 * decoder's buffer, Next cuts out one body at a time, and Decode splits that body into word and
 * fields. The builder copies field bytes unchecked, so callers must keep FIELD_SEP and MSG_END out
 * of them.
 */
#include "wire/frame.h"

#include <algorithm>

namespace parlowen::wire {
namespace {

template <typename Range>
std::string FrameImpl(const Range& fields, bool trailing_separator) {
  // Starts at 1 for MSG_END and adds one separator per field: {"saymsg", "hi"} reserves 1 + 7 + 3
  // = 11 bytes, of which the raw form fills 10.
  std::size_t size = 1;
  for (const auto& field : fields) size += std::string_view(field).size() + 1;
  std::string out;
  out.reserve(size);
  bool first = true;
  for (const auto& field : fields) {
    if (!first && !trailing_separator) out.push_back(FIELD_SEP);
    out.append(std::string_view(field));
    if (trailing_separator) out.push_back(FIELD_SEP);
    first = false;
  }
  out.push_back(MSG_END);
  return out;
}

}  // namespace

std::string Frame(std::initializer_list<std::string_view> fields) {
  return FrameImpl(fields, true);
}

std::string Frame(const std::vector<std::string>& fields) {
  return FrameImpl(fields, true);
}

std::string FrameRaw(std::initializer_list<std::string_view> fields) {
  return FrameImpl(fields, false);
}

std::string FrameRaw(const std::vector<std::string>& fields) {
  return FrameImpl(fields, false);
}

Fields::Fields(std::string_view body) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t sep = body.find(FIELD_SEP, start);
    if (sep == std::string_view::npos) {
      // After a final separator `start` equals body.size(), where substr is still valid and gives
      // the empty last field.
      fields_.push_back(body.substr(start));
      return;
    }
    fields_.push_back(body.substr(start, sep - start));
    start = sep + 1;
  }
}

std::vector<std::string> SplitFields(std::string_view body) {
  const Fields fields(body);
  std::vector<std::string> out;
  out.reserve(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) out.emplace_back(fields[i]);
  return out;
}

std::string_view Message::Field(std::size_t i) const {
  return i < fields.size() ? std::string_view(fields[i]) : std::string_view();
}

Message Decode(std::string_view body) {
  std::vector<std::string> parts = SplitFields(body);
  Message message;
  message.trailing_separator = !body.empty() && body.back() == FIELD_SEP;
  // A body that ends in a separator splits into at least two parts, so front() below still exists:
  // "\0" gives {"", ""}, then an empty word and no fields.
  if (message.trailing_separator) parts.pop_back();
  message.word = std::move(parts.front());
  message.fields.assign(std::make_move_iterator(parts.begin() + 1),
                        std::make_move_iterator(parts.end()));
  return message;
}

void Decoder::Feed(std::string_view bytes) {
  Compact();
  buffer_.append(bytes);
}

std::optional<std::string> Decoder::Next() {
  const std::optional<std::string_view> body = NextBody(buffer_, consumed_);
  if (!body) {
    Compact();
    return std::nullopt;
  }
  // Copies the body, because the view points into buffer_, which the next Feed or Compact changes.
  // NextBody has already moved consumed_ past the MSG_END.
  return std::string(*body);
}

std::string Decoder::TakeRaw(std::size_t count) {
  // consumed_ never passes buffer_.size(), so the subtraction cannot wrap. With 10 bytes buffered
  // and 4 consumed, a count of 100 becomes 6.
  count = std::min(count, buffer_.size() - consumed_);
  std::string raw = buffer_.substr(consumed_, count);
  consumed_ += count;
  Compact();
  return raw;
}

void Decoder::Compact() {
  buffer_.erase(0, consumed_);
  consumed_ = 0;
}

}  // namespace parlowen::wire
