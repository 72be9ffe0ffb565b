/*
 * Builds a PostgreSQL cluster in a temporary folder, runs it as a child process and hands out
 * connection URIs for it. The constructor goes in a fixed order: find the programs, make the
 * folder, write the password files, run initdb, start the server. A step that fails leaves its
 * reason in error_ and ends the construction there. Start(), Uri() and FreshDatabase() then work
 * from the same folder, which holds the data, the socket, the log and the client's password file.
 */
#include "support/throwaway_postgres.h"

#include <libpq-fe.h>
#include <signal.h>
#include <unistd.h>
#include <cstdio>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

namespace parlowen::testing {
namespace {

constexpr char kUser[] = "parlowen";
// With no TCP address to listen on, the port only becomes part of the socket's file name, so
// servers in different folders can share it.
constexpr char kPort[] = "5432";

// The newest server's programs of Debian's postgresql packages.
std::filesystem::path FindServerPrograms() {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  // The error_code form makes a missing folder an empty loop instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
    if (std::filesystem::exists(entry.path() / "bin" / "postgres")) {
      found.push_back(entry.path() / "bin");
    }
  }
  // The version is the name of the folder above bin and is compared as a number: as text "9" would
  // sort after "16".
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::stoi(a.parent_path().filename().string()) <
           std::stoi(b.parent_path().filename().string());
  });
  return found.empty() ? std::filesystem::path() : found.back();
}

std::string RandomPassword() {
  std::random_device random;
  std::ostringstream out;
  // Hex digits only, so the password needs no escaping in the password file, where a colon
  // separates fields.
  for (int i = 0; i < 4; ++i) out << std::hex << random();
  return out.str();
}

bool WriteOwned(const std::filesystem::path& file, const std::string& content, const RunAs& user) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
  // libpq ignores a password file that its group or others can read, so the mode is set to owner
  // only.
  std::filesystem::permissions(
      file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return !user.switch_user || ::chown(file.c_str(), user.uid, user.gid) == 0;
}

}  // namespace

ThrowawayPostgres& ThrowawayPostgres::Shared() {
  // Made once and kept even when its construction failed: later callers then get the same error().
  // Its destructor stops the server when the program exits.
  static ThrowawayPostgres shared;
  return shared;
}

ThrowawayPostgres::ThrowawayPostgres() : user_(UnprivilegedUser()) {
  bin_ = FindServerPrograms();
  if (bin_.empty()) {
    Fail("no PostgreSQL server under /usr/lib/postgresql (tools/install-deps.sh --test)");
    return;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "parlowen-pg-XXXXXX").string();
  // mkdtemp writes the real name over the X's in pattern. dir_ is set only after that has worked,
  // and while it is empty the destructor removes nothing and LogTail() reads nothing.
  if (::mkdtemp(pattern.data()) == nullptr) {
    Fail("cannot make a temporary folder");
    return;
  }
  dir_ = pattern;
  // PostgreSQL's programs refuse to run as root, so the user they run as must own the folder.
  if (user_.switch_user && ::chown(dir_.c_str(), user_.uid, user_.gid) != 0) {
    Fail("cannot give the temporary folder to nobody");
    return;
  }
  // The server's password file for initdb, and the client's password file.
  const std::string password = RandomPassword();
  // initpw goes to the user that runs initdb, pgpass stays with the test's own process, where
  // libpq reads it. The three stars match any host, port and database, so one line serves each
  // database made later.
  if (!WriteOwned(dir_ / "initpw", password + "\n", user_) ||
      !WriteOwned(dir_ / "pgpass", std::string("*:*:*:") + kUser + ":" + password + "\n",
                  RunAs{})) {
    Fail("cannot write the password files");
    return;
  }
  const int init = RunToEnd(
      {(bin_ / "initdb").string(), "-D", (dir_ / "data").string(), "-U", kUser, "--pwfile",
       (dir_ / "initpw").string(), "--auth=scram-sha-256", "-E", "UTF8", "--locale=C", "--no-sync"},
      dir_ / "server.log", user_);
  // Only initdb needs this file; it goes before the status is looked at, so a failed run does not
  // leave it behind either.
  std::filesystem::remove(dir_ / "initpw");
  if (init != 0) {
    Fail("initdb failed with status " + std::to_string(init));
    return;
  }
  Start();
}

