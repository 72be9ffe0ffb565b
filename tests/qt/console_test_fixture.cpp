/*
 * Builds a running console over a fresh data folder and logs test clients in to it over loopback.
 * The constructor writes the settings, starts the server thread and builds the window only if that
 * succeeded, so tests check started() before window(). LogIn returns an open connection only once
 * MAXINFO has arrived, and otherwise an empty one.
 */
#include "console_test_fixture.h"

#include "client/messages.h"
#include "console/qt/status_light.h"
#include "core/data_folder.h"
#include "store/auth_codes.h"
#include "support/running_server.h"

namespace parlowen::window::testing {

Console::Console() {
  dir_.Write("Data.ini",
             "[CONFIG]\r\nGameName=Parlowen\r\nWebSite=\r\nPort=0\r\n[MAX]\r\nMAX_PLAYERS=16\r\n"
             "MAX_ROOMS=3\r\nMAX_ROOM_MEMBERS=50\r\nMAX_GUILDS=20\r\nMAX_GUILD_MEMBERS=25\r\n"
             "MAX_POINTS=10000\r\n");
  ServerOptions options;
  options.data_dir = dir_.path();
  options.observer = &bridge_;
  options.port_override = 0;
  options.pbkdf2_iterations = 1000;
  options.listen_address = "127.0.0.1";
  host_ = std::make_unique<ServerThread>(options, [this] { bridge_.NotifyServerStopped(); });
  started_ = host_->Start();
  if (!started_.status) return;
  InstallLightIcons(dir_.path());
  window_ = std::make_unique<ConsoleWindow>(*host_, bridge_, asker_);
  window_->SetRooms(started_.rooms);
  window_->ShowServer(16, started_.port);
  window_->show();
}

Console::~Console() {
  // The window was built on *host_, so it has to go before the server thread does.
  window_.reset();
  host_.reset();
}

client::Connection Console::LogIn(std::string_view name, std::string_view password, int access) {
  parlowen::testing::WriteAccountFile(dir_, name, password, access);
  auto connected = client::Connection::Connect("127.0.0.1", port());
  if (!connected.Ok()) return {};
  std::string c1, c2, c3, number;
  if (!AuthCodes::ReadForClient(DataFolder(dir_.path()), c1, c2, c3, number)) return {};
  client::Connection& connection = connected.connection;
  connection.Send(client::LoginFields(name, password, "1", "0", "0", c1, c2, c3, number));
  if (!connection.ReadUntil("MAXINFO")) return {};
  // The name is a reference into the local result, so it is not moved without being told.
  return std::move(connection);
}

}  // namespace parlowen::window::testing
