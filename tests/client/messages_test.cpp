/*
 * Pins the field order of the login, account creation and account deletion messages; the latter
 * two supply the version 1, 0, 0 themselves.
 */
#include "client/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/frame.h"

namespace parlowen::client {
namespace {

using namespace std::string_literals;

TEST(MessagesTest, BuildersGiveTheFieldsInWireOrder) {
  // The literal is split where a digit follows \0, since "\01" would be read as a single octal
  // escape; the s suffix keeps the embedded NULs.
  EXPECT_EQ(wire::Frame(LoginFields("Bob", "pw", "1", "0", "0", "c1", "c2", "c3", "42")),
            "logination\0Bob\0pw\0"
            "1\0"
            "0\0"
            "0\0c1\0c2\0c3\0"
            "42\0\xED"s);
  EXPECT_EQ(CreateAccountFields("Bob", "pw", "c1", "c2", "c3", "42"),
            (std::vector<std::string>{"newfaccountied", "Bob", "pw", "1", "0", "0", "c1", "c2",
                                      "c3", "42"}));
  // Spaces around the name and an empty password stay as given.
  EXPECT_EQ(DeleteAccountFields(" Bob ", "", "c1", "c2", "c3", "42"),
            (std::vector<std::string>{"delimaccounted", " Bob ", "", "1", "0", "0", "c1", "c2",
                                      "c3", "42"}));
}

}  // namespace
}  // namespace parlowen::client
