#pragma once

#include <string>
#include <utility>

namespace parlowen {

// What kind of failure a Status reports, for callers that answer kinds differently.
enum class StatusCode {
  kOk,
  kInvalid,   // a value that is not allowed (a setting, a name, a malformed file)
  kNotFound,  // a file or entry that does not exist
  kIoError,   // the system refused or failed a read, a write or a socket operation
  // A service (the database, the bus) cannot be reached now; a later try may succeed.
  kUnavailable,
};

// The outcome of an operation that can fail for reasons outside the program (files, sockets,
// settings). Operations report failure as a value; callers decide what the player or the operator
// hears. A result cannot be dropped silently ([[nodiscard]]): a caller that does not care says so
// with a cast to void and a comment. An ok Status carries no message.
class [[nodiscard]] Status {
 public:
  static Status Ok() { return Status(); }
  static Status Error(std::string message, StatusCode code = StatusCode::kIoError) {
    return Status(code, std::move(message));
  }
  static Status Invalid(std::string message) {
    return Status(StatusCode::kInvalid, std::move(message));
  }
  static Status NotFound(std::string message) {
    return Status(StatusCode::kNotFound, std::move(message));
  }

  bool ok() const { return code_ == StatusCode::kOk; }
  explicit operator bool() const { return ok(); }
  StatusCode code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  Status() = default;
  Status(StatusCode code, std::string message) : code_(code), message_(std::move(message)) {}

  StatusCode code_ = StatusCode::kOk;
  std::string message_;
};

}  // namespace parlowen
