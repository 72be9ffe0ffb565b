/*
 * Checks the reading of four login values from the AUTH section of an INI text. ParseLoginCodes
 * takes the text itself and ReadLoginCodes a path; on failure both return an empty result and put
 * the reason in the error string.
 */
#include "client/login_codes.h"

#include <gtest/gtest.h>

#include <string>

namespace parlowen::client {
namespace {

// Each value repeats its own character, so two swapped keys would show up in the comparison.
const std::string kA(129, 'a'), kB(129, 'b'), kC(129, 'c'), kN(129, '9');

TEST(LoginCodesTest, ReadsTheFourValuesAsTheServerWritesThem) {
  // In the second text the first Code1 of the first AUTH section wins over both later ones.
  const std::string files[] = {
      "[AUTH]\r\nCode1=" + kA + "\r\nCode2=" + kB + "\r\nCode3=" + kC + "\r\nNumber=" + kN + "\r\n",
      // LF line ends, other letter cases, spaces, other sections and a second AUTH section.
      "; codes\n[Other]\nCode1=x\n[ auth ]\n code1 = " + kA + " \nCODE2=" + kB + "\ncode3=" + kC +
          "\nnumber=" + kN + "\nCode1=" + kB + "\n[AUTH]\nCode1=x\n",
  };
  for (const std::string& file : files) {
    std::string error;
    const auto codes = ParseLoginCodes(file, &error);
    ASSERT_TRUE(codes) << error;
    EXPECT_EQ(codes->code1, kA);
    EXPECT_EQ(codes->code2, kB);
    EXPECT_EQ(codes->code3, kC);
    EXPECT_EQ(codes->number, kN);
  }
}

// The error names the key and never holds a value.
TEST(LoginCodesTest, AMissingOrMalformedValueIsAnErrorThatHidesTheValues) {
  const std::string good = "Code1=" + kA + "\nCode2=" + kB + "\nCode3=" + kC + "\n";
  // The keys are checked in order and the first problem is reported, so an empty text names Code1.
  // The short Number has 128 digits; the next has the right length but holds letters.
  const std::pair<std::string, std::string> cases[] = {
      {"[AUTH]\n" + good, "AUTH/Number is missing"},
      {"[AUTH]\n" + good + "Number=" + kN.substr(1) + "\n", "AUTH/Number must be 129 digits"},
      {"[AUTH]\n" + good + "Number=" + kA + "\n", "AUTH/Number must be 129 digits"},
      {"[AUTH]\nCode1=" + std::string(129, 'A') + "\n",
       "AUTH/Code1 must be 129 lower-case letters"},
      {"[OTHER]\n" + good + "Number=" + kN + "\n", "AUTH/Code1 is missing"},
      {"", "AUTH/Code1 is missing"},
  };
  for (const auto& [file, reason] : cases) {
    std::string error;
    EXPECT_FALSE(ParseLoginCodes(file, &error)) << reason;
    EXPECT_EQ(error, reason);
  }
  std::string error;
  EXPECT_FALSE(ReadLoginCodes("/nonexistent/parlowen/auth.ini", &error));
  EXPECT_EQ(error, "cannot read /nonexistent/parlowen/auth.ini: No such file or directory");
}

}  // namespace
}  // namespace parlowen::client
