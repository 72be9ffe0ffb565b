/*
 * Builds the service manager's state messages and sends them through sd_notify when built with
 * systemd.
 */
#include "server/service_notify.h"

#include <string>

#ifdef PARLOWEN_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace parlowen {
namespace {

void Notify([[maybe_unused]] const std::string& state) {
#ifdef PARLOWEN_HAVE_SYSTEMD
  (void)sd_notify(/*unset_environment=*/0, state.c_str());
#endif
}

}  // namespace

void NotifyServiceReady(std::string_view status) {
  std::string state = "READY=1\nSTATUS=";
  // A newline separates assignments, so "a\nb" is sent as "a b".
  for (char c : status) state += c == '\n' ? ' ' : c;
  Notify(state);
}

void NotifyServiceStopping() {
  Notify("STOPPING=1");
}

}  // namespace parlowen
