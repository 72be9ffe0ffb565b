#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The command line of the server's programs: "NAME [--data-dir DIR] [--hash-threads N]" or
// "NAME --help".
namespace parlowen {

// The most hash workers a command line may ask for.
inline constexpr int kMaxHashThreads = 1024;

struct ProgramOptions {
  std::filesystem::path data_dir;  // the data folder (core/data_folder.h)
  int hash_threads = 0;            // 0: the server's default (ServerOptions::hash_threads)
  bool help = false;               // --help: print ProgramHelp() and exit with status 0
};

// What an empty DIR ("--data-dir ''") means to a program.
enum class EmptyDataDir {
  kRejected,          // the command line is wrong
  kExecutableFolder,  // the same as no --data-dir
};

// Parses argv[1] onwards: nothing, or "--data-dir DIR" and "--hash-threads N" any number of times
// each (the last one wins), N a whole number 1..kMaxHashThreads; or "--help" (or "-h") anywhere.
// Without a DIR the data folder is the folder of the executable, argv[0] (`program` when argc is
// 0). Anything else, including a flag without its value, is nullopt: print ProgramUsage().
std::optional<ProgramOptions> ParseProgramOptions(int argc, char** argv, const char* program,
                                                  EmptyDataDir empty);

// The usage line, without its line end: "usage: NAME [--data-dir DIR] [--hash-threads N]".
std::string ProgramUsage(std::string_view program);
// The usage line and one line for each option, each line ended by LF.
std::string ProgramHelp(std::string_view program);

}  // namespace parlowen
