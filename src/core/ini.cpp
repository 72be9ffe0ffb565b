#include "core/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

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
  std::size_t close = t.find(']');
  return TrimBlanks(t.substr(0, close));
}

// The key and the value when the line holds a key.
std::optional<std::pair<std::string_view, std::string_view>> KeyOf(std::string_view line) {
  std::string_view t = TrimBlanks(line);
  if (t.empty() || t.front() == ';') return std::nullopt;
  std::size_t eq = t.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return std::make_pair(TrimBlanks(t.substr(0, eq)), TrimBlanks(t.substr(eq + 1)));
}

std::string ReadLimited(const std::filesystem::path& file, std::string_view section,
                        std::string_view key, std::size_t limit) {
  auto value = IniDocument::Load(file).Find(section, key);
  if (!value) return {};
  if (value->size() > limit) value->resize(limit);
  return *value;
}

}  // namespace

IniDocument IniDocument::Load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return IniDocument();
  std::ostringstream content;
  content << in.rdbuf();
  return Parse(content.str());
}

Status IniDocument::LoadForUpdate(const std::filesystem::path& file, IniDocument& out) {
  std::error_code error;
  if (!std::filesystem::exists(file, error)) {
    out = IniDocument();
    return Status::Ok();
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return Status::Error("cannot read " + file.string());
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return Status::Error("cannot read " + file.string());
  out = Parse(content.str());
  return Status::Ok();
}

IniDocument IniDocument::Parse(std::string_view content) {
  IniDocument doc;
  while (!content.empty()) {
    std::size_t lf = content.find('\n');
    std::string_view line = content.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    doc.lines_.emplace_back(line);
    if (lf == std::string_view::npos) break;
    content.remove_prefix(lf + 1);
  }
  return doc;
}

std::vector<std::pair<std::string_view, std::string_view>> IniDocument::Section(
    std::string_view section) const {
  std::vector<std::pair<std::string_view, std::string_view>> keys;
  bool in_section = false;
  for (const std::string& line : lines_) {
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

std::optional<std::string> IniDocument::Find(std::string_view section, std::string_view key) const {
  for (const auto& [name, value] : Section(section)) {
    if (EqualsNoCase(name, TrimBlanks(key))) return std::string(value);
  }
  return std::nullopt;
}

void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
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

std::string IniDocument::Serialize() const {
  std::string out;
  for (const std::string& line : lines_) {
    out += line;
    out += "\r\n";
  }
  return out;
}

Status IniDocument::Save(const std::filesystem::path& file, unsigned new_file_mode) const {
  return ReplaceFileAtomically(file, Serialize(), new_file_mode);
}

Status WriteTemporaryFile(std::string& path_template, std::string_view content, unsigned mode) {
  int fd = ::mkstemp(path_template.data());
  if (fd < 0) return Status::Error(std::string("cannot create a file: ") + std::strerror(errno));
  bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
  const char* data = content.data();
  std::size_t left = content.size();
  while (ok && left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) data += n, left -= static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  int saved_errno = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) ok = false, saved_errno = errno;
  if (!ok) {
    ::unlink(path_template.c_str());
    return Status::Error(std::string("cannot write a file: ") +
                         std::strerror(saved_errno ? saved_errno : EIO));
  }
  return Status::Ok();
}

Status ReplaceFileAtomically(const std::filesystem::path& file, std::string_view content,
                             unsigned new_file_mode) {
  struct stat existing {};
  unsigned mode = ::stat(file.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : new_file_mode;
  std::string temp = file.string() + ".XXXXXX";
  if (Status s = WriteTemporaryFile(temp, content, mode); !s) {
    return Status::Error("cannot write " + file.string() + ": " + s.message());
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    int saved_errno = errno;
    ::unlink(temp.c_str());
    return Status::Error("cannot write " + file.string() + ": " + std::strerror(saved_errno));
  }
  return Status::Ok();
}

std::string ReadIniValue(const std::filesystem::path& file, std::string_view section,
                         std::string_view key) {
  return ReadLimited(file, section, key, kIniValueLimit);
}

std::string ReadIniShort(const std::filesystem::path& file, std::string_view section,
                         std::string_view key) {
  return ReadLimited(file, section, key, kIniShortLimit);
}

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
  for (const auto& [key, value] : values) doc.Set(section, key, value);
  return doc.Save(file);
}

}  // namespace parlowen
