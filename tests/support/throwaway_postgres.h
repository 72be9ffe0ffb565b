#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/child_process.h"

namespace parlowen::testing {

// A PostgreSQL server of its own for the tests: a fresh cluster in a temporary folder (made with
// initdb, owned by `nobody` when the tests run as root), listening only on a Unix socket in that
// folder, with a random password that clients read from a password file (never a command line).
// Stopped, and the folder removed, when it is destroyed.
//
//   ThrowawayPostgres& pg = ThrowawayPostgres::Shared();
//   ASSERT_TRUE(pg.ok()) << pg.error();
//   std::string uri = pg.FreshDatabase();   // a new, empty database for this test
//
// Stop() and Start() let a test take the server away and bring it back on the same socket.
class ThrowawayPostgres {
 public:
  ThrowawayPostgres();
  ~ThrowawayPostgres();
  ThrowawayPostgres(const ThrowawayPostgres&) = delete;
  ThrowawayPostgres& operator=(const ThrowawayPostgres&) = delete;

  // One server for the whole test program, made on first use.
  static ThrowawayPostgres& Shared();

  bool ok() const { return error_.empty(); }
  // Why the server could not be made or started, with the end of its log.
  const std::string& error() const { return error_; }

  // The URI of a database (host = the socket folder, passfile = the password file).
  std::string Uri(std::string_view database = "postgres") const;
  // Creates a new empty database and returns its URI; empty on failure (error() says why).
  std::string FreshDatabase();

  // A fast shutdown: connections are cut, the server is gone when this returns.
  bool Stop();
  // Starts again on the same folder and socket; true once it answers.
  bool Start();

 private:
  bool Fail(std::string why);
  std::string LogTail() const;

  std::filesystem::path dir_;
  std::filesystem::path bin_;
  RunAs user_;
  ChildProcess server_;
  std::string error_;
  int databases_ = 0;
};

}  // namespace parlowen::testing
