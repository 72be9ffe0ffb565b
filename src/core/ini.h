#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/posix_file.h"  // WriteTemporaryFile, ReplaceFileAtomically
#include "core/status.h"

// INI files as the server keeps its settings, accounts and games list:
//
//   [Section]          a section opens at a line holding its name in square brackets
//   Key=Value          one key per line; spaces and tabs around the key and the value are not part
//   ; anything else    of them; lines that are neither are kept as they are and otherwise ignored
//
// Section and key names are matched without regard to letter case; the first matching section and
// the first matching key in it win. Files are 8-bit text written with CR LF; lines ending in LF
// alone or in CR alone read as well, and a UTF-8 byte order mark at the start is not part of the
// first line (a document read with one writes it back). Plain functions, no state: callable from
// any thread, but two writers of one file must not run at the same time.
namespace parlowen {

// A whole INI file in memory, line by line, so that a change keeps every other line.
class IniDocument {
 public:
  // Reads the file; a missing or unreadable file gives an empty document.
  static IniDocument Load(const std::filesystem::path& file);
  static IniDocument Parse(std::string_view content);
  // For a read-modify-write: a missing file gives an empty document, but a file that exists and
  // cannot be read is an error, so that a write never replaces a file it could not read.
  static Status LoadForUpdate(const std::filesystem::path& file, IniDocument& out);
  // Reads the file (at most `max_bytes`) into `out` and says how that went, so that a caller can
  // tell a missing file from one it could not read; `out` is empty unless the file was read. The
  // result carries the identity of the file read.
  static ReadResult Read(const std::filesystem::path& file, IniDocument& out,
                         std::size_t max_bytes = kNoSizeLimit);

  // The value of the key, trimmed of spaces and tabs, or nothing when section or key is missing.
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;
  // Whether a line opens a section of that name.
  bool HasSection(std::string_view section) const;

  // The key lines of the first section of that name, in file order, as trimmed key and value
  // (a key may stand more than once; the first counts). The views point into this document.
  std::vector<std::pair<std::string_view, std::string_view>> Section(
      std::string_view section) const;

  // The name of each section as its first line spells it, in file order, each name once (a later
  // section of a name already seen adds nothing: Section() and Find() read the first).
  std::vector<std::string> SectionNames() const;

  // Sets the key: replaces the first matching key line in place, or adds the key after the last
  // line of the section, or adds the section at the end. CR and LF in the key or the value become
  // spaces, so one call never writes more than one line.
  void Set(std::string_view section, std::string_view key, std::string_view value);

  std::string Serialize() const;

  // Replaces the file atomically (a temporary file in the same folder, flushed, then renamed
  // over it), keeping the mode bits of an existing file; `new_file_mode` is used for a new file.
  // On failure the previous file is left whole.
  Status Save(const std::filesystem::path& file, unsigned new_file_mode = 0644) const;

 private:
  std::vector<std::string> lines_;
  bool byte_order_mark_ = false;
};

// The key's value cut to fewer than 5000 characters; empty when file, section or key is missing.
std::string ReadIniValue(const std::filesystem::path& file, std::string_view section,
                         std::string_view key);

// The key's value cut to fewer than 255 characters; empty when file, section or key is missing.
std::string ReadIniShort(const std::filesystem::path& file, std::string_view section,
                         std::string_view key);

// Sets one key, creating the file and the section when missing; one atomic replacement.
Status WriteIniValue(const std::filesystem::path& file, std::string_view section,
                     std::string_view key, std::string_view value);

// Sets several keys of one section in a single atomic replacement, in the given order.
Status WriteIniValues(const std::filesystem::path& file, std::string_view section,
                      const std::vector<std::pair<std::string, std::string>>& values);

inline constexpr std::size_t kIniValueLimit = 4999;  // ReadIniValue: fewer than 5000
inline constexpr std::size_t kIniShortLimit = 254;   // ReadIniShort: fewer than 255

}  // namespace parlowen
