#pragma once

#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace parlowen::testing {

// A nats-server of its own for a test, on a free loopback port. Stop() and Start() take it away
// and bring it back on the same port, for the reconnect tests. Stopped when destroyed.
//
//   ThrowawayNats nats;
//   ASSERT_TRUE(nats.ok()) << nats.error();
//   bus.Connect(nats.Url());
class ThrowawayNats {
 public:
  ThrowawayNats();
  ~ThrowawayNats();
  ThrowawayNats(const ThrowawayNats&) = delete;
  ThrowawayNats& operator=(const ThrowawayNats&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  std::string Url() const;
  int port() const { return port_; }

  bool Stop();
  // Starts again on the same port; true once it answers.
  bool Start();

 private:
  bool Fail(std::string why);

  TempDir dir_;
  std::string binary_;
  int port_ = 0;
  ChildProcess server_;
  std::string error_;
};

}  // namespace parlowen::testing
