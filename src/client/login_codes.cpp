/*
 * Extracts four values from INI text and accepts them only as a complete, well-formed set.
 * ReadLoginCodes loads the file under a size limit and hands the text to ParseLoginCodes, which
 * collects the keys of one section in a single pass and checks them afterwards.
 */
#include "client/login_codes.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace parlowen::client {
namespace {

// The error text in ReadLoginCodes states this limit in words, so both must change together.
constexpr std::size_t kMaxFileSize = 1 << 20;
// The order is shared with `values` and the `i == 3` test in ParseLoginCodes, which treats the
// last key as digits.
constexpr std::array<std::string_view, 4> kKeys = {"Code1", "Code2", "Code3", "Number"};

std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Folds ASCII letters only, so the result does not depend on the locale.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool WellFormed(std::string_view value, bool digits) {
  if (value.size() != kLoginCodeLength) return false;
  for (char c : value) {
    if (digits ? (c < '0' || c > '9') : (c < 'a' || c > 'z')) return false;
  }
  return true;
}

}  // namespace

std::optional<LoginCodes> ParseLoginCodes(std::string_view content, std::string* error) {
  // Views into `content`, copied to strings only once checked.
  std::array<std::optional<std::string_view>, 4> found;
  enum class Section { kBefore, kAuth, kAfter } section = Section::kBefore;
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
    // Must come before Trim, which removes spaces and tabs but not a CR.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trim(line);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      // Only the first AUTH section counts.
      const bool auth = EqualsNoCase(Trim(line.substr(1, line.size() - 2)), "AUTH");
      // Any header ends the open section. A second AUTH header then finds kAfter and cannot open
      // it again.
      if (section == Section::kAuth) section = Section::kAfter;
      if (auth && section == Section::kBefore) section = Section::kAuth;
      continue;
    }
    const std::size_t eq = line.find('=');
    if (section != Section::kAuth || eq == std::string_view::npos) continue;
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      // The first occurrence wins even when its value is empty or malformed; a later good one does
      // not replace it.
      if (!found[i] && EqualsNoCase(Trim(line.substr(0, eq)), kKeys[i])) {
        found[i] = Trim(line.substr(eq + 1));
      }
    }
  }
  LoginCodes codes;
  std::string* values[] = {&codes.code1, &codes.code2, &codes.code3, &codes.number};
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    const bool digits = i == 3;
    // Checks in kKeys order and stops at the first bad key, so one error is reported at a time.
    if (!found[i] || !WellFormed(*found[i], digits)) {
      if (error) {
        *error = "AUTH/" + std::string(kKeys[i]) +
                 (found[i] ? (digits ? " must be 129 digits" : " must be 129 lower-case letters")
                           : " is missing");
      }
      return std::nullopt;
    }
    *values[i] = std::string(*found[i]);
  }
  return codes;
}

std::optional<LoginCodes> ReadLoginCodes(const std::filesystem::path& file, std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read " + file.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string content;
  char chunk[4096];
  // The last, short read fails but still delivers bytes, which gcount() shows. A file of 5000
  // bytes gives 4096, then 904, then 0, which ends the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    content.append(chunk, static_cast<std::size_t>(in.gcount()));
    // Checked per chunk, so an oversized file is abandoned early. Exactly 1048576 bytes still
    // pass.
    if (content.size() > kMaxFileSize) {
      if (error) *error = file.string() + " is larger than 1 MiB";
      return std::nullopt;
    }
  }
  // Collected locally so the file name can be put in front, and because `error` may be null.
  std::string reason;
  auto codes = ParseLoginCodes(content, &reason);
  if (!codes && error) *error = file.string() + ": " + reason;
  return codes;
}

}  // namespace parlowen::client
