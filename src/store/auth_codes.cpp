/*
 * Creates, loads and checks the four login values kept in auth.ini. LoadOrGenerate writes random
 * values when the file is missing, then in either case reads the file through ReadForClient, which
 * checks the form of each value before handing it out. Matches compares a login with the members
 * this fills, so LoadOrGenerate must have succeeded first.
 */
#include "store/auth_codes.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>

#include "core/ini.h"
#include "core/text.h"

namespace parlowen {
namespace {

// Index 3 is the digits-only value; the loops below test i == 3, so this order must match the
// arrays they fill.
constexpr std::array<std::string_view, 4> kKeys = {"Code1", "Code2", "Code3", "Number"};

bool ConstantTimeEquals(std::string_view given, const std::string& secret) {
  // The length of the codes is public (129); only the letters are secret.
  if (given.size() != secret.size()) return false;
  // CRYPTO_memcmp reads secret.size() bytes from both sides, so the size check must come first.
  return CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

bool WellFormed(std::string_view value, bool digits) {
  if (value.size() != kAuthCodeLength) return false;
  for (char c : value) {
    bool ok = digits ? (c >= '0' && c <= '9') : (c >= 'a' && c <= 'z');
    if (!ok) return false;
  }
  return true;
}

Status RandomText(bool digits, std::string& out) {
  out.clear();
  const int alphabet = digits ? 10 : 26;
  const char first = digits ? '0' : 'a';
  std::array<unsigned char, 256> buffer{};
  while (out.size() < kAuthCodeLength) {
    if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) {
      return Status::Error("auth.ini: the system's random source failed");
    }
    // With 26 letters, 256 % 26 is 22, so bytes 234 to 255 are skipped; with 10 digits, 250 to
    // 255. If too few bytes remain, the outer loop draws another buffer.
    for (unsigned char b : buffer) {
      // Rejection sampling keeps every letter equally likely.
      if (b >= 256 - (256 % alphabet)) continue;
      out.push_back(static_cast<char>(first + b % alphabet));
      if (out.size() == kAuthCodeLength) break;
    }
  }
  // A leading zero becomes 1, so the number's value spans all 129 digits.
  if (digits && out[0] == '0') out[0] = '1';
  return Status::Ok();
}

}  // namespace

Status AuthCodes::ReadForClient(const DataFolder& folder, std::string& code1, std::string& code2,
                                std::string& code3, std::string& number) {
  IniDocument doc;
  const auto path = folder.Path(kAuthIni);
  if (!folder.AppFileExists(kAuthIni)) return Status::NotFound("auth.ini is missing");
  if (Status s = IniDocument::LoadForUpdate(path, doc); !s) return s;
  // Filled one by one: when a later key is malformed, the outputs before it are already
  // overwritten.
  std::string* outs[] = {&code1, &code2, &code3, &number};
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    std::string value = doc.Find("AUTH", kKeys[i]).value_or("");
    if (!WellFormed(value, i == 3)) {
      return Status::Invalid("auth.ini: AUTH/" + std::string(kKeys[i]) +
                             (i == 3 ? " must be 129 digits" : " must be 129 lower-case letters"));
    }
    *outs[i] = std::move(value);
  }
  return Status::Ok();
}

Status AuthCodes::LoadOrGenerate(const DataFolder& folder, bool& generated) {
  generated = false;
  std::string number;
  if (!folder.AppFileExists(kAuthIni)) {
    IniDocument doc;
    std::string values[4];
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (Status s = RandomText(i == 3, values[i]); !s) return s;
      doc.Set("AUTH", kKeys[i], values[i]);
    }
    if (Status s = doc.Save(folder.Path(kAuthIni), 0600); !s) return s;
    generated = true;
  }
  // A file just generated passes the same checks as an old one, and number_ changes only if all
  // four values are well formed.
  if (Status s = ReadForClient(folder, code1_, code2_, code3_, number); !s) return s;
  number_ = ReadLeadingNumber(number);
  return Status::Ok();
}

bool AuthCodes::Matches(std::string_view code1, std::string_view code2, std::string_view code3,
                        std::string_view number) const {
  // Evaluate all four so that the time taken does not tell which one differed.
  bool ok1 = ConstantTimeEquals(code1, code1_);
  bool ok2 = ConstantTimeEquals(code2, code2_);
  bool ok3 = ConstantTimeEquals(code3, code3_);
  bool ok4 = ReadLeadingNumber(number) == number_;
  return ok1 & ok2 & ok3 & ok4;
}

}  // namespace parlowen
