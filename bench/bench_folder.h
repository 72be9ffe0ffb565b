// A temporary data folder for one server under test: Data.ini, auth.ini and account files.
#ifndef PARLOWEN_BENCH_BENCH_FOLDER_H_
#define PARLOWEN_BENCH_BENCH_FOLDER_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace parlowen::bench {

// prefix followed by the number in decimal: AccountName("r", 12) == "r12".
std::string AccountName(std::string_view prefix, int number);

// The password "pw" in the hashed form with a single PBKDF2 iteration, made once per process.
// The server re-hashes a plain password at its full iteration count before a login completes, so
// the connections that a scenario only needs in play (thousands of receivers) log in with this
// form, which is verified in microseconds and kept as it is.
const std::string& CheapHashedPassword();

class BenchFolder {
 public:
  // Creates a fresh folder under the system's temporary folder; removed by the destructor unless
  // `keep` is set.
  explicit BenchFolder(bool keep = false);
  ~BenchFolder();
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string File(std::string_view relative) const { return path_ + "/" + std::string(relative); }

  // Data.ini with the given limit and port (and the other keys at their defaults). The load of a
  // scenario comes from one address, so the connections it may have before login are not capped
  // unless asked for (0: the key left out, the server's default).
  void WriteSettings(int max_players, int port, int prelogin_per_address = 32767) const;
  // auth.ini (mode 0600) with fixed well-formed codes; LoginFrame() sends the same values.
  void WriteAuthCodes() const;
  // accounts/NAME.ini with Name, Password (stored as given: plain or hashed form) and Access.
  void WriteAccount(std::string_view name, std::string_view password, int access) const;
  // Accounts prefix1 .. prefixN, all with the same stored password, Access 0.
  void WriteAccounts(std::string_view prefix, int count, std::string_view password) const;

  // The framed login message for name and password, version 1.0.0, with this folder's codes.
  static std::string LoginFrame(std::string_view name, std::string_view password);
  // The same fields under another word: a create ("newfaccountied") or a delete
  // ("delimaccounted") with the codes.
  static std::string CodedFrame(std::string_view word, std::string_view name,
                                std::string_view password);

 private:
  std::string path_;
  bool keep_;
};

// CLOCK_REALTIME, the clock of file modification times, in nanoseconds.
std::int64_t WallNs();
// How far file modification times may lag behind WallNs() (the file system's coarse clock): take
// it off a start time before comparing.
constexpr std::int64_t kCoarseClockNs = 50'000'000;
// How many of the account files prefix1..prefixN were written at or after `since_ns` (WallNs);
// `last_ns`, when given, receives the latest of their modification times (WallNs).
int WrittenSince(const BenchFolder& folder, std::string_view prefix, int count,
                 std::int64_t since_ns, std::int64_t* last_ns = nullptr);

}  // namespace parlowen::bench

#endif  // PARLOWEN_BENCH_BENCH_FOLDER_H_
