/*
 * Wraps libpq so that a connection and each statement's rows are freed by their owners and
 * failures come back as Status values. Both Exec forms pass through Run, which turns the
 * parameters into C strings, and Outcome then judges what the server answered; ExecScript goes
 * straight to Outcome. Outcome also sets sql_state_, which InTransaction has to preserve across
 * its own ROLLBACK. Connect stores the URI and leaves the work to Reconnect, so a lost connection
 * can be made again without the caller supplying it.
 */
#include "db/pg_connection.h"

#include <libpq-fe.h>

#include "core/text.h"

namespace parlowen {
namespace {

// The libpq message with its trailing line end taken off.
std::string CleanMessage(const char* text) {
  std::string message = text != nullptr ? text : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
    message.pop_back();
  }
  return OneLine(message);
}

}  // namespace

PgResult::~PgResult() {
  if (result_ != nullptr) PQclear(result_);
}

// Frees the result held so far before taking the other's. The self check matters: without it, a
// self-assignment would clear the result and then keep nothing.
PgResult& PgResult::operator=(PgResult&& other) noexcept {
  if (this != &other) {
    if (result_ != nullptr) PQclear(result_);
    result_ = other.result_;
    other.result_ = nullptr;
  }
  return *this;
}

int PgResult::rows() const {
  return result_ != nullptr ? PQntuples(result_) : 0;
}

int PgResult::columns() const {
  return result_ != nullptr ? PQnfields(result_) : 0;
}

bool PgResult::IsNull(int row, int column) const {
  // An empty owner or a cell past the end reads as NULL, so Text and Number need no range checks
  // of their own.
  return result_ == nullptr || row >= rows() || column >= columns() ||
         PQgetisnull(result_, row, column) != 0;
}

std::string_view PgResult::Text(int row, int column) const {
  if (IsNull(row, column)) return {};
  // The view points into libpq's own memory. SQL NULL and an empty string both give an empty view;
  // only IsNull tells them apart.
  return {PQgetvalue(result_, row, column),
          static_cast<std::size_t>(PQgetlength(result_, row, column))};
}

std::optional<std::int64_t> PgResult::Number(int row, int column) const {
  if (IsNull(row, column)) return std::nullopt;
  return ParseWholeNumber(Text(row, column));
}

std::int64_t PgResult::affected() const {
  if (result_ == nullptr) return 0;
  // libpq gives the count as text, such as "3", and an empty string for commands without one, such
  // as CREATE TABLE; what does not parse counts as 0.
  return ParseWholeNumber(PQcmdTuples(result_)).value_or(0);
}

PgConnection::~PgConnection() {
  Close();
}

void PgConnection::Close() {
  if (conn_ != nullptr) PQfinish(conn_);
  // The null keeps a second Close, or the destructor after it, from finishing the same connection
  // twice. uri_ stays for Reconnect.
  conn_ = nullptr;
}

Status PgConnection::Connect(std::string_view uri) {
  uri_ = std::string(uri);
  return Reconnect();
}

Status PgConnection::Reconnect() {
  Close();
  sql_state_.clear();
  // Defaults first, then the URI (which overrides them), then the encoding, which is not the
  // caller's choice: the store's texts are bytes.
  const std::string expand = uri_;
  const char* keys[] = {
      "connect_timeout",  "keepalives_idle", "keepalives_interval", "keepalives_count",
      "application_name", "dbname",          "client_encoding",     nullptr};
  const char* values[] = {"10", "30", "10", "3", "parlowen", expand.c_str(), "LATIN1", nullptr};
  // The final 1 lets libpq expand dbname as a whole URI. Where a keyword repeats, the later one
  // wins: a connect_timeout of 3 in the URI replaces the "10" before it, while client_encoding
  // stands after dbname and so keeps LATIN1.
  conn_ = PQconnectdbParams(keys, values, 1);
  if (conn_ == nullptr)
    return Status::Error("no memory for a database connection", StatusCode::kUnavailable);
  // libpq returns an object even for a failed attempt. Its message lives in that object, so the
  // Status is built before Close frees it.
  if (PQstatus(conn_) != CONNECTION_OK) {
    Status failed =
        Status::Error("cannot connect to the database: " + CleanMessage(PQerrorMessage(conn_)),
                      StatusCode::kUnavailable);
    Close();
    return failed;
  }
  // The server's notices ("relation already exists, skipping") are not errors; they are not
  // printed.
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
  return Status::Ok();
}

bool PgConnection::Connected() {
  if (conn_ == nullptr) return false;
  // Input is read only when no transaction or statement is under way. Notifications that this read
  // brings in are freed, so a later TakeNotifications does not return them.
  if (PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE) {
    // Reads without waiting what the server has sent since the last statement: a server that
    // shut down has sent its last words and closed the socket, and libpq marks the connection.
    // The second read finds the end of the stream after the server's last message.
    if (PQconsumeInput(conn_) == 1) (void)PQconsumeInput(conn_);
    while (PGnotify* note = PQnotifies(conn_)) PQfreemem(note);
  }
  return PQstatus(conn_) == CONNECTION_OK;
}

