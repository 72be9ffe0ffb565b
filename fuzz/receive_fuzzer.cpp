// Feeds arbitrary bytes, cut into arbitrary deliveries, through ReceiveData and on into
// HandleMessage, on a real server in a temporary data folder with two real loopback connections
// (slots 1 and 2), so that every reply, kick and close takes its real path.
//
// Input layout (read with FuzzedDataProvider):
//   byte 0: how slot 1 starts: bit 0 playing (as "Ann"), bit 1 an administrator, bit 2 logged in
//           for real through "logination" (as "Root" when bit 1 is set); bit 3: slot 2 plays "Bob"
//   then steps until the input ends: a byte K; K < 32 moves the fake clock on by K * 50 ms,
//   otherwise a delivery of up to 600 bytes for slot 1 (or slot 2 when K is odd and K >= 224).
#include <fuzzer/FuzzedDataProvider.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/clock.h"
#include "net/framing.h"
#include "net/network.h"
#include "server/server.h"
#include "session/lobby_internal.h"
#include "session/receive.h"
#include "session/slots.h"
#include "store/account_file.h"
#include "store/auth_codes.h"
#include "store/ban_list.h"
#include "store/file_account_store.h"
#include "store/store_writer.h"
#include "wire/notices.h"

namespace parlowen {
namespace {

void WriteText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

// The data folder of the running World, for the exit handler.
std::filesystem::path& TemporaryRoot() {
  static std::filesystem::path root;
  return root;
}

class World {
 public:
  World() {
    // Below $TMPDIR (tools/fuzz.sh points it at a folder it removes); this process removes its
    // own folder when it exits normally, as libFuzzer does at the end of a bounded run.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "parlowen-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    TemporaryRoot() = root_;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(TemporaryRoot(), ignored);
    });
    WriteText(root_ / "Data.ini",
              "[CONFIG]\r\nGameName=Parlowen\r\nWebSite=\r\nPort=0\r\n[MAX]\r\nMAX_PLAYERS=4\r\n"
              "MAX_ROOMS=3\r\nMAX_ROOM_MEMBERS=50\r\nMAX_GUILDS=20\r\nMAX_GUILD_MEMBERS=25\r\n"
              "MAX_POINTS=10000\r\n");
    ServerOptions options;
    options.data_dir = root_;
    options.clock = &clock_;
    options.listen_address = "127.0.0.1";
    options.port_override = 0;
    options.hash_threads = 1;
    options.pbkdf2_iterations = 1000;
    server_ = new Server(io_, options);
    if (!server_->Start()) std::abort();
    if (!AuthCodes::ReadForClient(DataFolder(root_), code1_, code2_, code3_, number_).ok()) {
      std::abort();
    }
  }

