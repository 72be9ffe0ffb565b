#pragma once

#include <string>
#include <utility>

namespace parlowen {

// The outcome of an operation that can fail for reasons outside the program (files, sockets,
// settings). Operations report failure as a value; callers decide what the player or the operator
// hears. An ok Status carries no message.
class Status {
 public:
  static Status Ok() { return Status(); }
  static Status Error(std::string message) { return Status(std::move(message)); }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& message() const { return message_; }

 private:
  Status() = default;
  explicit Status(std::string message) : failed_(true), message_(std::move(message)) {}

  bool failed_ = false;
  std::string message_;
};

}  // namespace parlowen
