// The byte layouts of everything the server frames, and the status reply.
#include "wire/notices.h"

#include "wire/frame.h"

#include <gtest/gtest.h>

#include <string>

namespace parlowen {
namespace {

using namespace std::string_literals;

// The expected bytes are written out by hand and not built with Frame(), so a change in the
// framing fails here as well. Numbers travel as decimal text, with a minus sign where needed, as
// in -7. An empty text still takes its place between two separators.
TEST(Notices, LayoutsAreByteExact) {
  struct Case {
    std::string built;
    std::string wire;
  };
  // Literals are broken where a digit follows \0, which would otherwise join it into an octal
  // escape. The s at the end covers the whole joined literal. In the games list the count comes
  // first and includes empty names: "Chess" and "" give 2.
  const Case cases[] = {
      {PlainNotice("Incorrect password.", 2),
       "PLAINMSG\0Incorrect password.\0"
       "2\0\xED"s},
      {PlainNotice("x", -7), "PLAINMSG\0x\0-7\0\xED"s},
      {PlainNotice("", 2147483647),
       "PLAINMSG\0\0"
       "2147483647\0\xED"s},
      {GlobalNotice("hi", 255),
       "GLOBALMSG\0hi\0"
       "255\0\xED"s},
      {GlobalNotice("hi", 0),
       "GLOBALMSG\0hi\0"
       "0\0\xED"s},
      {AdminNotice("a b", 11),
       "ADMINMSG\0a b\0"
       "11\0\xED"s},
      {PlayerNotice("You are not in a guild.", 4),
       "PLAYERMSG\0You are not in a guild.\0"
       "4\0\xED"s},
      {AlertNotice("Bye."), "ALERTMSG\0Bye.\0\xED"s},
      {ShutdownNotice(), "GLOBALMSG\0The server is down, please try to reconnect later.\0\xED"s},
      {MaxInfoMessage("Parlowen", 500, 300),
       "MAXINFO\0Parlowen\0"
       "500\0"
       "300\0\xED"s},
      {GamesListMessage({}),
       "GAMESLIST\0"
       "0\0\xED"s},
      {GamesListMessage({"Chess", ""}),
       "GAMESLIST\0"
       "2\0Chess\0\0\xED"s},
      {PlayerDataMessage(3, "Bob", 2, "Knights", 255),
       "PLAYERDATA\0"
       "3\0Bob\0"
       "2\0Knights\0"
       "255\0\xED"s},
      {PlayerStatsMessage({"Bob", "1", "", "", "", "", "", "01/02/2026", "", "G", "3", "0"}),
       "PLAYERSTATSPACKET\0Bob\0"
       "1\0\0\0\0\0\0"
       "01/02/2026\0\0G\0"
       "3\0"
       "0\0\xED"s},
      {wire::Frame({"WORD"}), "WORD\0\xED"s},
      {wire::Frame({}), "\xED"s},
  };
  for (const Case& c : cases) EXPECT_EQ(c.built, c.wire);
}

TEST(Notices, AnAlertCarriesExactlyTwoSeparators) {
  const std::string alert = AlertNotice("You have lost your connection with Parlowen.");
  // One after the word and one after the text; an alert has no number field.
  EXPECT_EQ(std::count(alert.begin(), alert.end(), '\0'), 2);
  EXPECT_EQ(alert.back(), '\xED');
}

// The count is padded with a space or cut to its first two digits, so 2 gives " 2 " and 123 gives
// " 12". From 100 on the reply no longer tells the real count: 32767 reads as 32.
TEST(Notices, StatusReplyIsASpaceAndTheCountInExactlyThreeCharacters) {
  EXPECT_EQ(StatusReply(0), " 0 ");
  EXPECT_EQ(StatusReply(2), " 2 ");
  EXPECT_EQ(StatusReply(42), " 42");
  EXPECT_EQ(StatusReply(123), " 12");
  EXPECT_EQ(StatusReply(32767), " 32");
}

}  // namespace
}  // namespace parlowen
