// Account files that fail closed, second round: a session writes only the very file it loaded
// (not one made anew on its reused inode), a file the reader does not recognise is refused rather
// than read as an account without a password, a login or delete that meets a save of its account
// answers from the saved file, and the first write of an account stores its password hashed.
// On the in-memory transport, with the real stores in a temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "core/ini.h"
#include "core/posix_file.h"
#include "session/accounts.h"
#include "session/lobby.h"
#include "session/server_state.h"
#include "session/slots.h"
#include "store/file_account_store.h"
#include "store/hash_pool.h"
#include "store/password_hash.h"
#include "store/store_writer.h"
#include "support/memory_lobby.h"
#include "wire/frame.h"

namespace parlowen::testing {
namespace {

namespace fs = std::filesystem;
using memory::MemoryLobby;

const std::string kBob = "[Account]\r\nName=Bob\r\nPassword=secret\r\nAccess=5\r\nPoints=77\r\n";
const std::string kMaxInfo = "MAXINFO|Parlowen|16|3";
const std::string kNoSuchAccount = "That account name does not exist.";
const std::string kUnreadable =
    "Sorry, the server could not read that account, please try again later.";

std::string StoredPassword(const MemoryLobby& world, std::string_view file) {
  return IniDocument::Load(world.dir() / file).Find("Account", "Password").value_or("");
}

// Keeps the lobby's one hash worker busy until Open(), so that a test can order a password check
// after the writes the store writer does meanwhile.
class BusyHashWorker {
 public:
  explicit BusyHashWorker(MemoryLobby& world) {
    std::shared_future<void> opened = gate_.get_future().share();
    world.hashes().Run(
        HashClient{"10.0.0.9", {}}, [opened] { return opened.wait(), std::string(); },
        [](std::string) {});
  }
  ~BusyHashWorker() { Open(); }
  void Open() {
    if (!open_) gate_.set_value();
    open_ = true;
  }

