// The contract every AccountStorage keeps, through the interface alone (see the header).
#include "account_storage_contract.h"

#include <utility>

#include "store/password_hash.h"
#include "support/param_name.h"

namespace parlowen::testing::storage {

std::string StorageFactoryName(const ::testing::TestParamInfo<StorageFactory>& info) {
  return CaseName(info.param.name);
}

void AccountStorageContract::SetUp() {
  world_ = GetParam().make();
  ASSERT_TRUE(world_);
  ASSERT_TRUE(storage().Open().ok());
}

namespace {

// Runs `start(answer)` and the server side until the answer has come; it must not come inside
// the call.
template <typename T, typename Start>
std::optional<T> Await(StorageWorld& world, Start start) {
  std::optional<T> got;
  start([&got](T value) { got = std::move(value); });
  EXPECT_FALSE(got.has_value()) << "answered inside the call";
  EXPECT_TRUE(world.RunUntil([&got] { return got.has_value(); })) << "no answer";
  return got;
}

HashClient Anyone() {
  return HashClient{"127.0.0.1", {}};
}

}  // namespace

CreateResult AccountStorageContract::Create(std::string_view name, std::string_view password,
                                            std::string_view registered) {
  auto got = Await<CreateResult>(*world_, [&](auto done) {
    storage().Create(std::string(name), std::string(password), std::string(registered), Anyone(),
                     done);
  });
  return got.value_or(CreateResult::kFailed);
}

AccountCheck AccountStorageContract::Check(std::string_view name, std::string_view password) {
  auto got = Await<AccountCheck>(*world_, [&](auto done) {
    storage().Check(std::string(name), std::string(password), Anyone(), done);
  });
  return got.value_or(AccountCheck{});
}

AccountLoad AccountStorageContract::Load(const AccountId& account) {
  auto got = Await<AccountLoad>(*world_,
                                [&](auto done) { storage().Load(account, AccountFields{}, done); });
  if (got) return std::move(*got);
  AccountLoad none;
  none.status = Status::Error("no answer");
  return none;
}

AccountStorageContract::Saved AccountStorageContract::Save(const AccountId& account,
                                                           const AccountVersion& version,
                                                           const AccountFields& fields) {
  auto got = Await<Saved>(*world_, [&](auto done) {
    storage().Save(account, version, fields, [done](Status status, AccountVersion now) {
      done(Saved{std::move(status), now});
    });
  });
  return got.value_or(Saved{});
}

AccountStorageContract::FriendAdded AccountStorageContract::AddFriend(const AccountId& account,
                                                                      const AccountVersion& version,
                                                                      std::string_view name) {
  auto got = Await<FriendAdded>(*world_, [&](auto done) {
    storage().AddFriend(account, version, std::string(name),
                        [done](AddFriendResult result, AccountWrite write) {
                          done(FriendAdded{result, std::move(write)});
                        });
  });
  return got.value_or(FriendAdded{});
}

AccountWrite AccountStorageContract::Edit(const AccountId& account, std::string_view key,
                                          std::string_view value) {
  auto got = Await<AccountWrite>(*world_, [&](auto done) {
    storage().Edit(account, std::string(key), std::string(value), done);
  });
  return got.value_or(AccountWrite{Status::Error("no answer"), {}, {}});
}

Status AccountStorageContract::Delete(const AccountId& account) {
  auto got = Await<Status>(*world_, [&](auto done) { storage().Delete(account, done); });
  return got.value_or(Status::Error("no answer"));
}

StatsRead AccountStorageContract::Stats(const AccountId& account) {
  if (auto now = storage().ReadStatsNow(account)) return std::move(*now);
  auto got =
      Await<StatsRead>(*world_, [&](auto done) { storage().ReadStats(account, Anyone(), done); });
  return got.value_or(StatsRead{Status::Error("no answer"), {}});
}

AccountCheck AccountStorageContract::MakeAndLogIn(std::string_view name,
                                                  std::string_view password) {
  EXPECT_EQ(Create(name, password), CreateResult::kCreated) << name;
  AccountCheck check = Check(name, password);
  EXPECT_EQ(check.verdict, AccountCheck::Verdict::kMatches) << name;
  return check;
}

namespace {

// Names are found without regard to letter case and trimmed; the account made keeps the name as
// given (trimmed), a hashed password and its registration time; the check reads it once and
// answers what a login loads.
TEST_P(AccountStorageContract, ACreatedAccountIsFoundCheckedAndLoaded) {
  EXPECT_FALSE(storage().Exists("Ann"));
  ASSERT_EQ(Create("Ann", "Pass Word"), CreateResult::kCreated);
  const auto found = storage().Find("  aNN ");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(storage().Find("ANN"), found);
  EXPECT_EQ(storage().FindAsGiven("ann"), found);
  EXPECT_FALSE(storage().FindAsGiven(" Ann").has_value());
  EXPECT_FALSE(storage().Find("../Ann").has_value());

  const AccountCheck check = Check("ann", " pass word ");
  ASSERT_EQ(check.verdict, AccountCheck::Verdict::kMatches) << check.status.message();
  EXPECT_EQ(check.account, *found);
  EXPECT_TRUE(check.version.known());
  EXPECT_EQ(check.fields.Name, AccountFields::PadName("Ann"));
  EXPECT_TRUE(IsHashedPassword(check.fields.Password)) << check.fields.Password;
  EXPECT_TRUE(storage().StillCurrent("ann", check));

  const AccountLoad load = Load(*found);
  ASSERT_TRUE(load.status.ok()) << load.status.message();
  EXPECT_EQ(load.version, check.version);
  EXPECT_EQ(load.fields.Name, check.fields.Name);
  EXPECT_EQ(load.fields.Password, check.fields.Password);

  const StatsRead stats = Stats(*found);
  ASSERT_TRUE(stats.status.ok()) << stats.status.message();
  EXPECT_EQ(stats.stats.Registered, "12/21/2026 14:05:09");
}

TEST_P(AccountStorageContract, ChecksTellNoAccountFromAWrongPassword) {
  ASSERT_EQ(Create("Bob", "secret"), CreateResult::kCreated);
  const AccountCheck wrong = Check("bob", "secrets");
  EXPECT_EQ(wrong.verdict, AccountCheck::Verdict::kNoMatch);
  EXPECT_FALSE(wrong.account.empty());
  const AccountCheck none = Check("Nobody", "secret");
  EXPECT_EQ(none.verdict, AccountCheck::Verdict::kNoAccount);
  EXPECT_TRUE(none.account.empty());
  EXPECT_FALSE(storage().StillCurrent("Nobody", none));
}

// Of two creates of one name (in any letter case) only the first makes the account; a name that
// cannot be an account makes none.
TEST_P(AccountStorageContract, CreatesOfOneNameMakeOneAccount) {
  std::optional<CreateResult> first, second;
  storage().Create("Cy", "one", "x", Anyone(), [&](CreateResult r) { first = r; });
  storage().Create("CY", "two", "x", Anyone(), [&](CreateResult r) { second = r; });
  ASSERT_TRUE(world().RunUntil([&] { return first && second; }));
  EXPECT_EQ(*first, CreateResult::kCreated);
  EXPECT_EQ(*second, CreateResult::kExists);
  EXPECT_EQ(Check("cy", "one").verdict, AccountCheck::Verdict::kMatches);
  EXPECT_EQ(Create("cy", "three"), CreateResult::kExists);
  for (std::string_view bad : {"", "   ", "../Data", "a/b", "x\r\n[Account]"}) {
    EXPECT_EQ(Create(bad, "pw"), CreateResult::kFailed) << bad;
  }
}

// A save goes into the account as it was loaded, keeps the password hashed, and binds to the
// version it wrote; a check that follows at once reads what was saved.
TEST_P(AccountStorageContract, ASaveIsReadBackByTheNextCheck) {
  AccountCheck login = MakeAndLogIn("Dee", "pw");
  AccountFields fields = login.fields;
  fields.Points = -7;
  fields.Guild = "Knights";
  fields.Access = 3;
  std::optional<Status> saved;
  AccountVersion now;
  storage().Save(login.account, login.version, fields, [&](Status s, AccountVersion v) {
    saved = std::move(s);
    now = v;
  });
  // Asked before the save is back: the check comes after it.
  const AccountCheck after = Check("dee", "pw");
  ASSERT_TRUE(saved.has_value());
  ASSERT_TRUE(saved->ok()) << saved->message();
  EXPECT_TRUE(now.known());
  EXPECT_FALSE(now == login.version);
  EXPECT_EQ(after.verdict, AccountCheck::Verdict::kMatches);
  EXPECT_EQ(after.version, now);
  EXPECT_EQ(after.fields.Points, -7);
  EXPECT_EQ(after.fields.Guild, "Knights");
  EXPECT_EQ(after.fields.Access, 3);
  EXPECT_EQ(Stats(login.account).stats.Guild, "Knights");

  // A plain password (a slot filled otherwise than by a login) is stored hashed.
  fields.Password = "New PW";
  ASSERT_TRUE(Save(login.account, now, fields).status.ok());
  const AccountLoad load = Load(login.account);
  EXPECT_TRUE(IsHashedPassword(load.fields.Password)) << load.fields.Password;
  EXPECT_EQ(Check("dee", "new pw").verdict, AccountCheck::Verdict::kMatches);
}

// A deleted account is gone for every request, and an account made anew under its name is never
// written by a session that loaded the old one.
TEST_P(AccountStorageContract, ADeletedAndRemadeAccountIsNeverWrittenByAnOldSession) {
  AccountCheck old_session = MakeAndLogIn("Eve", "pw");
  ASSERT_TRUE(Delete(old_session.account).ok());
  EXPECT_FALSE(storage().Exists("eve"));
  EXPECT_EQ(Check("eve", "pw").verdict, AccountCheck::Verdict::kNoAccount);
  EXPECT_FALSE(storage().StillCurrent("eve", old_session));
  EXPECT_FALSE(Stats(old_session.account).status.ok());
  EXPECT_TRUE(Delete(old_session.account).ok()) << "one that has gone already";

  ASSERT_EQ(Create("Eve", "other"), CreateResult::kCreated);
  AccountFields fields = old_session.fields;
  fields.Points = 99;
  const Saved stale = Save(*storage().Find("eve"), old_session.version, fields);
  EXPECT_FALSE(stale.status.ok());
  const AccountCheck fresh = Check("eve", "other");
  EXPECT_EQ(fresh.verdict, AccountCheck::Verdict::kMatches);
  EXPECT_EQ(fresh.fields.Points, 0);
  EXPECT_FALSE(AddFriend(fresh.account, old_session.version, "Zed").result ==
               AddFriendResult::kAdded);

  // A version that binds to nothing writes nothing.
  EXPECT_FALSE(Save(fresh.account, AccountVersion(), fields).status.ok());
  EXPECT_EQ(Check("eve", "other").fields.Points, 0);
}

// An account changed behind the storage's back is not overwritten by the session that loaded it
// before, and the change stays.
TEST_P(AccountStorageContract, AnAccountChangedBehindTheStorageKeepsTheChange) {
  AccountCheck login = MakeAndLogIn("Fay", "pw");
  if (!world().ChangeBehind("Fay", "55")) GTEST_SKIP() << "cannot change an account behind";
  if (world().SeesChangesAtOnce()) {
    EXPECT_FALSE(storage().StillCurrent("fay", login));
  }
  AccountFields fields = login.fields;
  fields.Points = 1;
  EXPECT_FALSE(Save(login.account, login.version, fields).status.ok());
  EXPECT_EQ(Check("fay", "pw").fields.Points, 55);
}

// Friend adds follow the list's rules and move the version on, so that the session's save still
// goes in.
TEST_P(AccountStorageContract, FriendAddsKeepTheSessionBound) {
  AccountCheck login = MakeAndLogIn("Gus", "pw");
  const FriendAdded first = AddFriend(login.account, login.version, "Zed");
  ASSERT_EQ(first.result, AddFriendResult::kAdded) << first.write.status.message();
  EXPECT_EQ(first.write.from, login.version);
  EXPECT_FALSE(first.write.now == login.version);
  EXPECT_EQ(AddFriend(login.account, first.write.now, "Zed").result,
            AddFriendResult::kAlreadyFriend);
  AccountFields fields = login.fields;
  fields.Points = 4;
  EXPECT_TRUE(Save(login.account, first.write.now, fields).status.ok());
  EXPECT_EQ(Check("gus", "pw").fields.Points, 4);
}

// The operator's edits apply to the account as it is and tell which version they started from.
TEST_P(AccountStorageContract, EditsChangeOneKeyOfTheAccountAsItIs) {
  AccountCheck login = MakeAndLogIn("Hal", "pw");
  const AccountWrite points = Edit(login.account, "Points", "12");
  ASSERT_TRUE(points.status.ok()) << points.status.message();
  EXPECT_EQ(points.from, login.version);
  const AccountWrite access = Edit(login.account, "Access", "9");
  ASSERT_TRUE(access.status.ok()) << access.status.message();
  EXPECT_EQ(access.from, points.now);
  const AccountCheck after = Check("hal", "pw");
  EXPECT_EQ(after.fields.Points, 12);
  EXPECT_EQ(after.fields.Access, 9);
  EXPECT_EQ(after.version, access.now);
  EXPECT_EQ(Stats(login.account).stats.Points, "12");

  ASSERT_TRUE(Delete(login.account).ok());
  EXPECT_FALSE(Edit(login.account, "Points", "1").status.ok());
  EXPECT_FALSE(storage().Exists("hal")) << "an edit does not make the account again";
}

// An account that cannot be read is never "no account" nor "no password".
TEST_P(AccountStorageContract, AnUnreadableAccountFailsClosed) {
  AccountCheck login = MakeAndLogIn("Ivy", "pw");
  if (!world().MakeUnreadable("Ivy")) GTEST_SKIP() << "cannot make an account unreadable";
  const AccountCheck check = Check("ivy", "pw");
  EXPECT_EQ(check.verdict, AccountCheck::Verdict::kUnreadable);
  EXPECT_FALSE(check.status.ok());
  EXPECT_FALSE(Load(login.account).status.ok());
  EXPECT_FALSE(Stats(login.account).status.ok());
  AccountFields fields = login.fields;
  fields.Points = 3;
  EXPECT_FALSE(Save(login.account, login.version, fields).status.ok());
}

}  // namespace
}  // namespace parlowen::testing::storage
