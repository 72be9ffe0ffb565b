#pragma once

// Readable, stable names for the cases of a parameterised test (the last part of the test's name,
// as CTest lists it with gtest_discover_tests(... NO_PRETTY_VALUES)), from a text that describes
// the case:
//
//   INSTANTIATE_TEST_SUITE_P(Names, AccountLookup, ::testing::Values(...),
//                            [](const auto& c) { return CaseName(c.index, c.param.name); });
//
// gives "Names/AccountLookup.Finds/3_mary_ann". Letters and digits are kept; every run of other
// characters becomes one '_'. With an index the name starts with it, so that cases whose texts
// differ only in spaces or punctuation stay apart; without one the texts must name the cases
// apart themselves (a label column).

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace parlowen::testing {

inline std::string CaseName(std::string_view text) {
  std::string name;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? "none" : name;
}

inline std::string CaseName(std::size_t index, std::string_view text) {
  return std::to_string(index) + "_" + CaseName(text);
}

}  // namespace parlowen::testing
