#pragma once

// What tests compare: a received message as readable text, a list of such lines, and what a
// handler appended to the panes and the logs. Shared by the loopback and the in-memory fixtures.

#include <array>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "session/server_observer.h"
#include "wire/frame.h"

namespace parlowen::testing {

// A message as "WORD|field|field": readable in a failed expectation. Bytes outside 32..126 are
// written as \xNN.
inline std::string Describe(const wire::Message& message) {
  std::string out = message.word;
  for (const std::string& field : message.fields) out += "|" + field;
  std::string shown;
  for (char c : out) {
    const auto code = static_cast<unsigned char>(c);
    if (code >= 32 && code <= 126) {
      shown += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", code);
      shown += hex;
    }
  }
  return shown;
}

inline std::vector<std::string> Lines(std::initializer_list<std::string> lines) {
  return std::vector<std::string>(lines);
}

// The panes and the two logs at one moment.
struct Trace {
  std::array<std::string, kPaneCount> panes;
  std::string player_log;
  std::string admin_log;
};

// What was appended between two traces (a pane or file that shrank shows its whole new text).
inline Trace Growth(const Trace& before, const Trace& after) {
  auto added = [](const std::string& a, const std::string& b) {
    return b.size() >= a.size() && b.compare(0, a.size(), a) == 0 ? b.substr(a.size()) : b;
  };
  Trace t;
  for (int p = 0; p < kPaneCount; ++p) t.panes[p] = added(before.panes[p], after.panes[p]);
  t.player_log = added(before.player_log, after.player_log);
  t.admin_log = added(before.admin_log, after.admin_log);
  return t;
}

}  // namespace parlowen::testing