ThrowawayPostgres::~ThrowawayPostgres() {
  // The server must be gone before its folder is deleted. The error_code keeps remove_all from
  // throwing out of the destructor.
  Stop();
  if (!dir_.empty()) {
    std::error_code error;
    std::filesystem::remove_all(dir_, error);
  }
}

bool ThrowawayPostgres::Fail(std::string why) {
  error_ = std::move(why);
  const std::string tail = LogTail();
  if (!tail.empty()) error_ += "\n" + tail;
  return false;
}

std::string ThrowawayPostgres::LogTail() const {
  if (dir_.empty()) return {};
  std::ifstream in(dir_ / "server.log", std::ios::binary);
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Keeps the last 2000 bytes: of a log of 5000, those from offset 3000 on.
  return log.size() > 2000 ? log.substr(log.size() - 2000) : log;
}

std::string ThrowawayPostgres::Uri(std::string_view database) const {
  // The part before the database name is empty because the host comes as a parameter; libpq takes
  // a host that begins with a slash as a socket folder.
  return "postgresql:///" + std::string(database) + "?host=" + dir_.string() + "&port=" + kPort +
         "&user=" + kUser + "&passfile=" + (dir_ / "pgpass").string();
}

bool ThrowawayPostgres::Start() {
  // After a construction that failed early there is nothing to start, and the first error stays in
  // place.
  if (bin_.empty() || dir_.empty()) return false;
  if (server_.Running()) return true;
  // Durability is not wanted of a throwaway cluster: no fsync, a small footprint.
  if (!server_.Start(
          {(bin_ / "postgres").string(), "-D", (dir_ / "data").string(), "-k", dir_.string(), "-p",
           kPort, "-c", "listen_addresses=", "-c", "fsync=off", "-c", "synchronous_commit=off",
           "-c", "full_page_writes=off", "-c", "shared_buffers=16MB", "-c", "max_connections=60"},
          dir_ / "server.log", user_)) {
    return Fail("cannot start postgres");
  }
  const std::string uri = Uri();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    // PQping needs no valid login and reports OK only once the server accepts connections, not
    // while it is still starting up.
    if (PQping(uri.c_str()) == PQPING_OK) {
      error_.clear();
      return true;
    }
    if (!server_.Running()) return Fail("postgres ended at start");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // SIGQUIT makes postgres quit at once without a clean shutdown. The process must not stay, or
  // the next Start() would take it as running.
  server_.Stop(SIGQUIT, std::chrono::seconds(10));
  return Fail("postgres did not answer within 60 s");
}

bool ThrowawayPostgres::Stop() {
  // SIGINT cuts the clients off, where SIGTERM would wait for them to leave.
  server_.Stop(SIGINT, std::chrono::seconds(30));
  return true;
}

std::string ThrowawayPostgres::FreshDatabase() {
  // The process id and a growing counter give names such as test_4711_1 and test_4711_2, which
  // need no quoting in the SQL.
  const std::string name =
      "test_" + std::to_string(::getpid()) + "_" + std::to_string(++databases_);
  PGconn* conn = PQconnectdb(Uri().c_str());
  std::string uri;
  if (PQstatus(conn) != CONNECTION_OK) {
    Fail(std::string("cannot connect to the throwaway server: ") + PQerrorMessage(conn));
  } else {
    // template0 accepts no connections, so no other session on the template can make the copy
    // fail.
    PGresult* r = PQexec(conn, ("CREATE DATABASE " + name + " TEMPLATE template0").c_str());
    if (PQresultStatus(r) == PGRES_COMMAND_OK) {
      uri = Uri(name);
    } else {
      Fail(std::string("CREATE DATABASE failed: ") + PQresultErrorMessage(r));
    }
    PQclear(r);
  }
  // Needed after a failed connection too, as libpq hands back an object that must be freed.
  PQfinish(conn);
  return uri;
}

}  // namespace parlowen::testing
