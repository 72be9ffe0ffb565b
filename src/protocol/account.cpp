#include "core/server.h"
#include "protocol/handlers.h"

namespace parlowen {

void HandleCreateAccount(Server&, int, const Fields&) {}
void HandleDeleteAccount(Server&, int, const Fields&) {}

}  // namespace parlowen
