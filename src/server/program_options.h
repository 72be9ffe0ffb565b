#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The command line of the server's programs: "NAME [--data-dir DIR]".
namespace parlowen {

struct ProgramOptions {
  std::filesystem::path data_dir;  // the data folder (core/data_folder.h)
};

// What an empty DIR ("--data-dir ''") means to a program.
enum class EmptyDataDir {
  kRejected,          // the command line is wrong
  kExecutableFolder,  // the same as no --data-dir
};

// Parses argv[1] onwards: nothing, or "--data-dir DIR" any number of times (the last one wins).
// Without a DIR the data folder is the folder of the executable, argv[0] (`program` when argc is
// 0). Anything else, including a --data-dir without its DIR, is nullopt: print ProgramUsage().
std::optional<ProgramOptions> ParseProgramOptions(int argc, char** argv, const char* program,
                                                  EmptyDataDir empty);

// The usage line, without its line end: "usage: NAME [--data-dir DIR]".
std::string ProgramUsage(std::string_view program);

}  // namespace parlowen
