/*
 * Keeps an INI file as its raw lines and interprets them anew at each query, so there is no index
 * to hold in step with edits. Parse splits the text, SectionOf and KeyOf decide what a line means,
 * and Section and Find are built on those two. A change runs LoadForUpdate, Set and Save in that
 * order; Set touches only the line it replaces or adds. The free functions at the end do a whole
 * load, or load and save, per call.
 */
#include "core/ini.h"

#include "core/posix_file.h"
#include "core/text.h"

namespace parlowen {
namespace {

std::string_view TrimBlanks(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return text.substr(begin, end - begin);
}

// The section name when the line opens a section.
std::optional<std::string_view> SectionOf(std::string_view line) {
  std::string_view t = TrimBlanks(line);
  if (t.empty() || t.front() != '[') return std::nullopt;
  t.remove_prefix(1);
  // Without a closing bracket the rest of the line is the name, and text after the bracket is
  // ignored: "[Lobby" and "[ Lobby ] x" both open "Lobby".
  std::size_t close = t.find(']');
  return TrimBlanks(t.substr(0, close));
}

// The key and the value when the line holds a key.
std::optional<std::pair<std::string_view, std::string_view>> KeyOf(std::string_view line) {
  std::string_view t = TrimBlanks(line);
  if (t.empty() || t.front() == ';') return std::nullopt;
  // Only the first equals sign splits, so "a = b=c" gives "a" and "b=c". A semicolon counts as a
  // comment mark only at the start of the line; later it belongs to the key or value.
  std::size_t eq = t.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return std::make_pair(TrimBlanks(t.substr(0, eq)), TrimBlanks(t.substr(eq + 1)));
}

// Loads and parses the whole file at each call; a caller that wants many keys does better with one
// IniDocument. The limit counts bytes. A missing key and an empty value look the same in the
// result.
std::string ReadLimited(const std::filesystem::path& file, std::string_view section,
                        std::string_view key, std::size_t limit) {
  auto value = IniDocument::Load(file).Find(section, key);
  if (!value) return {};
  if (value->size() > limit) value->resize(limit);
  return *value;
}

}  // namespace

IniDocument IniDocument::Load(const std::filesystem::path& file) {
  std::string content;
  if (!ReadWholeFile(file, content).ok()) return IniDocument();
  return Parse(content);
}

// On an error `out` is left untouched, and the caller must not go on to save it.
Status IniDocument::LoadForUpdate(const std::filesystem::path& file, IniDocument& out) {
  std::string content;
  const ReadResult read = ReadWholeFile(file, content);
  if (read.outcome == ReadOutcome::kMissing) {
    out = IniDocument();
    return Status::Ok();
  }
  if (!read.ok()) return Status::Error("cannot read " + file.string());
  out = Parse(content);
  return Status::Ok();
}

ReadResult IniDocument::Read(const std::filesystem::path& file, IniDocument& out,
                             std::size_t max_bytes) {
  std::string content;
  ReadResult read = ReadWholeFile(file, content, max_bytes);
  out = read.ok() ? Parse(content) : IniDocument();
  return read;
}

IniDocument IniDocument::Parse(std::string_view content) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  IniDocument doc;
  if (content.starts_with(kByteOrderMark)) {
    // Left in place, the mark would hide a "[" at the start of the first line from SectionOf.
    doc.byte_order_mark_ = true;
    content.remove_prefix(kByteOrderMark.size());
  }
  // A line ends at CR LF, at LF or at CR. The server never writes a CR inside a value (Set makes
  // it a space), so a CR is always a line end.
  while (!content.empty()) {
    // "A\r\n\r\nB" gives "A", "" and "B": the first step removes three bytes, the second two, and
    // the last finds no line end and stops. A line end at the very end of the file adds no empty
    // line, so loading and saving again does not make the file grow.
    const std::size_t end = content.find_first_of("\r\n");
    doc.lines_.emplace_back(content.substr(0, end));
    if (end == std::string_view::npos) break;
    const bool crlf = content[end] == '\r' && end + 1 < content.size() && content[end + 1] == '\n';
    content.remove_prefix(end + (crlf ? 2 : 1));
  }
  return doc;
}

bool IniDocument::HasSection(std::string_view section) const {
  for (const std::string& line : lines_) {
    if (auto name = SectionOf(line); name && EqualsNoCase(*name, TrimBlanks(section))) return true;
  }
  return false;
}