  void RunOne(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::uint8_t setup = input.ConsumeIntegral<std::uint8_t>();
    Prepare(setup);
    while (input.remaining_bytes() > 0) {
      const std::uint8_t kind = input.ConsumeIntegral<std::uint8_t>();
      if (kind < 32) {
        clock_.AdvanceMs(kind * 50);
        continue;
      }
      const int slot = kind >= 224 && (kind & 1) ? 2 : 1;
      const std::string bytes =
          input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, 600));
      Deliver(slot, bytes);
    }
    Settle();
  }

 private:
  // Fresh account files, no bans, live connections on slots 1 and 2 with fresh records.
  void Prepare(std::uint8_t setup) {
    // The file store's ban list answers within the call.
    bool destroyed = false;
    server_->bans().DestroyBans([&destroyed](const Status& status) { destroyed = status.ok(); });
    if (!destroyed) std::abort();
    WriteText(root_ / "accounts/Ann.ini", "[Account]\r\nName=Ann\r\nPassword=pw\r\nAccess=0\r\n");
    WriteText(root_ / "accounts/Root.ini", "[Account]\r\nName=Root\r\nPassword=pw\r\nAccess=5\r\n");
    WriteText(root_ / "accounts/Bob.ini",
              "[Account]\r\nName=Bob\r\nPassword=pw\r\nAccess=0\r\nGuild=Knights\r\n");
    for (int slot = 1; slot <= 2; ++slot) {
      if (!SlotConnected(server_->lobby(), slot)) Reconnect(slot);
    }
    for (int slot = 1; slot <= 4; ++slot) {
      server_->state().ResetSlot(slot);
      LobbyInternals::Input(server_->lobby(), slot)->Reset();
      server_->net().ResumeReading(slot);
    }
    clock_.AdvanceMs(kFloodWindowMs);
    PlayerSlot& first = *server_->state().Slot(1);
    const bool admin = (setup & 2) != 0;
    if (setup & 4) {
      Deliver(1, wire::Frame({"logination", admin ? "Root" : "Ann", "pw", "1", "0", "0", code1_,
                              code2_, code3_, number_}));
    } else if (setup & 1) {
      first.SetName(admin ? "Root" : "Ann");
      first.Access = admin ? 5 : 0;
      const std::filesystem::path first_file =
          root_ / (admin ? "accounts/Root.ini" : "accounts/Ann.ini");
      first.Account = FileAccountStore::IdOf(first_file);
      first.LoadedVersion = VersionOfFile(IdentifyAccountFile(first_file));  // as a login binds it
      server_->state().SetPlaying(1, true);
    }
    if (setup & 8) {
      PlayerSlot& second = *server_->state().Slot(2);
      second.SetName("Bob");
      const std::filesystem::path second_file = root_ / "accounts/Bob.ini";
      second.Account = FileAccountStore::IdOf(second_file);
      second.LoadedVersion = VersionOfFile(IdentifyAccountFile(second_file));
      server_->state().SetPlaying(2, true);
    }
  }

  // A blocking connect that a signal interrupts (libFuzzer's timer ticks every few seconds) goes
  // on in the kernel: it is waited for rather than taken for a failure.
  static bool Connect(int fd, const sockaddr_in& address) {
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
    if (errno != EINTR) return false;
    pollfd writable{fd, POLLOUT, 0};
    int ready = 0;
    while ((ready = poll(&writable, 1, 2000)) < 0 && errno == EINTR) {
    }
    int error = ready > 0 ? 0 : ETIMEDOUT;
    socklen_t length = sizeof error;
    if (ready > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    errno = error;
    return error == 0;
  }

  void Reconnect(int slot) {
    if (client_[slot] >= 0) close(client_[slot]);
    client_[slot] = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server_->ListeningPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!Connect(client_[slot], address)) {
      std::fprintf(stderr, "connect to the server: %s\n", std::strerror(errno));
      std::abort();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!SlotConnected(server_->lobby(), slot) && std::chrono::steady_clock::now() < deadline) {
      io_.run_one_for(std::chrono::milliseconds(5));
    }
    if (!SlotConnected(server_->lobby(), slot)) std::abort();
  }

  void Deliver(int slot, const std::string& bytes) {
    ReceiveData(server_->lobby(), slot, bytes);
    Settle();
  }

  // Runs what is ready, waits for held slots (a password check) to be released and for ended
  // connections to be closed, and reads away what the clients were sent.
  void Settle() {
    io_.poll();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while ((AnyHeld() || AnyEnding()) && std::chrono::steady_clock::now() < deadline) {
      io_.run_one_for(std::chrono::milliseconds(5));
    }
    // A slot is free once its save is handed to the store writer; the save itself is written
    // after. Waiting for it keeps one input's writes out of the next one's set-up, and none is
    // left running when the process exits (and libcrypto is torn down under it).
    server_->writer().Drain();
    io_.poll();
    char buffer[65536];
    for (int slot = 1; slot <= 2; ++slot) {
      if (client_[slot] < 0) continue;
      while (recv(client_[slot], buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
      }
    }
  }

  // An ended connection keeps its slot until its save is handed to the store writer; the next
  // input's set-up (fresh account files, reconnecting slots 1 and 2) waits for that and for the
  // writer (Settle).
  bool AnyEnding() {
    for (int slot = 1; slot <= 4; ++slot) {
      if (server_->lobby().Ending(slot)) return true;
    }
    return false;
  }

  bool AnyHeld() {
    for (int slot = 1; slot <= 2; ++slot) {
      if (SlotConnected(server_->lobby(), slot) && server_->lobby().InputHeld(slot)) return true;
    }
    return false;
  }

  std::filesystem::path root_;
  asio::io_context io_;
  FakeClock clock_;
  Server* server_ = nullptr;  // lives as long as the process
  int client_[3] = {-1, -1, -1};
  std::string code1_, code2_, code3_, number_;
};

}  // namespace
}  // namespace parlowen

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto* world = new parlowen::World();
  world->RunOne(data, size);
  return 0;
}
