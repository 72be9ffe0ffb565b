// The message table against what the server actually frames, and the access levels.
#include "wire/messages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "wire/frame.h"
#include "wire/notices.h"

namespace parlowen::wire {
namespace {

// Walks the whole table, so a layout added to kLayouts is checked without a change here. The key
// pairs the word with its direction: a word may stand once for each direction, and insert()
// reports false on a repeat.
TEST(MessageTable, EachWordOncePerDirectionAndItsFieldCountsHold) {
  std::set<std::pair<Direction, std::string_view>> seen;
  for (const Layout* layout : kLayouts) {
    EXPECT_TRUE(seen.insert({layout->direction, layout->word}).second) << layout->word;
    EXPECT_LE(layout->required, layout->fields.size()) << layout->word;
    // A message to the server must name the login state it belongs to, while one to a client must
    // not ask for an access level.
    if (layout->direction == Direction::kToServer) {
      EXPECT_NE(layout->when, LoginState::kAny) << layout->word;
    } else {
      EXPECT_EQ(layout->needs_access, kAccessPlayer) << layout->word;
    }
  }
  // Addresses are compared: the lookup returns the table's own entry and not a copy. Letter case
  // counts, as the lower-case word is not found towards the client.
  EXPECT_EQ(FindLayout("logination", Direction::kToServer), &kLogin);
  EXPECT_EQ(FindLayout("GAMESLIST", Direction::kToClient), &kGamesListReply);
  EXPECT_EQ(FindLayout("gameslist", Direction::kToClient), nullptr);
}

// Each notice decodes to the fields its layout names: all of them, or the required ones for the
// shutdown notice.
TEST(MessageTable, NoticesHaveTheirLayoutsFields) {
  const struct {
    std::string framed;
    const Layout& layout;
    std::size_t count;
  } cases[] = {
      {GlobalNotice("hi", 15), kGlobalNotice, 2}, {ShutdownNotice(), kGlobalNotice, 1},
      {AdminNotice("hi", 11), kAdminNotice, 2},   {PlayerNotice("hi", 0), kPlayerNotice, 2},
      {AlertNotice("hi"), kAlertNotice, 1},       {PlainNotice("hi", 3), kPlainNotice, 2},
  };
  for (const auto& c : cases) {
    // Checked first because the next step cuts this byte off unseen.
    ASSERT_EQ(c.framed.back(), MSG_END);
    // Decode() takes a body without its end byte. Left on, it would follow the last separator and
    // count as a third field after "hi" and "15".
    const Message message = Decode(std::string_view(c.framed).substr(0, c.framed.size() - 1));
    EXPECT_EQ(message.word, c.layout.word);
    EXPECT_EQ(message.fields.size(), c.count) << c.layout.word;
    EXPECT_GE(message.fields.size(), c.layout.required) << c.layout.word;
    EXPECT_LE(message.fields.size(), c.layout.fields.size()) << c.layout.word;
  }
}

// The check is a threshold: -1 and 0 style player levels fail, level 1 and up to 255 pass. The
// needed levels stand as plain numbers, so a changed constant shows up here.
TEST(AccessLevels, AdministratorFromLevelOneAndTheAdministrationWordsInOrder) {
  EXPECT_FALSE(IsAdministrator(kAccessPlayer));
  EXPECT_FALSE(IsAdministrator(-1));
  EXPECT_TRUE(IsAdministrator(kAccessAdministrator));
  EXPECT_TRUE(IsAdministrator(255));
  EXPECT_EQ(kKickPlayer.needs_access, 1);
  EXPECT_EQ(kBanPlayer.needs_access, 2);
  EXPECT_EQ(kBanList.needs_access, 3);
  EXPECT_EQ(kBanDestroy.needs_access, 4);
  EXPECT_EQ(kBroadcastMsg.needs_access, kAccessPlayer);  // refused by its handler, not kicked
}

}  // namespace
}  // namespace parlowen::wire