// The views point into lines_, so a Set or the end of the document makes them invalid.
std::vector<std::pair<std::string_view, std::string_view>> IniDocument::Section(
    std::string_view section) const {
  std::vector<std::pair<std::string_view, std::string_view>> keys;
  bool in_section = false;
  for (const std::string& line : lines_) {
    // Any header ends the section being read, even one that repeats its name.
    if (auto name = SectionOf(line)) {
      // Only the first section of that name counts.
      if (in_section) break;
      in_section = EqualsNoCase(*name, TrimBlanks(section));
      continue;
    }
    if (!in_section) continue;
    if (auto kv = KeyOf(line)) keys.push_back(*kv);
  }
  return keys;
}

std::vector<std::string> IniDocument::SectionNames() const {
  std::vector<std::string> names;
  for (const std::string& line : lines_) {
    auto name = SectionOf(line);
    if (!name) continue;
    bool seen = false;
    for (const std::string& earlier : names) seen = seen || EqualsNoCase(earlier, *name);
    if (!seen) names.emplace_back(*name);
  }
  return names;
}

// Returns a copy, which lets ReadLimited search a temporary document and keep the value after it
// is gone.
std::optional<std::string> IniDocument::Find(std::string_view section, std::string_view key) const {
  for (const auto& [name, value] : Section(section)) {
    if (EqualsNoCase(name, TrimBlanks(key))) return std::string(value);
  }
  return std::nullopt;
}

void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
  // A line break let through here would become a line of its own at the next Parse, and could open
  // a section or set another key. The line is built from the caller's spelling, so replacing a key
  // also replaces its old letter case and spacing.
  std::string line = OneLine(key) + "=" + OneLine(value);
  std::string_view wanted_section = TrimBlanks(section);
  std::string_view wanted_key = TrimBlanks(key);

  std::size_t i = 0;
  for (; i < lines_.size(); ++i) {
    auto name = SectionOf(lines_[i]);
    if (name && EqualsNoCase(*name, wanted_section)) break;
  }
  if (i == lines_.size()) {
    lines_.push_back(std::string("[").append(OneLine(section)).append("]"));
    lines_.push_back(std::move(line));
    return;
  }
  // Starts at the header, so a section without keys gets its first one directly below it. Blank
  // lines that separate sections stay behind the new key: with "[A]", "x=1", "", "[B]",
  // last_filled ends at 1 and "y=2" goes in at index 2, before the blank line.
  std::size_t last_filled = i;
  for (std::size_t j = i + 1; j < lines_.size() && !SectionOf(lines_[j]); ++j) {
    if (auto kv = KeyOf(lines_[j]); kv && EqualsNoCase(kv->first, wanted_key)) {
      lines_[j] = std::move(line);
      return;
    }
    if (!TrimBlanks(lines_[j]).empty()) last_filled = j;
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(last_filled + 1), std::move(line));
}

// Each line gets CR LF, also the last, so a file read with other line ends is converted throughout
// by its first save.
std::string IniDocument::Serialize() const {
  std::string out = byte_order_mark_ ? "\xEF\xBB\xBF" : "";
  for (const std::string& line : lines_) {
    out += line;
    out += "\r\n";
  }
  return out;
}

Status IniDocument::Save(const std::filesystem::path& file, unsigned new_file_mode) const {
  return ReplaceFileAtomically(file, Serialize(), new_file_mode);
}

std::string ReadIniValue(const std::filesystem::path& file, std::string_view section,
                         std::string_view key) {
  return ReadLimited(file, section, key, kIniValueLimit);
}

std::string ReadIniShort(const std::filesystem::path& file, std::string_view section,
                         std::string_view key) {
  return ReadLimited(file, section, key, kIniShortLimit);
}

// Between the load and the save another writer's change would be lost, since the whole file is
// replaced with what was read here.
Status WriteIniValue(const std::filesystem::path& file, std::string_view section,
                     std::string_view key, std::string_view value) {
  IniDocument doc;
  if (Status s = IniDocument::LoadForUpdate(file, doc); !s) return s;
  doc.Set(section, key, value);
  return doc.Save(file);
}

Status WriteIniValues(const std::filesystem::path& file, std::string_view section,
                      const std::vector<std::pair<std::string, std::string>>& values) {
  IniDocument doc;
  if (Status s = IniDocument::LoadForUpdate(file, doc); !s) return s;
  // The keys are set one after another in memory, so when a key is listed twice its last value
  // stands.
  for (const auto& [key, value] : values) doc.Set(section, key, value);
  return doc.Save(file);
}

}  // namespace parlowen
