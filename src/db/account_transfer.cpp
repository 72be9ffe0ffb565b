#include "db/account_transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "core/data_folder.h"
#include "core/ini.h"
#include "core/posix_file.h"
#include "core/text.h"
#include "db/account_rows.h"
#include "store/account_file.h"

namespace parlowen {
namespace {

constexpr int kExportPage = 500;

// The stems of the account files in `folder`, in name order (a missing folder has none).
Status AccountStems(const std::filesystem::path& folder, std::vector<std::string>& stems) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error == std::errc::no_such_file_or_directory) return Status::Ok();
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::filesystem::path& file = it->path();
    if (EqualsNoCase(file.extension().string(), ".ini")) stems.push_back(file.stem().string());
  }
  if (error) return Status::Error("cannot list " + folder.string() + ": " + error.message());
  std::sort(stems.begin(), stems.end());
  return Status::Ok();
}

// Writes a new file whole, readable by its owner only: a temporary file of the folder, then a
// link to the name, which fails rather than replace a file that appeared meanwhile (`exists`).
// Not flushed one by one: the export flushes the folder's file system once at its end.
Status WriteNewFile(const std::filesystem::path& file, std::string_view content, bool& exists) {
  exists = false;
  std::string temp = (file.parent_path() / kTemporaryPrefix).string() + "XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return Status::Error("cannot write " + file.string() + ": " + std::strerror(errno));
  Status written = WriteAll(fd, content);  // mkstemp made it 0600
  if (::close(fd) != 0 && written) written = Status::Error(std::strerror(errno));
  if (written && ::link(temp.c_str(), file.c_str()) != 0) {
    exists = errno == EEXIST;
    written = Status::Error(std::strerror(errno));
  }
  ::unlink(temp.c_str());
  if (!written && !exists)
    return Status::Error("cannot write " + file.string() + ": " + written.message());
  return Status::Ok();
}

// Flushes the file system that holds `folder` (every file the export wrote).
Status FlushFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Status::Error("cannot flush " + folder.string() + ": " + std::strerror(errno));
  Status flushed =
      ::syncfs(fd) == 0
          ? Status::Ok()
          : Status::Error("cannot flush " + folder.string() + ": " + std::strerror(errno));
  ::close(fd);
  return flushed;
}

}  // namespace

Status ImportAccounts(PgConnection& conn, const std::filesystem::path& data_dir,
                      const TransferReport& report, TransferCounts& counts) {
  const std::filesystem::path folder = data_dir / kAccountsFolder;
  std::vector<std::string> stems;
  if (Status s = AccountStems(folder, stems); !s) return s;
  for (const std::string& stem : stems) {
    // The name a login finds the file by: the stem, which must be a valid name.
    if (TrimView(stem).empty() || !IsValidAccountName(stem)) {
      ++counts.refused;
      report(stem + ".ini: not a name an account can have, left alone");
      continue;
    }
    IniDocument doc;
    AccountRecord record;
    Status read = ReadAccountDocument(folder / (stem + ".ini"), doc);
    if (read) read = RecordFromDocument(stem, doc, record);
    if (!read) {
      ++counts.refused;
      report(stem + ": not moved: " + read.message());
      continue;
    }
    bool exists = false;
    if (Status s = InsertAccount(conn, record, exists); !s) return s;
    if (exists) {
      ++counts.existing;
      report(stem + ": exists in the database, left alone");
    } else {
      ++counts.moved;
    }
  }
  return Status::Ok();
}

Status ExportAccounts(PgConnection& conn, const std::filesystem::path& dir,
                      const TransferReport& report, TransferCounts& counts) {
  const std::filesystem::path folder = dir / kAccountsFolder;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return Status::Error("cannot make " + folder.string() + ": " + error.message());
  std::vector<std::string> stems;
  if (Status s = AccountStems(folder, stems); !s) return s;
  std::unordered_set<std::string> present;
  for (const std::string& stem : stems) present.insert(ToLower(stem));

  std::int64_t after = 0;
  while (true) {
    std::vector<AccountRecord> page;
    if (Status s = SelectAccountsAfter(conn, after, kExportPage, page); !s) return s;
    if (page.empty()) return FlushFolder(folder);
    for (const AccountRecord& record : page) {
      after = record.id;
      bool exists = !present.insert(ToLower(record.name)).second;
      if (!exists) {
        const std::string content = DocumentFromRecord(record).Serialize();
        if (Status s = WriteNewFile(folder / (record.name + ".ini"), content, exists); !s) {
          return s;
        }
      }
      if (exists) {
        ++counts.existing;
        report(record.name + ": a file of that name exists, left alone");
      } else {
        ++counts.moved;
      }
    }
  }
}

}  // namespace parlowen
