#pragma once

#include <string_view>

namespace parlowen {

class Lobby;

// Runs the handler of one complete client message (without its MSG_END); the lobby's message
// handler. A slot that is not playing may create, delete and log in; any other word is ignored. A
// playing slot may use the twenty in-play words; any other word gets it kicked with an empty
// reason, and an administration word from a sender below its access level gets him kicked for
// "Admin Cloning". Server thread only.
void HandleMessage(Lobby& lobby, int slot, std::string_view message);

}  // namespace parlowen
