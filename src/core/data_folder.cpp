#include "core/data_folder.h"

namespace parlowen {

bool DataFolder::AppFileExists(std::string_view relative) const {
  std::error_code error;
  return std::filesystem::is_regular_file(Path(relative), error);
}

}  // namespace parlowen
