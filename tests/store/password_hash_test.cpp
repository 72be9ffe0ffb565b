/*
 * Tests how passwords are hashed, recognised and compared. VerifyPassword takes a stored value
 * that is either plain text or marked with $pbkdf2-sha256$, and for a marked one it uses the
 * iteration count and salt written in the value itself. Both kinds are compared in trimmed upper
 * case, so they accept the same input. A marked value that cannot be read is refused and never
 * compared as plain text.
 */
#include "store/password_hash.h"
#include "support/param_name.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace parlowen {
namespace {

// The layout pattern in the first test spells this count out as i=1000, so the two must change
// together.
constexpr int kIterations = 1000;

TEST(PasswordHash, HashedFormHasItsLayoutAndAFreshSaltEachTime) {
  const std::string a = HashPassword("Secret", kIterations);
  const std::string b = HashPassword("Secret", kIterations);
  // Without padding, 22 base64 characters carry a 16-byte salt and 43 carry a 32-byte key.
  const std::regex layout(R"(\$pbkdf2-sha256\$i=1000\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})");
  EXPECT_TRUE(std::regex_match(a, layout)) << a;
  EXPECT_TRUE(IsHashedPassword(a));
  // The same password gives different text each time because of the salt. Stored values therefore
  // cannot be checked by comparing strings; that takes VerifyPassword.
  EXPECT_NE(a, b);
  EXPECT_FALSE(IsHashedPassword("Secret"));
  EXPECT_FALSE(IsHashedPassword(""));
}

// Computed independently: PBKDF2-HMAC-SHA256("OPEN SESAME", "0123456789abcdef", 1000, 32).
TEST(PasswordHash, VerifiesAValueMadeElsewhereWithItsOwnParameters) {
  const std::string stored =
      "$pbkdf2-sha256$i=1000$MDEyMzQ1Njc4OWFiY2RlZg$KV0XcM5x880/9iD1WIwNr1ovl+4nrPQS1C0VaQafJ44";
  // The key was derived from the upper-case text, so this matches only if the given password is
  // converted before hashing.
  EXPECT_TRUE(VerifyPassword("open sesame", stored));
  EXPECT_TRUE(VerifyPassword("  Open Sesame ", stored));
  EXPECT_FALSE(VerifyPassword("open sesame!", stored));
  // Padding on the base64 parts reads as well.
  EXPECT_TRUE(VerifyPassword("OPEN SESAME",
                             "$pbkdf2-sha256$i=1000$MDEyMzQ1Njc4OWFiY2RlZg==$KV0XcM5x880/"
                             "9iD1WIwNr1ovl+4nrPQS1C0VaQafJ44="));
  // Another count than the one new values get.
  EXPECT_TRUE(VerifyPassword("x", HashPassword("X", 1234)));
}

struct MatchCase {
  std::string stored_password;  // plain, or hashed when `hash` is set
  bool hash;
  std::string given;
  bool matches;
};

class PasswordMatchTable : public ::testing::TestWithParam<MatchCase> {};

TEST_P(PasswordMatchTable, ComparesTrimmedUpperCaseForms) {
  const MatchCase& c = GetParam();
  // A hashed case goes through HashPassword first, so the same inputs test both kinds of stored
  // value.
  const std::string stored =
      c.hash ? HashPassword(c.stored_password, kIterations) : c.stored_password;
  EXPECT_EQ(VerifyPassword(c.given, stored), c.matches)
      << "stored \"" << stored << "\" given \"" << c.given << "\"";
}

// Only outer spaces are dropped: "Se cret" does not match "Secret". An empty stored password is
// matched by an empty or blank one, plain or hashed.
INSTANTIATE_TEST_SUITE_P(
    PlainAndHashed, PasswordMatchTable,
    ::testing::Values(
        MatchCase{"Secret", false, "Secret", true}, MatchCase{"Secret", false, "sECRET", true},
        MatchCase{"Secret", false, "  secret  ", true},
        MatchCase{"  Secret ", false, "SECRET", true}, MatchCase{"Secret", false, "Secret1", false},
        MatchCase{"Secret", false, "Se cret", false}, MatchCase{"", false, "", true},
        MatchCase{"", false, "    ", true}, MatchCase{"", false, "x", false},
        MatchCase{"Secret", true, "Secret", true}, MatchCase{"Secret", true, "sECRET", true},
        MatchCase{"Secret", true, "  secret  ", true}, MatchCase{" Secret ", true, "SECRET", true},
        MatchCase{"Secret", true, "Secret1", false}, MatchCase{"Secret", true, "", false},
        MatchCase{"", true, "  ", true}, MatchCase{"", true, "a", false}),
    [](const auto& case_info) {
      return testing::CaseName(case_info.index, (case_info.param.hash ? "hashed_" : "plain_") +
                                                    case_info.param.stored_password + "_given_" +
                                                    case_info.param.given);
    });

// A value marked as hashed that cannot be verified matches nothing, not even its own text, and
// absurd counts are refused without running them.
TEST(PasswordHash, MalformedOrAbsurdHashedValuesMatchNothing) {
  // Salt and key are the valid pair for "OPEN SESAME" at 1000 rounds, so entries that keep that
  // count fail because of their damaged part and not because of a wrong password.
  const std::string salt = "MDEyMzQ1Njc4OWFiY2RlZg";
  const std::string key = "KV0XcM5x880/9iD1WIwNr1ovl+4nrPQS1C0VaQafJ44";
  // The counts cover missing, zero, negative, too high, and too large for 64 bits. The key cut to
  // 8 characters is a correct beginning of the real one, so comparing only the bytes present would
  // wrongly accept it.
  const std::string bad[] = {
      "$pbkdf2-sha256$",
      "$pbkdf2-sha256$i=1000$" + salt,
      "$pbkdf2-sha256$i=$" + salt + "$" + key,
      "$pbkdf2-sha256$i=0$" + salt + "$" + key,
      "$pbkdf2-sha256$i=-5$" + salt + "$" + key,
      "$pbkdf2-sha256$i=20000000$" + salt + "$" + key,
      "$pbkdf2-sha256$i=99999999999999999999$" + salt + "$" + key,
      "$pbkdf2-sha256$i=1000$$" + key,
      "$pbkdf2-sha256$i=1000$" + salt + "$",
      "$pbkdf2-sha256$i=1000$" + salt + "$abc!",
      "$pbkdf2-sha256$i=1000$" + salt + "$" + key.substr(0, 8),
      "$pbkdf2-sha256$x=1000$" + salt + "$" + key,
  };
  for (const std::string& stored : bad) {
    // Recognition depends on the marker alone; even the bare marker counts as hashed.
    EXPECT_TRUE(IsHashedPassword(stored)) << stored;
    EXPECT_FALSE(VerifyPassword("OPEN SESAME", stored)) << stored;
    // Would succeed if an unreadable hash were treated as a plain password.
    EXPECT_FALSE(VerifyPassword(stored, stored)) << stored;
  }
}

TEST(PasswordHash, ComparisonFormIsTrimmedAndUpperCase) {
  EXPECT_EQ(PasswordComparisonForm("  aBc d "), "ABC D");
  // Blank input becomes the same form as an empty password.
  EXPECT_EQ(PasswordComparisonForm("   "), "");
}

}  // namespace
}  // namespace parlowen
