#include "server/server_parts.h"

#include <sched.h>

#include <initializer_list>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/posix_file.h"
#include "protocol/dispatch.h"
#include "session/lobby.h"
#include "store/auth_codes.h"
#include "store/ban_list.h"
#include "store/event_log.h"
#include "store/file_account_store.h"
#include "store/hash_pool.h"
#include "store/password_checks.h"
#include "store/store_writer.h"

namespace parlowen {
namespace {

Status EnsureFolder(const DataFolder& folder, std::string_view name) {
  std::error_code error;
  const auto path = folder.Path(name);
  if (std::filesystem::is_directory(path, error)) return Status::Ok();
  error = MakeFolders(path);
  if (!error && std::filesystem::is_directory(path, error)) return Status::Ok();
  return Status::Error("cannot create the folder " + path.string() + ": " +
                       (error ? error.message() : std::string("a file of that name exists")));
}

// One worker per core this process may run on, but the one the server thread needs; at least one
// (also when the number of cores is unknown).
int DefaultHashThreads() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  int cores = ::sched_getaffinity(0, sizeof(allowed), &allowed) == 0
                  ? CPU_COUNT(&allowed)
                  : static_cast<int>(std::thread::hardware_concurrency());
  return cores <= 1 ? 1 : cores - 1;
}

// Removes the temporary files that writes killed halfway left in the folders the server writes:
// the data folder, the accounts and the log folders with their snapshot folders.
void RemoveLeftTemporaryFiles(const DataFolder& folder) {
  // ".new-account." is the account store's: a new account file is made under it, then linked in.
  const std::initializer_list<std::string_view> prefixes = {kTemporaryPrefix, ".new-account."};
  RemoveTemporaryFiles(folder.root(), prefixes);
  RemoveTemporaryFiles(folder.Path(kAccountsFolder), prefixes);
  RemoveTemporaryFiles(folder.Path(kLogsFolder), prefixes);
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder.Path(kLogsFolder), error), end;
       !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (it->is_directory(ignored)) RemoveTemporaryFiles(it->path(), prefixes);
  }
}

}  // namespace

ServerParts::ServerParts(asio::io_context& io, Clock& clock, ServerObserver& observer,
                         ServerMetrics& metrics, PartsOptions options)
    : io_(io),
      clock_(clock),
      observer_(observer),
      metrics_(metrics),
      options_(std::move(options)),
      folder_(options_.data_dir) {}

ServerParts::~ServerParts() = default;

AccountStorage& ServerParts::accounts() {
  return *accounts_;
}

Status ServerParts::PrepareFolders() {
  std::error_code error;
  if (!std::filesystem::is_directory(folder_.root(), error)) {
    error = MakeFolders(folder_.root());
    if (error) {
      return Status::Error("cannot create the data folder " + folder_.root().string() + ": " +
                           error.message());
    }
  }
  // Looked for again now that the root exists: a kept folder's "Logs" or "Accounts" is used as it
  // is spelled, and no second folder is made beside it.
  folder_ = DataFolder(folder_.root());
  if (Status s = EnsureFolder(folder_, kLogsFolder); !s) return s;
  if (Status s = EnsureFolder(folder_, kAccountsFolder); !s) return s;
  RemoveLeftTemporaryFiles(folder_);
  return Status::Ok();
}

Status ServerParts::Start(const TransportMaker& make_transport) {
  if (auth_) return Status::Error("the server has already been started");
  if (Status s = PrepareFolders(); !s) return s;
  if (Status s = WriteDefaultSettingsIfMissing(folder_); !s) return s;
  if (Status s = WriteNewsIfMissing(folder_); !s) return s;
  if (Status s = ReadSettings(folder_, settings_); !s) return s;
  if (options_.port_override >= 0) settings_.Port = options_.port_override;

  auth_ = std::make_unique<AuthCodes>();
  bool generated = false;
  if (Status s = auth_->LoadOrGenerate(folder_, generated); !s) return s;

  const int threads = options_.hash_threads > 0 ? options_.hash_threads : DefaultHashThreads();
  writer_ = std::make_unique<StoreWriter>(io_);
  // A connection before login waits for one check at a time: its address's cap bounds what it
  // may queue.
  hashes_ = std::make_unique<HashPool>(
      io_, threads, static_cast<std::size_t>(settings_.MAX_PRELOGIN_PER_ADDRESS));
  checks_ = std::make_unique<PasswordChecks>(*hashes_, options_.pbkdf2_iterations);
  accounts_ = std::make_unique<FileAccountStore>(folder_, *checks_, *writer_);
  // The ban list stays synchronous: a ban's line is in the file before the first send that
  // depends on it.
  bans_ = std::make_unique<BanList>(folder_);
  log_ = std::make_unique<EventLog>(folder_, *writer_);
  transport_ = make_transport(settings_);
  if (!transport_) return Status::Error("cannot start the server: no transport");
  lobby_ = std::make_unique<Lobby>(LobbyParts{io_, *transport_, clock_, observer_, folder_, *auth_,
                                              *accounts_, *hashes_, *bans_, *log_, metrics_},
                                   settings_);
  lobby_->BindToCurrentThread();
  lobby_->SetMessageHandler(&HandleMessage);
  transport_->SetEvents(*lobby_);

  if (Status s = accounts_->Open(); !s) return s;
  if (generated) {
    lobby_->panes().AppendChatLine(Pane::Main, "Authenticity codes generated in auth.ini.");
  }
  return Status::Ok();
}

}  // namespace parlowen
