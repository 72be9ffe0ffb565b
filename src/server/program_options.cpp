#include "server/program_options.h"

#include <cstring>

#include "core/data_folder.h"
#include "core/text.h"

namespace parlowen {

std::optional<ProgramOptions> ParseProgramOptions(int argc, char** argv, const char* program,
                                                  EmptyDataDir empty) {
  ProgramOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      options.help = true;
      continue;
    }
    const bool data_dir = std::strcmp(argv[i], "--data-dir") == 0;
    const bool hash_threads = std::strcmp(argv[i], "--hash-threads") == 0;
    if (!(data_dir || hash_threads) || i + 1 >= argc) return std::nullopt;
    const char* value = argv[++i];
    if (hash_threads) {
      const auto n = ParseWholeNumberIn(value, 1, kMaxHashThreads);
      if (!n) return std::nullopt;
      options.hash_threads = static_cast<int>(*n);
      continue;
    }
    if (value[0] == '\0' && empty == EmptyDataDir::kRejected) return std::nullopt;
    options.data_dir = value;
  }
  if (options.data_dir.empty()) options.data_dir = ExecutableFolder(argc > 0 ? argv[0] : program);
  return options;
}

std::string ProgramUsage(std::string_view program) {
  return "usage: " + std::string(program) + " [--data-dir DIR] [--hash-threads N]";
}

std::string ProgramHelp(std::string_view program) {
  return ProgramUsage(program) +
         "\n"
         "  --data-dir DIR    the data folder (default: the folder of the program)\n"
         "  --hash-threads N  threads that hash and check passwords, 1.." +
         std::to_string(kMaxHashThreads) +
         " (default: one per core but one, at least one)\n"
         "  --help            show this text and exit\n";
}

}  // namespace parlowen
