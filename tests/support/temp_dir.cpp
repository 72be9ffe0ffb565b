/*
 * Gives a test its own folder on disk and removes it when the object goes away. Paths passed to
 * the members are resolved against that folder, and file contents go through the two free
 * functions as raw bytes.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace parlowen::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "parlowen-test-XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, hence the writable buffer.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code error;
  // A test may have taken away the folder's own permissions, which would block the removal. The
  // error_code overloads report failures without throwing from the destructor.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, error);
  std::filesystem::remove_all(path_, error);
}

void TempDir::Write(std::string_view relative, std::string_view content) const {
  std::filesystem::create_directories((path_ / relative).parent_path());
  WriteFile(path_ / relative, content);
}

std::string TempDir::Read(std::string_view relative) const {
  return ReadFile(path_ / relative);
}

bool TempDir::Exists(std::string_view relative) const {
  return std::filesystem::exists(path_ / relative);
}

std::string TempDir::Image() const {
  // Directory iteration has no fixed order; the map sorts by relative path, so equal trees give
  // equal images.
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_)) {
    files[std::filesystem::relative(entry.path(), path_).string()] =
        entry.is_regular_file() ? ReadFile(entry.path()) : "(folder)";
  }
  std::string image;
  for (const auto& [name, content] : files) image += name + "\n" + content + "\n";
  return image;
}

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  // A missing file and an empty one both give "".
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::filesystem::path& file, std::string_view content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace parlowen::testing
