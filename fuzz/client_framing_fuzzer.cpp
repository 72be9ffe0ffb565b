// The wire framing, as the client decodes it, on arbitrary streams: cutting a stream into messages
// does not depend on how it arrives, every cut body decodes, and a decoded message framed again
// decodes to itself.
//
// Input layout: byte 0 seeds the sizes of the pieces the stream is fed in; the rest is the stream.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/frame.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

std::vector<std::string> CutWhole(std::string_view stream) {
  parlowen::wire::Decoder decoder;
  decoder.Feed(stream);
  std::vector<std::string> bodies;
  while (auto body = decoder.Next()) bodies.push_back(*body);
  return bodies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  namespace wire = parlowen::wire;
  using parlowen::MSG_END;
  if (size == 0) return 0;
  unsigned seed = bytes[0];
  const std::string_view stream(reinterpret_cast<const char*>(bytes) + 1, size - 1);

  // Fed in pieces of 1 to 16 bytes, taking the bodies out as they complete.
  wire::Decoder decoder;
  std::vector<std::string> bodies;
  for (std::size_t at = 0; at < stream.size();) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t piece = 1 + (seed >> 16) % 16;
    decoder.Feed(stream.substr(at, piece));
    at += piece;
    while (auto body = decoder.Next()) bodies.push_back(*body);
  }
  Check(bodies == CutWhole(stream));
  Check(decoder.Pending() == stream.substr(stream.rfind(MSG_END) == std::string_view::npos
                                               ? 0
                                               : stream.rfind(MSG_END) + 1));

  for (const std::string& body : bodies) {
    Check(body.find(MSG_END) == std::string::npos);
    const wire::Message message = wire::Decode(body);
    std::vector<std::string> fields{message.word};
    fields.insert(fields.end(), message.fields.begin(), message.fields.end());
    const std::string framed =
        message.trailing_separator ? wire::Frame(fields) : wire::FrameRaw(fields);
    Check(framed.back() == MSG_END);
    Check(wire::Decode(std::string_view(framed).substr(0, framed.size() - 1)) == message);
  }
  return 0;
}
