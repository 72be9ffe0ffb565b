#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/posix_file.h"
#include "core/status.h"
#include "store/account_fields.h"
#include "store/account_sections.h"
#include "store/account_storage.h"

// The save queue of the file store: every write of an account file the server makes (saves,
// friend adds, the operator's edits, creates, removals) handed to the store writer and written
// there in order, each outcome posted back to the server thread by the writer (StoreWriter::
// Answer) from a fresh event. The server thread never waits for the disk. Paths and file
// identities only; which account a name means is the index's business (account_index.h).
namespace parlowen {

class StoreWriter;

// What a write handed to the writer did: its Status, the identity of the file it started from and
// the identity of the file now in place (unchanged when nothing was written).
struct FileWriteOutcome {
  Status status = Status::Ok();
  FileIdentity from;
  FileIdentity now;
};

// Server thread only, but for the jobs it hands to the writer, which touch only what they carry
// and the record of the identities the queue's own writes gave the files (kept on the writer
// thread). Answers are dropped once the queue has gone.
class AccountFileWrites {
 public:
  // `writer` outlives the queue; plain passwords of saves are hashed with `iterations` rounds.
  AccountFileWrites(StoreWriter& writer, int iterations);
  ~AccountFileWrites();
  AccountFileWrites(const AccountFileWrites&) = delete;
  AccountFileWrites& operator=(const AccountFileWrites&) = delete;

  // WriteAccountFields(file, identity, fields, fields.Password) on the writer after every write
  // queued before it; a plain Password is hashed there first, and nothing is written when that
  // fails. `done(status, now)` hears the outcome and the identity of the file now in place; the
  // job is always taken (a save carries a session's data, and there is at most one per slot).
  void Save(std::filesystem::path file, FileIdentity identity, AccountFields fields,
            std::function<void(Status, FileIdentity)> done);
  // AddFriend on the writer, into the file a slot holds as `identity`; kFailed, with nothing
  // written, when the writer's backlog is full.
  void AddFriend(std::filesystem::path file, FileIdentity identity, std::string name,
                 std::function<void(AddFriendResult, FileWriteOutcome)> done);
  // The operator's change of a file, on the writer: `write(file, identity)` runs there with the
  // identity the file has then (EditAccountFile); an error, with nothing written, when the
  // writer's backlog is full.
  using FileEdit = std::function<Status(const std::filesystem::path&, FileIdentity&)>;
  void Edit(std::filesystem::path file, FileEdit write, std::function<void(FileWriteOutcome)> done);
  // Writes `content` into the new file `target` on the writer (CreateNow); kFailed when the
  // writer's backlog is full.
  void Create(std::filesystem::path target, std::string content,
              std::function<void(CreateResult)> done);
  // Unlinks the file on the writer, after the writes of it queued before; a file that has gone
  // already is not an error; an error when the writer's backlog is full.
  void Remove(std::filesystem::path file, std::function<void(Status)> done);

  // Whether writes of the file are queued (or running) on the writer.
  bool Pending(const std::filesystem::path& file) const;
  // Runs `then` on the server thread, from a fresh event, once the writes queued before this call
  // are in their files, unless `wanted` (asked on the server thread) no longer wants it.
  void AfterQueued(std::function<bool()> wanted, std::function<void()> then);

  // On the calling thread (tests, tools): the file made whole or not at all, never replacing a
  // file that appeared meanwhile; readable by its owner only (it holds a password hash).
  static CreateResult CreateNow(const std::filesystem::path& target, std::string_view content);
  // On the calling thread (tests, tools): the writes of the file still queued are waited for
  // first, so that no rename brings it back.
  Status RemoveNow(const std::filesystem::path& file);

 private:
  class OwnWrites;
  // Posts `f` to the server thread from a fresh event, dropped once the queue has gone.
  void Answer(std::function<void()> f);

  StoreWriter& writer_;
  int iterations_;
  // Held weakly by the answers, which are dropped once the queue has gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::shared_ptr<OwnWrites> own_writes_;
};

}  // namespace parlowen
