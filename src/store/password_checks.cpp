#include "store/password_checks.h"

#include <memory>
#include <utility>

#include "store/password_hash.h"

namespace parlowen {

void PasswordChecks::Finish(AccountCheck read, std::string password, HashClient client,
                            std::function<void(AccountCheck)> done) {
  auto check = std::make_shared<AccountCheck>(std::move(read));
  auto answer = [check, done = std::move(done)](bool matches) {
    if (matches) check->verdict = AccountCheck::Verdict::kMatches;
    done(std::move(*check));
  };
  if (check->verdict != AccountCheck::Verdict::kNoMatch) {
    pool_.Post([answer = std::move(answer)] { answer(false); });
    return;
  }
  const std::string& stored = check->fields.Password;
  if (IsHashedPassword(stored)) {
    pool_.Run(
        std::move(client),
        [password = std::move(password), stored] { return VerifyPassword(password, stored); },
        std::move(answer));
    return;
  }
  if (!VerifyPassword(password, stored)) {
    pool_.Post([answer = std::move(answer)] { answer(false); });
    return;
  }
  // A plain password that matches: the first write of the account (its save, also right after
  // the login or at "Close") stores the hashed form, never the plain value. It costs the login
  // what verifying a hashed password costs.
  pool_.Run(
      std::move(client),
      [stored, iterations = iterations_] { return HashPassword(stored, iterations); },
      [check, answer = std::move(answer)](std::string hashed) {
        if (!hashed.empty()) check->fields.Password = std::move(hashed);
        answer(true);
      });
}

void PasswordChecks::Hash(std::string password, HashClient client,
                          std::function<void(std::optional<std::string>)> done) {
  pool_.Run(
      std::move(client),
      [password = std::move(password), iterations = iterations_]() -> std::optional<std::string> {
        std::string hashed = HashPassword(password, iterations);
        if (hashed.empty()) return std::nullopt;
        return hashed;
      },
      std::move(done));
}

}  // namespace parlowen
