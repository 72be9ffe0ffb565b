#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/data_folder.h"
#include "core/status.h"
#include "store/account_fields.h"
#include "store/hash_pool.h"

// The account files accounts/NAME.ini, found without regard to letter case through an index that
// costs no directory scan per request and still sees files the operator adds, renames or removes
// while the server runs. Owned by the composition root; server thread only (the hash work it hands
// to the pool touches only copied texts).
namespace parlowen {

class AccountStore {
 public:
  AccountStore(const DataFolder& folder, HashPool& hashes, int pbkdf2_iterations);
  ~AccountStore();

  // The existing account file of the name (trimmed, letter case ignored), or nothing. A name that
  // is blank or not a valid account name (IsValidAccountName) never names a file.
  std::optional<std::filesystem::path> FindAccountFile(std::string_view name);
  bool AccountFileExists(std::string_view name) { return FindAccountFile(name).has_value(); }
  // FindAccountFile without the trimming: " Bob" names the file " Bob.ini", not "Bob.ini".
  std::optional<std::filesystem::path> FindAccountFileAsGiven(std::string_view name);
  // Where a new account of this (trimmed) name is written: accounts/NAME.ini as given. Empty for a
  // blank or invalid name.
  std::filesystem::path NewAccountPath(std::string_view name) const;
  std::filesystem::path AccountsFolder() const;

  // Synchronous check, on the calling thread (tests, tools).
  bool PasswordMatches(std::string_view name, std::string_view password);
  // The check on the hash workers, admitted fairly for `client` (HashPool): `done(matches, file)`
  // runs on the server thread, always from a fresh event (never inside this call), with the file
  // that was verified (empty when there was no account file), unless the client stopped wanting
  // it before it started. When the file holds a plain password that matches, a worker also makes
  // its hashed form, which the store keeps for the save at the end of the connection
  // (StoredFormForSave), so that the save does not hash on the server thread.
  void PasswordMatchesAsync(std::string name, std::string password, HashClient client,
                            std::function<void(bool, std::filesystem::path)> done);
  // Hashes a new password on the workers for `client`; `done(stored_form)` runs on the server
  // thread. The stored form is empty when the system's random source failed (the caller reports
  // a failure).
  void HashPasswordAsync(std::string password, HashClient client,
                         std::function<void(std::string)> done);
  HashPool& hashes() { return hashes_; }

  // The "Password" value SaveAccount writes for the file: a hashed value unchanged; a plain one as
  // the hashed form made at login for this file and this value, or, when there is none, hashed
  // here on the calling thread (slow: 600,000 iterations take a few tenths of a second). The plain
  // value itself only when hashing failed.
  std::string StoredFormForSave(const std::filesystem::path& file, std::string_view password);

  // Writes a new account file (Name, Password in stored form, Registered) unless a file of that
  // name exists already in any letter case; reports which as a value. The file appears whole or not
  // at all, and a file that appears meanwhile is never replaced. New files are readable by their
  // owner only (they hold password hashes).
  enum class CreateResult { kCreated, kExists, kFailed };
  CreateResult CreateAccountFile(std::string_view name, std::string_view stored_password,
                                 std::string_view registered);
  // Removes the account file (a path inside the accounts folder, as FindAccountFile gave it); the
  // index forgets it. A file that has gone already is not an error.
  Status RemoveAccountFile(const std::filesystem::path& file);

  // Creates accounts/accountlist.txt empty when it is missing; an existing file is left alone.
  [[nodiscard]] Status EnsureAccountList() const;

  int pbkdf2_iterations() const { return iterations_; }

 private:
  class Index;
  class RehashCache;
  std::optional<std::filesystem::path> FindStem(const std::string& stem);

  DataFolder folder_;
  HashPool& hashes_;
  int iterations_;
  std::unique_ptr<Index> index_;
  std::shared_ptr<RehashCache> rehash_;  // shared with pending worker results, which hold it weakly
};

// Reads the account keys of the file into the fields, as a login loads them: texts as stored (cut
// to 254 characters), the password complete, the three numbers as whole decimal numbers in their
// field's range and 0 otherwise; "Name" only when the file holds a non-blank one. An empty path
// (no file) reads as a file without keys.
void ReadAccountFields(const std::filesystem::path& file, AccountFields& fields);

// Writes the fields' keys (Name and the texts trimmed, Password as given) into the file's
// "Account" section in one atomic replacement, keeping every other key and section. A number whose
// stored text a load reads as 0 without being a number of the field (Access=300) stays as stored
// while the field is 0. A file that has gone is written again. On failure the previous file stays
// whole and the Status says why.
[[nodiscard]] Status WriteAccountFields(const std::filesystem::path& file,
                                        const AccountFields& fields, std::string_view password);

// Writes "Account"/"Points" of the file with the text as given.
[[nodiscard]] Status WriteAccountPoints(const std::filesystem::path& file, std::string_view points);
// Writes "Account"/"Access" of the file as the decimal level (the operator's "Set Access"), in one
// atomic replacement that keeps every other key and section.
[[nodiscard]] Status WriteAccountAccess(const std::filesystem::path& file, std::uint8_t access);

// A whole decimal number in [lo, hi] as a load reads it; 0 for anything else (a missing key, a
// fraction, a word, a number out of the field's range).
std::int64_t StoredNumber(std::string_view text, std::int64_t lo, std::int64_t hi);

}  // namespace parlowen
