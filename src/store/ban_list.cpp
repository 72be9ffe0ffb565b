#include "store/ban_list.h"

#include "core/file_stamp.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "core/posix_file.h"
#include "core/text.h"

namespace parlowen {

namespace {

// The file's lines as the list counts them: each piece up to and including its LF, and a last
// piece without one when the text does not end in LF. An empty text has no lines.
std::vector<std::string_view> RawLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    const std::size_t size = lf == std::string_view::npos ? text.size() : lf + 1;
    lines.push_back(text.substr(0, size));
    text.remove_prefix(size);
  }
  return lines;
}

// One line without its line end: the text up to the first comma, and the rest.
BanEntry ParseLine(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::size_t comma = line.find(',');
  return BanEntry{std::string(line.substr(0, comma)),
                  comma == line.npos ? std::string() : std::string(line.substr(comma + 1))};
}

}  // namespace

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
    for (std::string_view line : RawLines(text)) {
      BanEntry entry = ParseLine(line);
      // An empty address part bans nobody.
      if (!entry.AddressPart.empty()) parts_.insert(entry.AddressPart);
      entries_.push_back(std::move(entry));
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

Status BanList::Lift(std::size_t number, const BanEntry* expected, BanEntry& lifted) {
  const std::filesystem::path file = folder_.Path(kBanList);
  // The file as it is now, not as last cached: the replacement must keep every other line.
  std::string content;
  const ReadResult read = ReadWholeFile(file, content);
  if (read.outcome == ReadOutcome::kMissing)
    content.clear();
  else if (!read.ok())
    return read.status;
  const std::vector<std::string_view> lines = RawLines(content);
  if (number < 1 || number > lines.size()) {
    return Status::NotFound(file.string() + " has no line " + std::to_string(number));
  }
  BanEntry entry = ParseLine(lines[number - 1]);
  if (expected && entry != *expected) {
    return Status::Invalid("line " + std::to_string(number) + " of " + file.string() +
                           " is not the one expected");
  }
  std::string rest;
  rest.reserve(content.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i + 1 != number) rest.append(lines[i]);
  }
  cache_->Invalidate();
  if (Status s = ReplaceFileAtomically(file, rest); !s) return s;
  lifted = std::move(entry);
  return Status::Ok();
}

void BanList::StoreBan(const BanEntry& entry, Done done) {
  done(Append(entry));
}

void BanList::LiftBan(std::size_t number, std::optional<BanEntry> expected,
                      std::function<void(const Status&, const BanEntry&)> done) {
  BanEntry lifted;
  const Status s = Lift(number, expected ? &*expected : nullptr, lifted);
  done(s, lifted);
}

void BanList::DestroyBans(Done done) {
  done(Destroy());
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
