#pragma once

#include <future>
#include <memory>
#include <string>
#include <type_traits>

#include "core/clock.h"
#include "server/server.h"
#include "server/server_thread.h"
#include "store/file_account_store.h"
#include "store/store_writer.h"
#include "support/temp_dir.h"

namespace parlowen::testing {

// A real Server on the loopback interface, on a free port, in a temporary data folder, with its
// own server thread. Tests talk to it with the client library and look at its state with Run(),
// which runs a function on the server thread and waits for its result.
//
//   TempDir dir;                    // prepare files first if needed
//   RunningServer server(dir);      // Data.ini written with small limits unless already there
//   ASSERT_TRUE(server.Start().ok());
//   auto client = Connect(server.port());
class RunningServer {
 public:
  explicit RunningServer(const TempDir& dir, ServerOptions options = {});
  ~RunningServer();

  // Starts the server on its thread; returns Start()'s status.
  Status Start();
  std::uint16_t port() const { return port_; }
  Server& server() { return thread_.server(); }
  const TempDir& dir() const { return dir_; }

  // Runs f on the server thread and waits for its result (also after a Close run this way).
  template <typename F>
  auto Run(F f) -> std::invoke_result_t<F, Server&> {
    return thread_.Run(std::move(f));
  }

  // Waits until every event queued so far on the server thread has run, and then until every
  // write handed to the store writer is in its file.
  void Sync() {
    Run([](Server&) {});
    Flush();
  }
  // Waits until every write handed to the store writer so far is in its file. The writer may be
  // waited for from any thread, also once the server has stopped; nothing when the start failed.
  void Flush() {
    if (port_ != 0) server().writer().Drain();
  }
  // Flush, and then waits until the outcomes the writer has posted back (a friend add's, an
  // operator's edit's) have run on the server thread.
  void Settle() {
    Flush();
    Run([](Server&) {});
  }

  // Waits until the server thread has run out of work after a stop and ended its loop: what
  // lives beside the server on its io_context may then be destroyed from the calling thread.
  void WaitStopped() { stopped_future_.wait(); }

  // A login message for this server: the name, the password, version 1.0.0 and the codes of its
  // auth.ini.
  std::string LoginMessage(std::string_view name, std::string_view password) const;
  // The same fields under another word: a create ("newfaccountied") or a delete
  // ("delimaccounted") that carries the codes.
  std::string CodedMessage(std::string_view word, std::string_view name,
                           std::string_view password) const;

 private:
  static ServerOptions Prepare(const TempDir& dir, ServerOptions options);

  const TempDir& dir_;
  std::promise<void> stopped_;
  std::shared_future<void> stopped_future_ = stopped_.get_future().share();
  ServerThread thread_;
  std::uint16_t port_ = 0;
};

// Writes an account file with plain values, as the operator could: Name, Password, Access and the
// extra "key=value" lines given.
void WriteAccountFile(const TempDir& dir, std::string_view name, std::string_view password,
                      int access = 0, std::string_view extra_lines = "");

// Frames fields as the server frames its messages (each field followed by FIELD_SEP, MSG_END).
std::string Framed(std::initializer_list<std::string_view> fields);

// The server's account storage as the file store it is without a database (its file-level
// questions: paths, queued writes, synchronous checks).
FileAccountStore& FileStoreOf(Server& server);

}  // namespace parlowen::testing
