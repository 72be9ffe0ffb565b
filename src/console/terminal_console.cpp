#include "console/terminal_console.h"

#include <unistd.h>

#include <asio/io_context.hpp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/chat_panes.h"
#include "core/server.h"

namespace parlowen {
namespace {

class StdoutObserver final : public ServerObserver {
 public:
  void OnPaneLine(Pane pane, std::string_view line) override {
    std::string out = "[" + std::string(kPaneCaptions[static_cast<int>(pane)]) + "] ";
    out.append(line);
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }
  void OnSocketError(int, int number, const std::string& description) override {
    std::fprintf(stderr, "Error # %d: %s\n", number, description.c_str());
  }
};

std::filesystem::path ExecutableFolder(const char* argv0) {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) self = std::filesystem::absolute(argv0, error);
  return self.parent_path();
}

}  // namespace

int RunTerminalServer(int argc, char** argv) {
  ServerOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--data-dir") == 0 && i + 1 < argc) {
      options.data_dir = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--data-dir DIR]\n", argv[0]);
      return 1;
    }
  }
  if (options.data_dir.empty()) options.data_dir = ExecutableFolder(argv[0]);
  asio::io_context io;
  StdoutObserver observer;
  options.observer = &observer;
  Server server(io, options);
  if (Status s = server.Start(); !s) {
    std::fprintf(stderr, "parlowen-server: %s\n", s.message().c_str());
    return 1;
  }
  io.run();
  return 0;
}

}  // namespace parlowen
