#pragma once

#include <functional>
#include <optional>
#include <string>

#include "store/account_storage.h"
#include "store/hash_pool.h"

// The password half of account storage, the same for every backend: verifying a password read
// from an account, and making the hashed form of a new one, on the hash workers. Server thread
// only; every answer runs there from a fresh event (HashPool).
namespace parlowen {

class PasswordChecks {
 public:
  // `pool` outlives the checks; new hashed forms take `iterations` PBKDF2 rounds.
  PasswordChecks(HashPool& pool, int iterations) : pool_(pool), iterations_(iterations) {}

  // Answers a check of an account read once (`read.verdict` is kNoMatch after a read, or
  // kNoAccount/kUnreadable when there was nothing to verify, which are answered as they are).
  // A hashed password is verified on a worker for `client`; a plain one is compared at once, and
  // when it matches the answer waits for a worker to make its hashed form, which the check then
  // carries as the account's Password (should the random source fail, the plain value stays and
  // the first save hashes it). `done(check)` runs from a fresh event, with kMatches when the
  // password matched.
  void Finish(AccountCheck read, std::string password, HashClient client,
              std::function<void(AccountCheck)> done);
  // The hashed form of a new password, made on a worker for `client`; nothing when the system's
  // random source failed (the caller reports a failure).
  void Hash(std::string password, HashClient client,
            std::function<void(std::optional<std::string>)> done);

  // Runs `f` on the server thread from a fresh event (an answer that needs no worker).
  void Post(std::function<void()> f) { pool_.Post(std::move(f)); }

  HashPool& pool() { return pool_; }
  int iterations() const { return iterations_; }

 private:
  HashPool& pool_;
  int iterations_;
};

}  // namespace parlowen
