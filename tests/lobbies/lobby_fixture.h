#pragma once

// Real parlowen-server lobbies on the program's throwaway PostgreSQL: a fresh database with the
// accounts imported through --import-accounts, and lobbies started on it, each with its own data
// folder, port and authenticity codes.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/connection.h"
#include "client/messages.h"
#include "core/data_folder.h"
#include "db/pg_connection.h"
#include "server_process.h"
#include "store/auth_codes.h"
#include "store/password_hash.h"
#include "support/running_server.h"
#include "support/temp_dir.h"
#include "support/throwaway_postgres.h"

namespace parlowen::testing {

struct LobbyProcess {
  std::string name;
  TempDir dir;
  std::uint16_t port = 0;
  std::unique_ptr<ServerProcess> server;
  std::string c1, c2, c3, number;
};

class LobbyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pg().ok()) << pg().error();
    uri_ = pg().FreshDatabase();
    ASSERT_FALSE(uri_.empty()) << pg().error();
  }
  void TearDown() override { ASSERT_TRUE(pg().Start()) << pg().error(); }

  static ThrowawayPostgres& pg() { return ThrowawayPostgres::Shared(); }

  // Account files of the names (password "pw", Access 1) moved into the database by the real
  // --import-accounts.
  void ImportAccounts(const std::vector<std::string>& names) {
    TempDir files;
    for (const std::string& name : names)
      WriteAccountFile(files, name, HashPassword("pw", 1000), 1);
    ServerProcess import(files.path(), {"--database", uri_, "--import-accounts"});
    ASSERT_EQ(import.Wait(std::chrono::milliseconds(60000)), 0) << import.Errors();
    EXPECT_NE(import.Output().find("Imported " + std::to_string(names.size()) + " accounts"),
              std::string::npos)
        << import.Output();
  }

  // A lobby on the database (and on the bus at `bus`, when given), listening; its leases last
  // `lease_seconds`.
  LobbyProcess& StartLobby(const std::string& name, int lease_seconds = 30,
                           const std::string& bus = {}) {
    auto lobby = std::make_unique<LobbyProcess>();
    lobby->name = name;
    lobby->port = FreePort();
    lobby->dir.Write("Data.ini", DataIni(lobby->port));
    std::vector<std::string> arguments = {
        "--database", uri_, "--lobby", name, "--lease-seconds", std::to_string(lease_seconds)};
    if (!bus.empty()) arguments.insert(arguments.end(), {"--bus", bus});
    lobby->server = std::make_unique<ServerProcess>(lobby->dir.path(), arguments);
    EXPECT_TRUE(WaitListening(lobby->port, std::chrono::milliseconds(30000)))
        << lobby->server->Errors();
    EXPECT_TRUE(AuthCodes::ReadForClient(DataFolder(lobby->dir.path()), lobby->c1, lobby->c2,
                                         lobby->c3, lobby->number)
                    .ok());
    lobbies_.push_back(std::move(lobby));
    return *lobbies_.back();
  }

 public:
  // Logs in on the lobby; the connection and the first answer: MAXINFO, or the PLAINMSG text.
  struct Login {
    client::Connection connection;
    std::string answer;
  };
  static Login LogIn(LobbyProcess& lobby, const std::string& name) {
    auto connected = client::Connection::Connect("127.0.0.1", lobby.port);
    EXPECT_TRUE(connected.Ok()) << connected.error;
    Login login{std::move(connected.connection), {}};
    login.connection.Send(
        client::LoginFields(name, "pw", "1", "0", "0", lobby.c1, lobby.c2, lobby.c3, lobby.number));
    for (;;) {
      auto message = login.connection.ReadMessage(std::chrono::seconds(30));
      if (!message) break;
      if (message->word == "MAXINFO") {
        login.answer = "MAXINFO";
        break;
      }
      if (message->word == "PLAINMSG") {
        login.answer = std::string(message->Field(0));
        break;
      }
    }
    return login;
  }

 protected:
  // A query on the test's database (reconnecting when the server was restarted).
  std::optional<std::string> Query(const std::string& sql) {
    if (!conn_.Connected() && !conn_.Connect(uri_)) return std::nullopt;
    PgResult result;
    if (!conn_.Exec(sql, {}, &result) || result.rows() == 0) return std::nullopt;
    return std::string(result.Text(0, 0));
  }

  std::string uri_;
  PgConnection conn_;
  std::vector<std::unique_ptr<LobbyProcess>> lobbies_;
};

}  // namespace parlowen::testing
