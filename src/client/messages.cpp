/*
 * Builds the plain string lists for a login, an account creation and an account deletion, each
 * headed by the word that names the message. Nothing is framed here: RunLine puts the login list
 * through Frame() before sending.
 */
#include "client/messages.h"

namespace parlowen::client {

std::vector<std::string> LoginFields(std::string_view name, std::string_view password,
                                     std::string_view major, std::string_view minor,
                                     std::string_view revision, std::string_view code1,
                                     std::string_view code2, std::string_view code3,
                                     std::string_view number) {
  // Copies each view into an owned string, so the list outlives the caller's buffers. An empty
  // argument still takes its place, which keeps the later fields in position.
  return {"logination",       std::string(name),     std::string(password), std::string(major),
          std::string(minor), std::string(revision), std::string(code1),    std::string(code2),
          std::string(code3), std::string(number)};
}

std::vector<std::string> CreateAccountFields(std::string_view name, std::string_view password) {
  return {"newfaccountied", std::string(name), std::string(password)};
}

std::vector<std::string> DeleteAccountFields(std::string_view name, std::string_view password) {
  return {"delimaccounted", std::string(name), std::string(password)};
}

}  // namespace parlowen::client
