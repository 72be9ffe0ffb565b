#include "store/account_file_writes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/account_file.h"
#include "store/password_hash.h"
#include "store/store_writer.h"

namespace parlowen {

// The identities this queue's own writes gave each account file, kept on the writer thread. A
// write handed over for a slot names the identity the slot knew when it was queued, which may be
// older than the result of a write of the same file queued before it (a friend add, an operator's
// edit, whose outcome was not back yet): that file was replaced by this server, not by someone
// else, so the write goes on from the identity now in place. Any other identity is left as it
// is, and EditAccountFile refuses a file that is not the one named.
class AccountFileWrites::OwnWrites {
 public:
  FileIdentity Resolve(const std::filesystem::path& file, const FileIdentity& given) const {
    auto it = files_.find(file.string());
    if (!given.known || it == files_.end()) return given;
    for (const FileIdentity& earlier : it->second.earlier) {
      if (earlier == given) return it->second.latest;
    }
    return given;
  }

  void Record(const std::filesystem::path& file, const FileIdentity& from, const FileIdentity& to) {
    if (!from.known || !to.known || from == to) return;
    if (files_.size() >= kMaxFiles && !files_.contains(file.string())) {
      files_.erase(files_.begin());
    }
    Chain& chain = files_[file.string()];
    // A file replaced by someone else in between starts a chain of its own.
    if (!(chain.latest == from)) chain.earlier.clear();
    if (chain.earlier.size() >= kDepth) chain.earlier.erase(chain.earlier.begin());
    chain.earlier.push_back(from);
    chain.latest = to;
  }

 private:
  // A slot's knowledge lags its own file by the writes of it still in flight: one friend add or
  // save, and the operator's edits.
  static constexpr std::size_t kDepth = 8;
  static constexpr std::size_t kMaxFiles = 4096;
  struct Chain {
    std::vector<FileIdentity> earlier;
    FileIdentity latest;
  };
  std::unordered_map<std::string, Chain> files_;
};

namespace {

// What a save's copy costs while it waits for the writer.
std::size_t FieldsCost(const AccountFields& f) {
  std::size_t texts = 0;
  for (const std::string* text :
       {&f.Name, &f.Password, &f.Location, &f.Website, &f.Email, &f.Message, &f.Guild}) {
    texts += StoreWriter::TextCost(*text);
  }
  return texts + sizeof(AccountFields);
}

std::size_t PathCost(const std::filesystem::path& file) {
  // The text, and about as much again for the components the path object keeps.
  return 2 * StoreWriter::TextCost(file.native()) + 64;
}

Status Unlink(const std::filesystem::path& file) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    return Status::Error("cannot remove " + file.string() + ": " + std::strerror(errno));
  }
  return Status::Ok();
}

// Writes `content` into a new file `target` that must not exist yet: the content goes to a
// temporary file first, which is then linked in under the final name (never replacing a file
// that appeared meanwhile) and removed.
CreateResult CreateExclusively(const std::filesystem::path& target, std::string_view content) {
  std::string temp = (target.parent_path() / ".new-account.XXXXXX").string();
  // Account files hold password hashes: readable by the server's user only.
  const bool ok = WriteTemporaryFile(temp, content, 0600).ok();
  auto result = CreateResult::kFailed;
  if (ok) {
    if (::link(temp.c_str(), target.c_str()) == 0) {
      result = CreateResult::kCreated;
    } else if (errno == EEXIST) {
      result = CreateResult::kExists;
    } else if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) ==
               0) {
      // A file system without hard links.
      return CreateResult::kCreated;
    } else if (errno == EEXIST) {
      result = CreateResult::kExists;
    }
  }
  ::unlink(temp.c_str());
  return result;
}

}  // namespace

AccountFileWrites::AccountFileWrites(StoreWriter& writer, int iterations)
    : writer_(writer), iterations_(iterations), own_writes_(std::make_shared<OwnWrites>()) {}

AccountFileWrites::~AccountFileWrites() = default;

void AccountFileWrites::Answer(std::function<void()> f) {
  writer_.Answer([alive = std::weak_ptr<int>(alive_), f = std::move(f)] {
    if (alive.lock()) f();
  });
}

CreateResult AccountFileWrites::CreateNow(const std::filesystem::path& target,
                                          std::string_view content) {
  return CreateExclusively(target, content);
}

void AccountFileWrites::Save(std::filesystem::path file, FileIdentity identity,
                             AccountFields fields, std::function<void(Status, FileIdentity)> done) {
  const std::filesystem::path key = file;
  const std::size_t cost = StoreWriter::CostOf(PathCost(file) + FieldsCost(fields));
  // The outcome is posted from inside the job, before the writer counts the job as finished: an
  // answer of the server thread that waited for this file (AfterQueued) comes after it. Saves
  // queued one after another (many players leaving at once) are written as one batch.
  writer_.QueueReplacement(
      key,
      [&writer = writer_, own = own_writes_, file = std::move(file), identity,
       fields = std::move(fields), iterations = iterations_, done = std::move(done)](
          StagedReplacement& staged) mutable -> StoreWriter::FinishReplacement {
        staged.file = file;
        std::string password = std::move(fields.Password);
        if (!IsHashedPassword(password)) password = HashPassword(password, iterations);
        const FileIdentity from = own->Resolve(file, identity);
        FileIdentity written = from;
        if (password.empty()) {
          staged.status = Status::Error("no hashed form of the password could be made");
        } else {
          staged.status = StageAccountFields(staged, from, fields, password, written);
        }
        return [&writer, own = std::move(own), file = std::move(file), from, written,
                done = std::move(done)](const Status& saved) mutable {
          const FileIdentity now = saved ? written : from;
          if (saved) own->Record(file, from, now);
          if (done) {
            writer.Answer([done = std::move(done), saved, now]() mutable { done(saved, now); });
          }
        };
      },
      cost);
}

