#include "core/server.h"
#include "protocol/handlers.h"

namespace parlowen {

void HandleLogin(Server&, int, const Fields&) {}

}  // namespace parlowen
