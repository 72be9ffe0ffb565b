#include "store/password_hash.h"

#include "core/text.h"

namespace parlowen {

std::string PasswordComparisonForm(std::string_view password) {
  return ToUpper(TrimView(password));
}

bool IsHashedPassword(std::string_view stored) {
  return stored.starts_with("$pbkdf2-sha256$");
}

std::string HashPassword(std::string_view password, int) {
  return PasswordComparisonForm(password);
}

bool VerifyPassword(std::string_view given, std::string_view stored) {
  return PasswordComparisonForm(given) == PasswordComparisonForm(stored);
}

}  // namespace parlowen
