/*
 * Runs a real server for a test and builds the files and messages the test feeds it. Options and
 * Data.ini are settled before the server thread is made, and Start() then records the port.
 * CodedMessage() reads the codes back from the data folder at each call.
 */
#include "support/running_server.h"

#include <gtest/gtest.h>

#include "store/auth_codes.h"
#include "wire/notices.h"

namespace parlowen::testing {

ServerOptions RunningServer::Prepare(const TempDir& dir, ServerOptions options) {
  options.data_dir = dir.path();
  // A port the test has set is kept; a negative value becomes 0, so that the system picks a free
  // one.
  if (options.port_override < 0) options.port_override = 0;
  if (options.pbkdf2_iterations == 600000) options.pbkdf2_iterations = 1000;  // fast new hashes
  if (!dir.Exists("Data.ini")) {
    dir.Write("Data.ini",
              "[CONFIG]\r\nGameName=Parlowen\r\nWebSite=\r\nPort=0\r\n[MAX]\r\nMAX_PLAYERS=16\r\n"
              "MAX_ROOMS=3\r\nMAX_ROOM_MEMBERS=50\r\nMAX_GUILDS=20\r\nMAX_GUILD_MEMBERS=25\r\n"
              "MAX_POINTS=10000\r\n");
  }
  return options;
}

// Prepare() runs inside the initializer of thread_, so the folder is filled before the server gets
// it. stopped_ is declared before thread_ and so outlives it, as the callback needs. The folder is
// kept by reference and must outlive this object.
RunningServer::RunningServer(const TempDir& dir, ServerOptions options)
    : dir_(dir), thread_(Prepare(dir, std::move(options)), [this] { stopped_.set_value(); }) {}

RunningServer::~RunningServer() = default;

Status RunningServer::Start() {
  StartResult started = thread_.Start();
  // Port 0 marks a failed start: Flush() then leaves the writer alone.
  port_ = started.status ? started.port : 0;
  return started.status;
}

std::string RunningServer::LoginMessage(std::string_view name, std::string_view password) const {
  return CodedMessage("logination", name, password);
}

std::string RunningServer::CodedMessage(std::string_view word, std::string_view name,
                                        std::string_view password) const {
  std::string c1, c2, c3, number;
  const Status read = AuthCodes::ReadForClient(DataFolder(dir_.path()), c1, c2, c3, number);
  EXPECT_TRUE(read.ok()) << read.message();
  return wire::Frame({word, name, password, "1", "0", "0", c1, c2, c3, number});
}

void WriteAccountFile(const TempDir& dir, std::string_view name, std::string_view password,
                      int access, std::string_view extra_lines) {
  std::string content = "[Account]\r\nName=" + std::string(name) +
                        "\r\nPassword=" + std::string(password) +
                        "\r\nAccess=" + std::to_string(access) + "\r\n" + std::string(extra_lines);
  dir.Write("accounts/" + std::string(name) + ".ini", content);
}

std::string Framed(std::initializer_list<std::string_view> fields) {
  return wire::Frame(fields);
}

// Throws std::bad_cast when the accounts are kept in another kind of store.
FileAccountStore& FileStoreOf(Server& server) {
  return dynamic_cast<FileAccountStore&>(server.accounts());
}

}  // namespace parlowen::testing