int PgConnection::Socket() const {
  return conn_ != nullptr ? PQsocket(conn_) : -1;
}

Status PgConnection::TakeNotifications(std::vector<Notification>& notes) {
  // Cleared first, so a failed call leaves no notes from an earlier one.
  notes.clear();
  if (conn_ == nullptr || PQconsumeInput(conn_) != 1 || PQstatus(conn_) != CONNECTION_OK) {
    return Status::Error("the database connection was lost", StatusCode::kUnavailable);
  }
  while (PGnotify* note = PQnotifies(conn_)) {
    notes.push_back(
        {note->relname != nullptr ? note->relname : "", note->extra != nullptr ? note->extra : ""});
    PQfreemem(note);
  }
  return Status::Ok();
}

Status PgConnection::Outcome(pg_result* raw, PgResult* result) {
  // Takes ownership at once, so every return path frees raw unless it is moved into the caller's
  // result. On failure the caller's result is left untouched.
  PgResult owned(raw);
  const ExecStatusType status = raw != nullptr ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
    sql_state_.clear();
    if (result != nullptr) *result = std::move(owned);
    return Status::Ok();
  }
  const bool lost = conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK;
  const char* state = raw != nullptr ? PQresultErrorField(raw, PG_DIAG_SQLSTATE) : nullptr;
  const char* primary = raw != nullptr ? PQresultErrorField(raw, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  // Copied, because the field's text is freed together with raw on return.
  sql_state_ = state != nullptr ? state : "";
  std::string message =
      primary != nullptr ? CleanMessage(primary) : CleanMessage(conn_ ? PQerrorMessage(conn_) : "");
  if (!sql_state_.empty()) message += " (SQLSTATE " + sql_state_ + ")";
  if (lost) {
    return Status::Error("the database connection was lost: " + message, StatusCode::kUnavailable);
  }
  return Status::Error("the database refused a statement: " + message);
}

Status PgConnection::Run(std::string_view sql, const PgParam* params, std::size_t count,
                         PgResult* result) {
  if (conn_ == nullptr) {
    return Status::Error("not connected to the database", StatusCode::kUnavailable);
  }
  std::vector<const char*> values(count, nullptr);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& value = params[i].value();
    if (!value) continue;
    // libpq reads a text parameter up to its first NUL, so "ab\0cd" would be stored as "ab".
    if (value->find('\0') != std::string::npos) {
      return Status::Invalid("a value for the database holds a NUL byte");
    }
    // Points into the caller's parameters, which must outlive the PQexecParams call. Entries
    // skipped above stay null pointers, which libpq sends as SQL NULL.
    values[i] = value->c_str();
  }
  const std::string text(sql);
  return Outcome(PQexecParams(conn_, text.c_str(), static_cast<int>(count), nullptr, values.data(),
                              nullptr, nullptr, 0),
                 result);
}

Status PgConnection::Exec(std::string_view sql, std::initializer_list<PgParam> params,
                          PgResult* result) {
  return Run(sql, params.begin(), params.size(), result);
}

Status PgConnection::Exec(std::string_view sql, const std::vector<PgParam>& params,
                          PgResult* result) {
  return Run(sql, params.data(), params.size(), result);
}

Status PgConnection::ExecScript(std::string_view sql) {
  if (conn_ == nullptr) {
    return Status::Error("not connected to the database", StatusCode::kUnavailable);
  }
  const std::string text(sql);
  // PQexec, unlike PQexecParams, accepts several statements in one string. It reports the last one
  // run and stops at the first that fails.
  return Outcome(PQexec(conn_, text.c_str()), nullptr);
}

// Calls must not be nested: PostgreSQL only warns about a second BEGIN, and the inner COMMIT would
// end the outer transaction.
Status PgConnection::InTransaction(const std::function<Status()>& body) {
  if (Status begun = Exec("BEGIN"); !begun) return begun;
  Status outcome = body();
  if (outcome) return Exec("COMMIT");
  // A successful ROLLBACK clears sql_state_ in Outcome, so the body's code is saved here and put
  // back for LastSqlState.
  const std::string state = sql_state_;
  if (Connected()) (void)Exec("ROLLBACK");  // the body's error is the one to report
  sql_state_ = state;
  return outcome;
}

Status PgConnection::CheckUri(std::string_view uri) {
  char* error = nullptr;
  const std::string text(uri);
  PQconninfoOption* options = PQconninfoParse(text.c_str(), &error);
  if (error != nullptr) PQfreemem(error);  // it may quote the URI, password and all
  if (options == nullptr) return Status::Invalid("the database URI is not one libpq can read");
  bool password = false;
  // The array ends at an entry with a null keyword. An empty password value counts as none.
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (std::string_view(o->keyword) == "password" && o->val != nullptr && *o->val != '\0') {
      password = true;
    }
  }
  PQconninfoFree(options);
  if (password) {
    return Status::Invalid(
        "the database URI holds a password: put it in ~/.pgpass or the file PGPASSFILE names");
  }
  return Status::Ok();
}

}  // namespace parlowen
