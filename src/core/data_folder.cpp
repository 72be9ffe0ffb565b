#include "core/data_folder.h"

namespace parlowen {

bool DataFolder::AppFileExists(std::string_view relative) const {
  std::error_code error;
  return std::filesystem::is_regular_file(Path(relative), error);
}

std::filesystem::path ExecutableFolder(const char* argv0) {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) self = std::filesystem::absolute(argv0, error);
  return self.parent_path();
}

}  // namespace parlowen
