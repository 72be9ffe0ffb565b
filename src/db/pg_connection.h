#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"

// libpq's types, kept out of the callers' includes.
struct pg_conn;
struct pg_result;

// A small owner of one libpq connection: connect, run parameterised statements, read the rows.
// Every text goes to and comes from the server as the 8-bit text of the data files, one byte per
// character (the connection speaks LATIN1, so each byte keeps its value in a UTF8 database).
namespace parlowen {

// One parameter of a statement, sent as text. std::nullopt is SQL NULL.
class PgParam {
 public:
  PgParam(std::nullopt_t) {}  // NOLINT: implicit, as the other forms are
  PgParam(std::string_view text) : value_(std::string(text)) {}
  PgParam(const std::string& text) : value_(text) {}
  PgParam(const char* text) : value_(std::string(text)) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) PgParam(T number)
      : value_(std::to_string(number)) {}
  PgParam(bool flag) : value_(flag ? "true" : "false") {}

  const std::optional<std::string>& value() const { return value_; }

 private:
  std::optional<std::string> value_;
};

// The rows of one statement, owned (move only).
class PgResult {
 public:
  PgResult() = default;
  explicit PgResult(pg_result* result) : result_(result) {}
  ~PgResult();
  PgResult(PgResult&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
  PgResult& operator=(PgResult&& other) noexcept;
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;

  int rows() const;
  int columns() const;
  bool IsNull(int row, int column) const;
  // The value as text (empty for NULL); valid while the result lives.
  std::string_view Text(int row, int column) const;
  // The value as a whole number; empty for NULL or a value that is not one.
  std::optional<std::int64_t> Number(int row, int column) const;
  // Rows that an INSERT, UPDATE or DELETE touched.
  std::int64_t affected() const;

 private:
  pg_result* result_ = nullptr;
};

// One connection. Not shared between threads: one thread at a time uses it (a database thread
// owns its own). Errors come back as Status values:
//   kUnavailable  the connection could not be made or was lost (try again later)
//   kIoError      the server refused the statement (LastSqlState() says why)
//   kInvalid      the statement was not sent (a parameter holds a NUL byte)
// A message holds the server's primary message and SQLSTATE only, never its detail, which can
// quote a row's values (a password hash among them).
class PgConnection {
 public:
  PgConnection() = default;
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Connects to `uri` (any form libpq takes), ending a former connection first. Waits for the
  // server; a connect_timeout of 10 s and TCP keepalives apply unless the URI sets its own. The
  // password comes from libpq's own means (~/.pgpass, PGPASSFILE, the passfile parameter).
  Status Connect(std::string_view uri);
  // Connects again to the URI of the last Connect.
  Status Reconnect();
  void Close();
  // Whether the connection is up as far as is known without a round trip; input the server has
  // sent meanwhile (a notice that it is shutting down) is read first, so a server that has
  // closed the connection is seen here.
  bool Connected();

  Status Exec(std::string_view sql, std::initializer_list<PgParam> params = {},
              PgResult* result = nullptr);
  Status Exec(std::string_view sql, const std::vector<PgParam>& params, PgResult* result = nullptr);
  // Runs a script of several statements without parameters (the embedded migrations; never a
  // text from outside).
  Status ExecScript(std::string_view sql);
  // BEGIN, `body`, then COMMIT when it returned ok, ROLLBACK otherwise; the body's status (or
  // the COMMIT's) is returned.
  Status InTransaction(const std::function<Status()>& body);

  // The connection's socket, for a wait on notifications (poll for input); -1 when there is none.
  int Socket() const;
  // Reads what the server has sent without waiting and takes every notification it held (channel
  // and payload, in the order sent). kUnavailable when the connection was lost.
  struct Notification {
    std::string channel;
    std::string payload;
  };
  Status TakeNotifications(std::vector<Notification>& notes);

  // The SQLSTATE of the last statement that failed on the server ("23505" a unique violation);
  // empty when the last statement succeeded or never reached the server.
  const std::string& LastSqlState() const { return sql_state_; }

  // Raises the error `uri` would give: kInvalid when libpq cannot read it or when it holds a
  // password (a password on a command line is visible to every user of the machine). The
  // message never repeats the URI.
  static Status CheckUri(std::string_view uri);

 private:
  Status Outcome(pg_result* raw, PgResult* result);
  Status Run(std::string_view sql, const PgParam* params, std::size_t count, PgResult* result);

  pg_conn* conn_ = nullptr;
  std::string uri_;
  std::string sql_state_;
};

}  // namespace parlowen