void AccountFileWrites::AddFriend(std::filesystem::path file, FileIdentity identity,
                                  std::string name,
                                  std::function<void(AddFriendResult, FileWriteOutcome)> done) {
  const std::filesystem::path key = file;
  const std::size_t cost =
      StoreWriter::CostOf(PathCost(file) + StoreWriter::TextCost(name) + sizeof(done));
  auto finish =
      std::make_shared<std::function<void(AddFriendResult, FileWriteOutcome)>>(std::move(done));
  if (!writer_.TryQueue(
          key,
          [&writer = writer_, own = own_writes_, file = std::move(file), identity,
           name = std::move(name), finish]() mutable {
            FileWriteOutcome outcome;
            outcome.from = own->Resolve(file, identity);
            outcome.now = outcome.from;
            const AddFriendResult result =
                parlowen::AddFriend(file, outcome.now, name, outcome.status);
            if (result == AddFriendResult::kAdded) own->Record(file, outcome.from, outcome.now);
            writer.Answer([finish, result, outcome = std::move(outcome)]() mutable {
              (*finish)(result, std::move(outcome));
            });
          },
          cost)) {
    writer_.Answer([finish, identity] {
      (*finish)(AddFriendResult::kFailed,
                FileWriteOutcome{Status::Error("the store writer's backlog is full"), identity,
                                 identity});
    });
  }
}

void AccountFileWrites::Edit(std::filesystem::path file, FileEdit write,
                             std::function<void(FileWriteOutcome)> done) {
  const std::filesystem::path key = file;
  auto finish = std::make_shared<std::function<void(FileWriteOutcome)>>(std::move(done));
  if (!writer_.TryQueue(
          key,
          [&writer = writer_, own = own_writes_, file = std::move(file), write = std::move(write),
           finish] {
            FileWriteOutcome outcome;
            outcome.from = IdentifyAccountFile(file);
            outcome.now = outcome.from;
            outcome.status = write(file, outcome.now);
            if (outcome.status) own->Record(file, outcome.from, outcome.now);
            writer.Answer([finish, outcome = std::move(outcome)]() mutable {
              (*finish)(std::move(outcome));
            });
          },
          StoreWriter::CostOf(PathCost(key) + 256))) {
    writer_.Answer([finish] {
      (*finish)(FileWriteOutcome{Status::Error("the store writer's backlog is full"), {}, {}});
    });
  }
}

void AccountFileWrites::Create(std::filesystem::path target, std::string content,
                               std::function<void(CreateResult)> done) {
  const std::size_t cost = StoreWriter::CostOf(PathCost(target) + StoreWriter::TextCost(content));
  auto finish = std::make_shared<std::function<void(CreateResult)>>(std::move(done));
  auto answer = [this, finish](CreateResult result) {
    Answer([finish, result] { (*finish)(result); });
  };
  if (!writer_.TryQueue(
          target,
          [&writer = writer_, alive = std::weak_ptr<int>(alive_), target,
           content = std::move(content), finish] {
            const CreateResult result = CreateExclusively(target, content);
            writer.Answer([alive, finish, result] {
              if (alive.lock()) (*finish)(result);
            });
          },
          cost)) {
    answer(CreateResult::kFailed);
  }
}

void AccountFileWrites::Remove(std::filesystem::path file, std::function<void(Status)> done) {
  auto finish = std::make_shared<std::function<void(Status)>>(std::move(done));
  const std::size_t cost = StoreWriter::CostOf(PathCost(file));
  if (!writer_.TryQueue(
          file,
          [&writer = writer_, alive = std::weak_ptr<int>(alive_), file, finish] {
            Status removed = Unlink(file);
            writer.Answer([alive, finish, removed = std::move(removed)]() mutable {
              if (alive.lock()) (*finish)(std::move(removed));
            });
          },
          cost)) {
    Answer([finish, file] {
      (*finish)(
          Status::Error("cannot remove " + file.string() + ": the store writer's backlog is full"));
    });
  }
}

Status AccountFileWrites::RemoveNow(const std::filesystem::path& file) {
  writer_.WaitFor(file);
  return Unlink(file);
}

bool AccountFileWrites::Pending(const std::filesystem::path& file) const {
  return writer_.Pending(file);
}

void AccountFileWrites::AfterQueued(std::function<bool()> wanted, std::function<void()> then) {
  // The writer runs its jobs in order: every write queued before is done first. The `wanted`
  // test runs on the server thread.
  writer_.AfterQueued([&writer = writer_, alive = std::weak_ptr<int>(alive_),
                       wanted = std::move(wanted), then = std::move(then)]() mutable {
    writer.Answer([alive = std::move(alive), wanted = std::move(wanted), then = std::move(then)] {
      if (alive.lock() && (!wanted || wanted())) then();
    });
  });
}

}  // namespace parlowen
