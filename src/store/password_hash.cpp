/*
 * Turns passwords into salted PBKDF2-SHA256 strings and checks a given password against a stored
 * one, hashed or plain. Both directions first bring the password to one comparison form, trimmed
 * and upper-cased. HashPassword writes marker, iteration count, salt and key into one string;
 * VerifyPassword parses these back out and derives a key with the same parameters to compare. The
 * functions share no mutable state, and the temporary comparison forms are wiped before returning.
 */
#include "store/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/random.h>

#include <array>
#include <optional>
#include <vector>

#include "core/text.h"

namespace parlowen {
namespace {

constexpr std::string_view kMarker = "$pbkdf2-sha256$";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kKeyBytes = 32;
// Verification refuses stored parameters outside these bounds rather than spending minutes of a
// worker on a value nobody made with this server.
constexpr long kMaxIterations = 10'000'000;
constexpr std::size_t kMaxSaltBytes = 1024;
// A lower bound above zero matters: comparing zero bytes would succeed for every password.
constexpr std::size_t kMinKeyBytes = 16;
constexpr std::size_t kMaxKeyBytes = 64;

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Standard base64 alphabet without padding.
std::string Base64(const unsigned char* data, std::size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < size; i += 3) {
    unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // Left-over bytes give a shorter last group: the 16-byte salt makes five full groups and one
  // byte over, 22 characters; the 32-byte key makes 43.
  if (i + 1 == size) {
    unsigned v = data[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (i + 2 == size) {
    unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

int Base64Value(char c) {
  std::size_t at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Decodes base64 with or without "=" padding; nothing for any other character or a bad length.
std::optional<std::vector<unsigned char>> FromBase64(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // One character left over carries 6 bits, less than a byte, so no whole number of bytes encodes
  // to this length.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<unsigned char> out;
  out.reserve(text.size() * 3 / 4);
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    int v = Base64Value(c);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    // For "TW", the values 19 and 22 give 1238 in 12 bits; shifting off 4 yields byte 77. The 4
    // bits left wait for the next character, or are ignored at the end. Older bits that shift out
    // of the top have already been written.
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<unsigned char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

struct HashedValue {
  long iterations = 0;
  std::vector<unsigned char> salt;
  std::vector<unsigned char> key;
};

// The parameters of a hashed value, or nothing when it is malformed or out of bounds.
std::optional<HashedValue> ParseHashed(std::string_view stored) {
  std::string_view rest = TrimView(stored);
  if (!rest.starts_with(kMarker)) return std::nullopt;
  rest.remove_prefix(kMarker.size());
  if (!rest.starts_with("i=")) return std::nullopt;
  rest.remove_prefix(2);
  std::size_t dollar = rest.find('$');
  if (dollar == std::string_view::npos) return std::nullopt;
  std::string_view count = rest.substr(0, dollar);
  if (count.empty() || count.size() > 9 || count.find_first_not_of("0123456789") != count.npos) {
    return std::nullopt;
  }
  auto iterations = ParseWholeNumberIn(count, 1, kMaxIterations);
  if (!iterations) return std::nullopt;
  rest.remove_prefix(dollar + 1);
  dollar = rest.find('$');
  if (dollar == std::string_view::npos) return std::nullopt;
  auto salt = FromBase64(rest.substr(0, dollar));
  // Everything after this $ is taken as the key, and another $ in it fails to decode, so extra
  // fields are refused.
  auto key = FromBase64(rest.substr(dollar + 1));
  if (!salt || !key || salt->empty() || salt->size() > kMaxSaltBytes ||
      key->size() < kMinKeyBytes || key->size() > kMaxKeyBytes) {
    return std::nullopt;
  }
  return HashedValue{static_cast<long>(*iterations), std::move(*salt), std::move(*key)};
}

bool Derive(std::string_view password, const unsigned char* salt, std::size_t salt_size,
            long iterations, unsigned char* key, std::size_t key_size) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt,
                           static_cast<int>(salt_size), static_cast<int>(iterations), EVP_sha256(),
                           static_cast<int>(key_size), key) == 1;
}

bool RandomBytes(unsigned char* out, std::size_t size) {
  if (RAND_bytes(out, static_cast<int>(size)) == 1) return true;
  // OpenSSL's generator failed to seed: ask the kernel directly.
  std::size_t filled = 0;
  while (filled < size) {
    ssize_t n = ::getrandom(out + filled, size - filled, 0);
    if (n <= 0) return false;
    filled += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string PasswordComparisonForm(std::string_view password) {
  // " Secret " and "SECRET" give the same form. Changing this rule would stop existing hashes from
  // matching, since they were derived from this form.
  return ToUpper(TrimView(password));
}

bool IsHashedPassword(std::string_view stored) {
  // Looks at the marker only; a damaged value behind it still counts as hashed, which keeps
  // VerifyPassword from comparing it as plain text.
  return TrimView(stored).starts_with(kMarker);
}

std::string HashPassword(std::string_view password, int iterations) {
  // The count is clamped, 0 becoming 1, and the clamped value is the one written out, so
  // verification repeats the same number of rounds.
  long rounds = iterations < 1 ? 1 : (iterations > kMaxIterations ? kMaxIterations : iterations);
  std::array<unsigned char, kSaltBytes> salt{};
  std::array<unsigned char, kKeyBytes> key{};
  // An empty string signals failure, here and when derivation fails, and must not be stored as a
  // hash.
  if (!RandomBytes(salt.data(), salt.size())) return {};
  std::string form = PasswordComparisonForm(password);
  bool ok = Derive(form, salt.data(), salt.size(), rounds, key.data(), key.size());
  OPENSSL_cleanse(form.data(), form.size());
  if (!ok) return {};
  return std::string(kMarker) + "i=" + std::to_string(rounds) + "$" +
         Base64(salt.data(), salt.size()) + "$" + Base64(key.data(), key.size());
}

bool VerifyPassword(std::string_view given, std::string_view stored) {
  std::string form = PasswordComparisonForm(given);
  bool matches = false;
  if (IsHashedPassword(stored)) {
    // A value marked as hashed that cannot be verified matches nothing.
    if (auto hashed = ParseHashed(stored)) {
      // The key length comes from the stored value, so hashes with keys of other lengths than 32
      // bytes, from 16 to 64, can be verified too.
      std::vector<unsigned char> key(hashed->key.size());
      matches = Derive(form, hashed->salt.data(), hashed->salt.size(), hashed->iterations,
                       key.data(), key.size()) &&
                CRYPTO_memcmp(key.data(), hashed->key.data(), key.size()) == 0;
    }
  } else {
    std::string plain = PasswordComparisonForm(stored);
    matches =
        plain.size() == form.size() && CRYPTO_memcmp(plain.data(), form.data(), form.size()) == 0;
    OPENSSL_cleanse(plain.data(), plain.size());
  }
  OPENSSL_cleanse(form.data(), form.size());
  return matches;
}

}  // namespace parlowen
