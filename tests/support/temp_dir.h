#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace parlowen::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

  // Whole-file helpers (binary, no line-end translation).
  void Write(std::string_view relative, std::string_view content) const;
  std::string Read(std::string_view relative) const;
  bool Exists(std::string_view relative) const;
  // Every file and folder below this one with its content, in name order: compare two images to
  // show that nothing was written.
  std::string Image() const;

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& file);
void WriteFile(const std::filesystem::path& file, std::string_view content);

}  // namespace parlowen::testing
