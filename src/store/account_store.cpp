#include "store/account_store.h"

#include "core/server.h"
#include "store/hash_pool.h"

namespace parlowen {

class AccountStore::Index {};

AccountStore::AccountStore(const DataFolder& folder, HashPool& hashes, int pbkdf2_iterations)
    : folder_(folder), hashes_(hashes), iterations_(pbkdf2_iterations) {}
AccountStore::~AccountStore() = default;

std::optional<std::filesystem::path> AccountStore::FindAccountFile(std::string_view) {
  return std::nullopt;
}

std::filesystem::path AccountStore::NewAccountPath(std::string_view name) const {
  return folder_.Path(kAccountsFolder) / (std::string(name) + ".ini");
}

bool AccountStore::PasswordMatches(std::string_view, std::string_view) {
  return false;
}

void AccountStore::PasswordMatchesAsync(std::string, std::string,
                                        std::function<void(bool, std::filesystem::path)> done) {
  done(false, {});
}

void AccountStore::HashPasswordAsync(std::string password, std::function<void(std::string)> done) {
  done(password);
}

AccountStore::CreateResult AccountStore::CreateAccountFile(std::string_view, std::string_view,
                                                           std::string_view) {
  return CreateResult::kFailed;
}

Status AccountStore::RemoveAccountFile(const std::filesystem::path&) {
  return Status::Error("not yet");
}

void LoadAccount(Server&, int) {}
Status SaveAccount(Server&, int) {
  return Status::Ok();
}
void SaveAllAccounts(Server&) {}
void SetAccountPoints(Server&, std::string_view, std::string_view) {}

}  // namespace parlowen
