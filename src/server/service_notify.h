#pragma once

#include <string_view>

// Messages to the service manager for a server that runs as a service of type "notify" (the
// manager sets $NOTIFY_SOCKET). Without that variable, or in a build without libsystemd, they do
// nothing. A message that cannot be sent is lost: the server runs on either way. Any thread.
namespace parlowen {

// Start-up is over and the server listens; `status` is the manager's one-line status text.
void NotifyServiceReady(std::string_view status);

// The server is stopping (a close has begun).
void NotifyServiceStopping();

}  // namespace parlowen
