#include "server/program_options.h"

#include <cstring>

#include "core/data_folder.h"

namespace parlowen {

std::optional<ProgramOptions> ParseProgramOptions(int argc, char** argv, const char* program,
                                                  EmptyDataDir empty) {
  ProgramOptions options;
  for (int i = 1; i < argc; ++i) {
    const bool has_value = std::strcmp(argv[i], "--data-dir") == 0 && i + 1 < argc;
    if (!has_value || (argv[i + 1][0] == '\0' && empty == EmptyDataDir::kRejected)) {
      return std::nullopt;
    }
    options.data_dir = argv[++i];
  }
  if (options.data_dir.empty()) options.data_dir = ExecutableFolder(argc > 0 ? argv[0] : program);
  return options;
}

std::string ProgramUsage(std::string_view program) {
  return "usage: " + std::string(program) + " [--data-dir DIR]";
}

}  // namespace parlowen
