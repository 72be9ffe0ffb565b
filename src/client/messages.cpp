#include "client/messages.h"

#include "wire/messages.h"

namespace parlowen::client {
namespace {

// The word of `layout` and the login's fields at their places.
std::vector<std::string> LoginLayout(const wire::Layout& layout, std::string_view name,
                                     std::string_view password, std::string_view major,
                                     std::string_view minor, std::string_view revision,
                                     std::string_view code1, std::string_view code2,
                                     std::string_view code3, std::string_view number) {
  namespace f = wire::login_field;
  std::vector<std::string> fields(layout.fields.size() + 1);
  fields[wire::kWordField] = layout.word;
  fields[f::kName] = name;
  fields[f::kPassword] = password;
  fields[f::kMajor] = major;
  fields[f::kMinor] = minor;
  fields[f::kRevision] = revision;
  fields[f::kCode1] = code1;
  fields[f::kCode2] = code2;
  fields[f::kCode3] = code3;
  fields[f::kNumber] = number;
  return fields;
}

}  // namespace

std::vector<std::string> LoginFields(std::string_view name, std::string_view password,
                                     std::string_view major, std::string_view minor,
                                     std::string_view revision, std::string_view code1,
                                     std::string_view code2, std::string_view code3,
                                     std::string_view number) {
  return LoginLayout(wire::kLogin, name, password, major, minor, revision, code1, code2, code3,
                     number);
}

std::vector<std::string> CreateAccountFields(std::string_view name, std::string_view password,
                                             std::string_view code1, std::string_view code2,
                                             std::string_view code3, std::string_view number) {
  return LoginLayout(wire::kCreateAccount, name, password, "1", "0", "0", code1, code2, code3,
                     number);
}

std::vector<std::string> DeleteAccountFields(std::string_view name, std::string_view password,
                                             std::string_view code1, std::string_view code2,
                                             std::string_view code3, std::string_view number) {
  return LoginLayout(wire::kDeleteAccount, name, password, "1", "0", "0", code1, code2, code3,
                     number);
}

}  // namespace parlowen::client
