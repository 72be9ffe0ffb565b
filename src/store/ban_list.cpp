#include "store/ban_list.h"

#include "core/file_stamp.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "core/posix_file.h"
#include "core/text.h"

namespace parlowen {

std::string BanAddressPart(std::string_view address) {
  std::size_t dot = address.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(address.substr(0, dot + 1));
}

// The file's lines as last read, with the identity of the file they came from. A stat per question
// decides whether the file must be read again.
class BanList::Cache {
 public:
  // Re-reads the file when it is not the one last read.
  void Refresh(const std::filesystem::path& file, const FileStamp& now) {
    if (valid_ && now == stamp_) return;
    entries_.clear();
    parts_.clear();
    std::string content;
    const bool read = ReadWholeFile(file, content).ok();
    Parse(content);
    stamp_ = now;
    valid_ = read;
  }

  void Invalidate() { valid_ = false; }

  bool Contains(const std::string& part) const { return parts_.contains(part); }
  const std::vector<BanEntry>& entries() const { return entries_; }

 private:
  void Parse(std::string_view text) {
    while (!text.empty()) {
      std::size_t lf = text.find('\n');
      std::string_view line = text.substr(0, lf);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      std::size_t comma = line.find(',');
      BanEntry entry{std::string(line.substr(0, comma)),
                     comma == line.npos ? std::string() : std::string(line.substr(comma + 1))};
      // An empty address part bans nobody.
      if (!entry.AddressPart.empty()) parts_.insert(entry.AddressPart);
      entries_.push_back(std::move(entry));
      if (lf == std::string_view::npos) break;
      text.remove_prefix(lf + 1);
    }
  }

  bool valid_ = false;
  FileStamp stamp_;
  std::vector<BanEntry> entries_;
  std::unordered_set<std::string> parts_;
};

namespace {

// Creates the file empty when it is missing; never truncates an existing one. A list that cannot
// be created stays missing and bans nobody, as a missing list always has; the next question tries
// again.
void CreateIfMissing(const std::filesystem::path& file) {
  (void)AppendToFile(file, {}, 0644);
}

}  // namespace

BanList::BanList(const DataFolder& folder) : folder_(folder), cache_(std::make_unique<Cache>()) {}

BanList::~BanList() = default;

bool BanList::AddressBanned(std::string_view address) {
  std::string part = BanAddressPart(address);
  const std::filesystem::path file = folder_.Path(kBanList);
  const FileStamp stamp = FileStamp::Of(file);
  if (!stamp.exists) {
    CreateIfMissing(file);
    cache_->Invalidate();
    return false;  // a new, empty list bans nobody
  }
  cache_->Refresh(file, stamp);
  return !part.empty() && cache_->Contains(part);
}

Status BanList::Append(const BanEntry& entry) {
  const std::filesystem::path file = folder_.Path(kBanList);
  std::string line = OneLine(entry.AddressPart) + "," + OneLine(entry.BannedBy) + "\r\n";
  cache_->Invalidate();
  return AppendToFile(file, line, 0644);
}

std::vector<BanEntry> BanList::Entries() {
  const std::filesystem::path file = folder_.Path(kBanList);
  const FileStamp stamp = FileStamp::Of(file);
  if (!stamp.exists) {
    CreateIfMissing(file);
    cache_->Invalidate();
    return {};
  }
  cache_->Refresh(file, stamp);
  return cache_->entries();
}

Status BanList::Destroy() {
  const std::filesystem::path file = folder_.Path(kBanList);
  cache_->Invalidate();
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    return Status::Error("cannot delete " + file.string() + ": " + std::strerror(errno));
  }
  return Status::Ok();
}

}  // namespace parlowen
