#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/data_folder.h"
#include "core/status.h"

// The account files accounts/NAME.ini, found without regard to letter case through an index that
// costs no directory scan per request and still sees files the operator adds, renames or removes
// while the server runs. Owned by the Server; server thread only (the hash work it hands to the
// pool touches only copied texts).
namespace parlowen {

class HashPool;
class Server;

class AccountStore {
 public:
  AccountStore(const DataFolder& folder, HashPool& hashes, int pbkdf2_iterations);
  ~AccountStore();

  // The existing account file of the name (trimmed, letter case ignored), or nothing.
  std::optional<std::filesystem::path> FindAccountFile(std::string_view name);
  bool AccountFileExists(std::string_view name) { return FindAccountFile(name).has_value(); }
  // Where a new account of this (trimmed) name is written: accounts/NAME.ini as given.
  std::filesystem::path NewAccountPath(std::string_view name) const;

  // Synchronous check, on the calling thread (tests, tools).
  bool PasswordMatches(std::string_view name, std::string_view password);
  // The check on the hash workers. `done(matches, file)` runs on the server thread with the file
  // that was verified (empty when there was no account file).
  void PasswordMatchesAsync(std::string name, std::string password,
                            std::function<void(bool, std::filesystem::path)> done);
  // Hashes a new password on the workers; `done(stored_form)` runs on the server thread.
  void HashPasswordAsync(std::string password, std::function<void(std::string)> done);

  // Writes a new account file (Name, Password in stored form, Registered) unless a file of that
  // name exists already; reports which as a value.
  enum class CreateResult { kCreated, kExists, kFailed };
  CreateResult CreateAccountFile(std::string_view name, std::string_view stored_password,
                                 std::string_view registered);
  // Removes the account file; the index forgets it.
  Status RemoveAccountFile(const std::filesystem::path& file);

  int pbkdf2_iterations() const { return iterations_; }

 private:
  class Index;
  DataFolder folder_;
  HashPool& hashes_;
  int iterations_;
  std::unique_ptr<Index> index_;
};

// Fills the slot's account fields from its AccountFile (the file the login verified; nothing when
// empty). Drops no input.
void LoadAccount(Server& server, int slot);
// Writes the slot's account keys back into its AccountFile in one atomic replacement, keeping every
// other key and section; a plain password is replaced by its hashed form.
Status SaveAccount(Server& server, int slot);
// SaveAccount for every playing slot, in ascending order.
void SaveAllAccounts(Server& server);
// The operator's score change: writes Account/Points of the named file (name as given, not
// trimmed) when it exists, and sets Points of a playing slot of that account.
void SetAccountPoints(Server& server, std::string_view name, std::string_view points);

}  // namespace parlowen
