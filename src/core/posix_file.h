#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "core/status.h"

// The few file operations the server builds everything else on: whole writes that survive
// signals, whole-file reads that tell a missing file from an unreadable one, appends, and the
// atomic replacement of a file. Plain functions over POSIX calls, no state: callable from any
// thread, but two writers of one file must not run at the same time.
namespace parlowen {

// Writes all of `bytes` to `fd`, repeating the write after a signal and after a short write.
// A write that fails, or that writes nothing, is an error whose message is the system's text for
// the cause (nothing else, so callers can say which file). The fd stays open either way.
Status WriteAll(int fd, std::string_view bytes);

// Appends all of `bytes` to `fd` (opened with O_APPEND, and the only descriptor appending to the
// file) or none of them: a write cut short (a full disk, a file-size limit) is cut back off the end
// of the file, so the file keeps only whole appends and the next one starts where this one would
// have. Errors as WriteAll's, with "; cannot cut it back: <cause>" when the cut fails.
Status AppendWhole(int fd, std::string_view bytes);

// One read(2) of at most `size` bytes, repeated while a signal interrupts it. Returns what read
// returns: the count, 0 at the end of the file, or -1 with errno set (EAGAIN included).
ssize_t ReadSome(int fd, char* buffer, std::size_t size);

inline constexpr std::size_t kNoSizeLimit = std::numeric_limits<std::size_t>::max();

// Which file a path named when it was read or written: its device and inode. A file replaced
// atomically is another file; a write in place keeps the device and inode. An inode number is
// reused by the file system once its file is gone, so a file removed and made again may carry the
// same pair: a reader that must tell them apart also records what the bytes were (`content`, a
// digest its layer fills in; the functions here leave it empty), and two identities are equal
// only when that matches too.
struct FileIdentity {
  bool known = false;
  unsigned long long dev = 0, ino = 0;
  bool has_content = false;
  std::array<unsigned char, 32> content{};
  bool operator==(const FileIdentity&) const = default;
  // The same device and inode, whatever the bytes.
  bool SameEntry(const FileIdentity& other) const {
    return known && other.known && dev == other.dev && ino == other.ino;
  }
};

// The identity of the file the path names now (one stat, following symbolic links); not known
// when there is no such entry or it cannot be stat'ed.
FileIdentity IdentityOf(const std::filesystem::path& path);
// The identity of the open file (one fstat); not known, with errno set, when it cannot be had.
FileIdentity IdentityOfOpenFile(int fd);

enum class ReadOutcome {
  kRead,            // the whole file is in `out`
  kMissing,         // no entry of that name (or a folder on the way is missing)
  kNotRegularFile,  // a folder, a device, a FIFO...: refused before any read, so never blocks
  kTooLarge,        // more than `max_bytes`
  kReadError,       // it exists but cannot be opened or read
};

// `status` is ok exactly when `outcome` is kRead; otherwise its message names the file and why.
struct ReadResult {
  ReadOutcome outcome = ReadOutcome::kRead;
  Status status = Status::Ok();
  FileIdentity identity;  // of the file whose bytes were read (kRead only)
  bool ok() const { return outcome == ReadOutcome::kRead; }
};

// Reads the whole of `file` (following symbolic links) into `out`, as bytes. On any outcome but
// kRead, `out` is left empty; which outcomes count as failure is the caller's choice.
ReadResult ReadWholeFile(const std::filesystem::path& file, std::string& out,
                         std::size_t max_bytes = kNoSizeLimit);

// Whether `path` names a regular file, following symbolic links. One stat; false on any error.
bool IsRegularFile(const std::filesystem::path& path);

// Appends `bytes` to `file` in one open (O_APPEND, so lines of concurrent appenders do not
// overwrite each other), creating it with the mode bits `mode` (less the umask) when missing; a
// missing folder is not created. Appending nothing creates a missing file and changes nothing
// else. The bytes go in whole or not at all: a write cut short (a full disk, a file-size limit) is
// cut back to the previous end of the file, so what was there stays whole and the next append
// starts on its own line. Errors: "cannot open <file>: <cause>" or "cannot write <file>: <cause>".
Status AppendToFile(const std::filesystem::path& file, std::string_view bytes, unsigned mode);

// Raises the process's soft open-files limit (RLIMIT_NOFILE) to its hard limit; returns the soft
// limit in force afterwards, 0 when it cannot be read or is unlimited.
std::uint64_t RaiseOpenFilesLimit();

// Grows the process's descriptor table now to hold descriptors 0..count-1, by duplicating the
// open descriptor `any` to count-1 for a moment. In a process with several threads the kernel
// grows that table only after every core has passed a scheduling point (a read-copy-update grace
// period), holding the thread that opens the first descriptor past its end for milliseconds;
// grown at start-up, it never grows under a crowd. The table never shrinks. Best effort: a count
// past the open-files limit or the kernel's own bound leaves the table as it is.
void ReserveDescriptorTable(int any, std::uint64_t count);

// Work beside the server thread (the hash workers, the store writer) runs below its priority:
// when the machine's cores are busy, the server thread (chat, every other player) is served first
// and the others take what is left.
inline constexpr int kWorkerNice = 10;
// Lowers the calling thread's scheduling priority to `nice` (setpriority of its thread id), once
// per thread; a thread that cannot be lowered runs as it is.
void LowerThisThreadsPriority(int nice);
// The calling thread's nice value (getpriority of its thread id; 0 where it cannot be read).
int ThisThreadsNice();
// Sets the calling thread's nice value; false where it may not. Lowering a priority is always
// allowed; raising one again needs the privilege or an RLIMIT_NICE that reaches `nice`.
bool SetThisThreadsNice(int nice);

// The name of a temporary file of ReplaceFileAtomically in the target's folder: this prefix and
// six letters or digits. A write that was killed leaves one behind; RemoveTemporaryFiles clears
// them at the next start.
inline constexpr std::string_view kTemporaryPrefix = ".parlowen-tmp.";

// Removes the regular files of `folder` (not of its sub-folders) named by one of `prefixes`
// followed by exactly six letters or digits (the names mkstemp makes from "XXXXXX"). Entries that
// cannot be listed or removed are left; returns how many were removed.
int RemoveTemporaryFiles(const std::filesystem::path& folder,
                         std::initializer_list<std::string_view> prefixes);

// Writes `content` into a new file made from `path_template` (ending in "XXXXXX", which is
// replaced in place by a unique name) with the mode bits `mode`, flushed to disk and closed; the
// first step of every atomic replacement or creation. On failure no file is left behind.
// `written`, when given, receives the new file's identity (which a rename keeps). Without
// `flush`, the file's write to the disk is only started, not waited for (a batch flushes it
// later: CommitReplacements).
Status WriteTemporaryFile(std::string& path_template, std::string_view content, unsigned mode,
                          FileIdentity* written = nullptr, bool flush = true);

// Replaces `file` atomically with `content`: a temporary file in the same folder (named with
// kTemporaryPrefix), flushed, then renamed over it. An existing file keeps its mode bits; a new one
// gets `new_file_mode`. On failure the previous file is left whole and no temporary file remains.
// `written`, when given, receives the identity of the file now in place.
Status ReplaceFileAtomically(const std::filesystem::path& file, std::string_view content,
                             unsigned new_file_mode = 0644, FileIdentity* written = nullptr);

// ReplaceFileAtomically in steps, so that many files are replaced together at the disk's pace:
// each is staged (its temporary file written, its write to the disk started), then
// CommitReplacements flushes every temporary file of the batch, renames each over its file, and
// flushes each folder once. The guarantee is ReplaceFileAtomically's: a crash at any point leaves
// every file whole, old or new. No two replacements of one batch may name the same file.
struct StagedReplacement {
  std::filesystem::path file;    // the file replaced
  std::string temp;              // its temporary file, once staged; empty when nothing is staged
  Status status = Status::Ok();  // the outcome, once committed (or why nothing was staged)
};
// Writes the temporary file of `staged.file` (named in `staged.temp`) with the mode bits
// ReplaceFileAtomically gives; `written` receives the identity the file will have once renamed.
// On failure nothing is left behind and `staged.temp` stays empty.
Status StageReplacement(StagedReplacement& staged, std::string_view content, unsigned new_file_mode,
                        FileIdentity* written = nullptr);
// How the steps of a batch are run: task(0) ... task(count - 1), each once, in any order and
// possibly several at a time on other threads, returning once every one has returned. Empty: one
// after another on the calling thread.
using RunEach =
    std::function<void(std::size_t count, const std::function<void(std::size_t)>& task)>;
// Commits the staged replacements of a batch (those with a temporary file and an ok status): each
// status tells whether its file was replaced. A replacement that fails leaves its previous file
// whole and no temporary file. The temporary files are flushed, and then renamed, through
// `run_each`: flushes handed to the file system at once are committed together, where one after
// another each waits for its own commit.
void CommitReplacements(std::span<StagedReplacement> batch, const RunEach& run_each = {});

}  // namespace parlowen
