/*
 * Builds the temporary data folder that a server under test reads, and the frames that log in to
 * it. The authenticity codes come from fixed formulas, so auth.ini and the login frames agree
 * without sharing any state. After a run, WrittenSince() tells from the modification times which
 * account files were saved. A folder or file that cannot be created or written ends the process,
 * so callers have no error to check.
 */
#include "bench_folder.h"

#include <sys/stat.h>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "client/messages.h"
#include "store/password_hash.h"
#include "wire/frame.h"

namespace parlowen::bench {
namespace {

constexpr std::size_t kCodeLength = 129;

// Fixed, well-formed authenticity values: the bench writes them and sends them.
std::string Letters(int seed) {
  std::string code(kCodeLength, 'a');
  // The step of 7 has no common factor with 26, so all letters appear before the pattern repeats,
  // and the seed shifts its start: seed 1 gives "bipwd...", seed 2 "cjqxe...".
  for (std::size_t i = 0; i < kCodeLength; ++i)
    code[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return code;
}

std::string Digits() {
  std::string number(kCodeLength, '0');
  // Repeats 123456789, so the number has no zero, not even a leading one.
  for (std::size_t i = 0; i < kCodeLength; ++i) number[i] = static_cast<char>('1' + i % 9);
  return number;
}

void WriteWhole(const std::string& file, const std::string& content, int mode = 0644) {
  // The mode counts only when the file is created, and the umask may narrow it; an existing file
  // is emptied and keeps its mode.
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    std::perror(file.c_str());
    std::exit(1);
  }
  // write() may take only part of the data, so the loop goes on from `done`; empty content leaves
  // an empty file.
  for (std::size_t done = 0; done < content.size();) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n <= 0) {
      std::perror(file.c_str());
      std::exit(1);
    }
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

}  // namespace

std::string AccountName(std::string_view prefix, int number) {
  std::string name(prefix);
  name += std::to_string(number);
  return name;
}

const std::string& CheapHashedPassword() {
  // The static is initialised once even when several threads call at the same time, and the
  // reference stays valid until the process ends.
  static const std::string hashed = HashPassword("pw", 1);
  return hashed;
}

BenchFolder::BenchFolder(bool keep) : keep_(keep) {
  // mkdtemp() replaces the six X in place, so the pattern has to be a writable string and path_ is
  // taken from it only afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "parlowen-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  path_ = pattern;
  // WriteAccount() opens files inside this folder and does not create it, so it has to exist
  // first.
  std::filesystem::create_directory(File("accounts"));
  std::filesystem::create_directory(File("logs"));
}

BenchFolder::~BenchFolder() {
  if (keep_) {
    std::fprintf(stderr, "kept %s\n", path_.c_str());
    return;
  }
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

void BenchFolder::WriteSettings(int max_players, int port, int prelogin_per_address) const {
  const std::string cap =
      prelogin_per_address > 0
          ? "MAX_PRELOGIN_PER_ADDRESS=" + std::to_string(prelogin_per_address) + "\r\n"
          : std::string();
  // The optional cap goes last so that it still falls under [MAX].
  WriteWhole(File("Data.ini"),
             "[CONFIG]\r\nGameName=Parlowen\r\nWebSite=\r\nPort=" + std::to_string(port) +
                 "\r\n[MAX]\r\nMAX_PLAYERS=" + std::to_string(max_players) +
                 "\r\nMAX_ROOMS=300\r\nMAX_ROOM_MEMBERS=50\r\nMAX_GUILDS=20\r\n"
                 "MAX_GUILD_MEMBERS=25\r\nMAX_POINTS=10000\r\n" +
                 cap);
}

std::string BenchFolder::CodedFrame(std::string_view word, std::string_view name,
                                    std::string_view password) {
  std::string frame = LoginFrame(name, password);
  // Cuts the ten characters of "logination" and puts `word` in their place; the fields and the end
  // of the frame stay as they are. This relies on LoginFrame() starting with that word.
  return std::string(word) + frame.substr(std::string_view("logination").size());
}

void BenchFolder::WriteAuthCodes() const {
  WriteWhole(File("auth.ini"),
             "[AUTH]\r\nCode1=" + Letters(1) + "\r\nCode2=" + Letters(2) +
                 "\r\nCode3=" + Letters(3) + "\r\nNumber=" + Digits() + "\r\n",
             0600);
}

void BenchFolder::WriteAccount(std::string_view name, std::string_view password, int access) const {
  std::string content = "[Account]\r\nName=" + std::string(name) +
                        "\r\nPassword=" + std::string(password) +
                        "\r\nAccess=" + std::to_string(access) + "\r\n";
  WriteWhole(File("accounts/" + std::string(name) + ".ini"), content);
}

void BenchFolder::WriteAccounts(std::string_view prefix, int count,
                                std::string_view password) const {
  for (int i = 1; i <= count; ++i) WriteAccount(AccountName(prefix, i), password, 0);
}

std::string BenchFolder::LoginFrame(std::string_view name, std::string_view password) {
  // The seeds 1, 2, 3 and their order have to match WriteAuthCodes(); change both together.
  return wire::Frame(client::LoginFields(name, password, "1", "0", "0", Letters(1), Letters(2),
                                         Letters(3), Digits()));
}

std::int64_t WallNs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int WrittenSince(const BenchFolder& folder, std::string_view prefix, int count,
                 std::int64_t since_ns, std::int64_t* last_ns) {
  int written = 0;
  for (int i = 1; i <= count; ++i) {
    struct stat st {};
    const std::string file = folder.File("accounts/" + AccountName(prefix, i) + ".ini");
    // An account without a file counts as not written, not as an error.
    if (stat(file.c_str(), &st) != 0) continue;
    const std::int64_t mtime =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (mtime < since_ns) continue;
    ++written;
    // The value is only ever raised, so the caller has to initialise it; it stays unchanged when
    // no file qualifies.
    if (last_ns != nullptr && mtime > *last_ns) *last_ns = mtime;
  }
  return written;
}

}  // namespace parlowen::bench
