#include "client/messages.h"

namespace parlowen::client {

std::vector<std::string> LoginFields(std::string_view name, std::string_view password,
                                     std::string_view major, std::string_view minor,
                                     std::string_view revision, std::string_view code1,
                                     std::string_view code2, std::string_view code3,
                                     std::string_view number) {
  return {"logination",       std::string(name),     std::string(password), std::string(major),
          std::string(minor), std::string(revision), std::string(code1),    std::string(code2),
          std::string(code3), std::string(number)};
}

std::vector<std::string> CreateAccountFields(std::string_view name, std::string_view password,
                                             std::string_view code1, std::string_view code2,
                                             std::string_view code3, std::string_view number) {
  std::vector<std::string> fields =
      LoginFields(name, password, "1", "0", "0", code1, code2, code3, number);
  fields[0] = "newfaccountied";
  return fields;
}

std::vector<std::string> DeleteAccountFields(std::string_view name, std::string_view password,
                                             std::string_view code1, std::string_view code2,
                                             std::string_view code3, std::string_view number) {
  std::vector<std::string> fields =
      LoginFields(name, password, "1", "0", "0", code1, code2, code3, number);
  fields[0] = "delimaccounted";
  return fields;
}

}  // namespace parlowen::client
