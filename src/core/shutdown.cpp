/*
 * Close and CloseServer share stopped_, so whichever runs second does nothing.
 */
#include "core/server.h"

namespace parlowen {

void Server::Close() {
  if (stopped_) return;
  stopped_ = true;
}

void Server::CloseServer() {
  if (stopped_) return;
  stopped_ = true;
}

}  // namespace parlowen
