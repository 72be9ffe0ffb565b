/*
 * Forwards the views' accessors to the Lobby behind them; nothing is cached or copied here, so a
 * view shows the Lobby's current state. The bodies need the full Lobby type, which the header only
 * declares.
 */
#include "session/views.h"

#include "session/lobby.h"

namespace parlowen {

// The const covers the view's pointer, not the Lobby, so a const view still gives out a state that
// can be changed.
ServerState& Roster::state() const {
  return lobby_->state();
}

BanStore& Roster::bans() const {
  return lobby_->bans();
}

ChatPanes& Journal::panes() const {
  return lobby_->panes();
}

ServerObserver& Journal::observer() const {
  return lobby_->observer();
}

ServerMetrics& Journal::metrics() const {
  return lobby_->metrics();
}

Clock& Journal::clock() const {
  return lobby_->clock();
}

const DataFolder& Journal::folder() const {
  return lobby_->folder();
}

AccountStorage& HeldRequest::accounts() const {
  return lobby_->accounts();
}

const AuthCodes& HeldRequest::auth() const {
  return lobby_->auth();
}

LoginThrottle& HeldRequest::login_throttle() const {
  return lobby_->login_throttle();
}

LoginThrottle& HeldRequest::delete_throttle() const {
  return lobby_->delete_throttle();
}

AddressRate& HeldRequest::create_rate() const {
  return lobby_->create_rate();
}

bool HeldRequest::Ending(int slot) const {
  return lobby_->Ending(slot);
}

bool HeldRequest::LateSaveOutstanding(const AccountId& account) const {
  return lobby_->LateSaveOutstanding(account);
}

}  // namespace parlowen
