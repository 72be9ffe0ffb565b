/*
 * Cuts a message at each separator in one pass, storing views and copying no text.
 */
#include "protocol/fields.h"

#include "session/server_state.h"

namespace parlowen {

Fields::Fields(std::string_view message) {
  std::size_t start = 0;
  for (;;) {
    std::size_t sep = message.find(FIELD_SEP, start);
    // The tail is stored even when empty, so an empty message still gives one field.
    if (sep == std::string_view::npos) {
      fields_.push_back(message.substr(start));
      return;
    }
    fields_.push_back(message.substr(start, sep - start));
    start = sep + 1;
  }
}

}  // namespace parlowen