 private:
  std::promise<void> gate_;
  bool open_ = false;
};

// The owner of the new file is who logs in: his password works, the old one does not.
void ExpectOwnedByTheNewPassword(MemoryLobby& world, int slot) {
  EXPECT_EQ(world.Login(slot, "Bob", "secret"), Lines({"PLAINMSG|Incorrect password.|3"}));
  EXPECT_EQ(world.Login(slot, "Bob", "new pw"), Lines({kMaxInfo}));
  EXPECT_EQ(world.state().Slot(slot)->Points, 0);
  EXPECT_EQ(world.state().Slot(slot)->Access, 0);
}

// Bob plays; the operator removes his file and a new Bob is made at once, as ext4 then often gives
// the new file the inode number of the old one. Either way (the test says which happened), the
// old session's save writes nothing into the new file. The second case makes the reuse certain:
// the new owner's bytes land on the very inode the old session loaded.
TEST(AccountFileProof, AFileRemovedAndMadeAnewIsNeverWrittenByTheOldSession) {
  struct Case {
    std::string name;
    bool by_create;  // made anew by "newfaccountied"; else written on the old inode
  };
  for (const Case& c : {Case{"removed, then made anew by a create", true},
                        Case{"the new owner's bytes on the very same inode", false}}) {
    SCOPED_TRACE(c.name);
    MemoryLobby world;
    world.dir().Write("accounts/Bob.ini", kBob);
    ASSERT_TRUE(world.Start());
    ASSERT_EQ(world.Login(1, "Bob", "secret"), Lines({kMaxInfo}));
    world.state().Slot(1)->Points = 999;
    const fs::path file = world.dir() / "accounts/Bob.ini";
    const FileIdentity loaded = IdentityOf(file);

    std::string created;
    if (c.by_create) {
      ASSERT_TRUE(world.Connect(2));
      fs::remove(file);
      world.SendCoded(2, "newfaccountied", "Bob", "new pw");
      ASSERT_EQ(world.Take(2), Lines({"PLAINMSG|Your account has been created!|1"}));
      const FileIdentity now = IdentityOf(file);
      RecordProperty("inode_reused", now.dev == loaded.dev && now.ino == loaded.ino ? 1 : 0);
    } else {
      world.dir().Write("accounts/Bob.ini", "[Account]\r\nName=Bob\r\nPassword=" +
                                                HashPassword("new pw", 1000) + "\r\n");
      const FileIdentity now = IdentityOf(file);
      ASSERT_TRUE(now.dev == loaded.dev && now.ino == loaded.ino);
    }
    created = world.dir().Read("accounts/Bob.ini");

    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(world.transport().End(1));
    world.RunUntilIdle();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(world.Closed(1));
    EXPECT_EQ(world.FileText("accounts/Bob.ini"), created);
    EXPECT_NE(errors.find("The account of Bob was not saved: "), std::string::npos) << errors;
    EXPECT_NE(errors.find("has been replaced"), std::string::npos) << errors;
    ExpectOwnedByTheNewPassword(world, 3);
  }
}

// A file of the layout the server writes, but framed otherwise (a UTF-8 byte order mark, lines
// ended by CR alone), is read as the text it frames. A file without an "Account" section is
// unreadable for every request that reads an account, and stays as it is; a section without a
// "Password" key is an account whose password is empty.
TEST(AccountFileProof, FilesAreReadAsTheyAreFramedOrRefused) {
  struct Case {
    std::string name;
    std::string content;
    std::vector<std::string> empty_login;  // the reply to a login with an empty password
    std::vector<std::string> right_login;  // ... and with "secret"
  };
  const std::string wrong = "PLAINMSG|Incorrect password.|3";
  const std::string unreadable = "PLAINMSG|" + kUnreadable + "|3";
  const std::vector<Case> cases = {
      {"a byte order mark", "\xEF\xBB\xBF" + kBob, {wrong}, {kMaxInfo}},
      {"lines ended by CR",
       "[Account]\rName=Bob\rPassword=secret\rAccess=5\rPoints=77\r",
       {wrong},
       {kMaxInfo}},
      {"a byte order mark and lines ended by LF",
       "\xEF\xBB\xBF[Account]\nName=Bob\nPassword=secret\nAccess=5\nPoints=77\n",
       {wrong},
       {kMaxInfo}},
      {"no [Account] section", "Name=Bob\r\nPassword=secret\r\n", {unreadable}, {unreadable}},
      {"only another section", "[Friends]\r\nFriendCount=0\r\n", {unreadable}, {unreadable}},
      {"an empty file", "", {unreadable}, {unreadable}},
      {"a section without Password",
       "[Account]\r\nName=Bob\r\nAccess=5\r\nPoints=77\r\n",
       {kMaxInfo},
       {wrong}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryLobby world;
    world.dir().Write("accounts/Bob.ini", c.content);
    ASSERT_TRUE(world.Start());
    world.Play(2, "Ann");
    world.TakeAll();
    ::testing::internal::CaptureStderr();
    const auto empty = world.Login(1, "Bob", "");
    const bool in = SlotPlaying(world.lobby(), 1);
    const auto right = in ? std::vector<std::string>{} : world.Login(1, "Bob", "secret");
    world.Send(2, {"playerstatspacket", "Bob"});
    const auto stats = world.Take(2);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(empty, c.empty_login);
    if (!in) {
      EXPECT_EQ(right, c.right_login);
    }
    const bool recognised = c.empty_login.front() != unreadable;
    if (!recognised) {
      EXPECT_EQ(stats, Lines({})) << errors;
      EXPECT_NE(errors.find("has no [Account] section"), std::string::npos) << errors;
      ::testing::internal::CaptureStderr();
      world.SendCoded(1, "delimaccounted", "Bob", "");
      EXPECT_EQ(world.Take(1), Lines({"PLAINMSG|" + kUnreadable + "|2"}));
      EXPECT_NE(::testing::internal::GetCapturedStderr().find("Delete refused: "),
                std::string::npos);
      EXPECT_EQ(world.dir().Read("accounts/Bob.ini"), c.content);
      continue;
    }
    ASSERT_TRUE(SlotPlaying(world.lobby(), 1));
    EXPECT_EQ(world.state().Slot(1)->Access, 5);
    EXPECT_EQ(world.state().Slot(1)->Points, 77);
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_NE(stats[0].find("|77|"), std::string::npos) << stats[0];
    // The save keeps what the file said and reads back the same way.
    world.state().Slot(1)->Points = 78;
    ASSERT_TRUE(world.transport().End(1));
    world.RunUntilIdle();
    const std::string saved = world.FileText("accounts/Bob.ini");
    EXPECT_EQ(saved.starts_with("\xEF\xBB\xBF"), c.content.starts_with("\xEF\xBB\xBF"));
    const IniDocument doc = IniDocument::Parse(saved);
    EXPECT_EQ(doc.Find("Account", "Points"), "78");
    EXPECT_EQ(doc.Find("Account", "Access"), "5");
    const std::string password = c.empty_login.front() == kMaxInfo ? "" : "secret";
    EXPECT_TRUE(VerifyPassword(password, doc.Find("Account", "Password").value_or("")));
    EXPECT_EQ(world.Login(3, "Bob", password), Lines({kMaxInfo}));
  }
}

// The old connection of an account ends in the very turn in which another connection asks to log
// in to it, or to delete it, with the right password: the request waits for the old session's
// save and then answers from the file as saved. The hash workers are busy meanwhile, so that the
// save is in the file before any check of the password could end.
TEST(AccountFileProof, ALoginOrDeleteMeetingTheSaveOfItsAccountAnswersFromTheSavedFile) {
  for (const bool login : {true, false}) {
    SCOPED_TRACE(login ? "login" : "delete");
    MemoryLobby world;
    world.dir().Write("accounts/Bob.ini",
                      "[Account]\r\nName=Bob\r\nPassword=" + HashPassword("secret", 1000) + "\r\n");
    ASSERT_TRUE(world.Start());
    ASSERT_EQ(world.Login(1, "Bob", "secret"), Lines({kMaxInfo}));
    world.state().Slot(1)->Points = 1234;
    world.state().Slot(1)->Guild = "Knights";
    ASSERT_TRUE(world.Connect(2));
    world.TakeAll();

    const std::string request = login ? world.LoginMessage("Bob", "secret")
                                      : world.CodedMessage("delimaccounted", "Bob", "secret");
    ::testing::internal::CaptureStderr();
    BusyHashWorker busy(world);
    ASSERT_TRUE(world.transport().End(1));
    ASSERT_TRUE(world.transport().Deliver(2, request));
    world.RunUntilIdle();
    world.writer().Drain();
    world.RunUntilIdle();
    busy.Open();
    EXPECT_TRUE(world.Settle());
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors, "");
    EXPECT_TRUE(world.Closed(1));
    if (login) {
      EXPECT_EQ(world.Take(2), Lines({kMaxInfo}));
      EXPECT_EQ(world.state().Slot(2)->Points, 1234);
      EXPECT_EQ(world.state().Slot(2)->Guild, "Knights");
    } else {
      EXPECT_EQ(world.Take(2), Lines({"PLAINMSG|Your account has been deleted.|2"}));
      EXPECT_FALSE(world.dir().Exists("accounts/Bob.ini"));
      EXPECT_EQ(world.FileText("accounts/Bob.ini"), "");
    }
  }
}

// A plain password that matched at login is stored hashed by the first write of the account, also
// when the player leaves at once, or the operator closes the server right after the login, while
// the hash workers are busy with other clients' work.
TEST(AccountFileProof, TheFirstSaveOfAPlainPasswordStoresItsHashedForm) {
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "Close right after the login" : "the player leaves at once");
    MemoryLobby world;
    world.dir().Write("accounts/Bob.ini", kBob);
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.Connect(1));
    BusyHashWorker busy(world);
    ASSERT_TRUE(world.transport().Deliver(1, world.LoginMessage("Bob", " SECRET ")));
    world.RunUntilIdle();
    // Whether or not the login is answered before the workers are free, the player ends his
    // session the moment it is in play.
    auto end_session = [&] {
      if (close) {
        SaveAllAccounts(world.lobby());
        world.writer().Drain();
      } else {
        ASSERT_TRUE(world.transport().End(1));
        world.RunUntilIdle();
      }
    };
    const bool answered_before = SlotPlaying(world.lobby(), 1);
    if (answered_before) end_session();
    busy.Open();
    if (!answered_before) {
      ASSERT_TRUE(world.RunUntil([&] { return SlotPlaying(world.lobby(), 1); }));
      end_session();
    }
    world.Settle();
    const std::string stored = StoredPassword(world, "accounts/Bob.ini");
    EXPECT_TRUE(IsHashedPassword(stored)) << stored;
    EXPECT_TRUE(VerifyPassword("secret", stored));
    EXPECT_EQ(IniDocument::Load(world.dir() / "accounts/Bob.ini").Find("Account", "Points"), "77");
  }
}

}  // namespace
}  // namespace parlowen::testing
