// "requestnewroom": accepted and ignored. Rooms have no members anywhere in the server: no client
// message creates, joins or leaves one, so there is nothing to answer.

#include "protocol/handlers.h"

namespace parlowen {

void HandleRequestNewRoom(const PlayViews&, int, const Fields&) {}

}  // namespace parlowen
