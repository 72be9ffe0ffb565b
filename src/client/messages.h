// Field lists of the messages a game client sends, for Frame() or Connection::Send(). Every
// argument is copied as given (no trimming, no checks), so tests can build malformed requests too:
// a version part that is not a number, a code of the wrong length.
#ifndef PARLOWEN_CLIENT_MESSAGES_H_
#define PARLOWEN_CLIENT_MESSAGES_H_

#include <string>
#include <string_view>
#include <vector>

namespace parlowen::client {

// "logination", name, password, the three version parts, the three letter codes, the numeric
// code: ten fields in the order the server reads them.
std::vector<std::string> LoginFields(std::string_view name, std::string_view password,
                                     std::string_view major, std::string_view minor,
                                     std::string_view revision, std::string_view code1,
                                     std::string_view code2, std::string_view code3,
                                     std::string_view number);

// "newfaccountied" and "delimaccounted" carry the fields of a login: name, password, the version
// 1.0.0 and the four authenticity values (the server refuses either without them).
std::vector<std::string> CreateAccountFields(std::string_view name, std::string_view password,
                                             std::string_view code1, std::string_view code2,
                                             std::string_view code3, std::string_view number);
std::vector<std::string> DeleteAccountFields(std::string_view name, std::string_view password,
                                             std::string_view code1, std::string_view code2,
                                             std::string_view code3, std::string_view number);

}  // namespace parlowen::client

#endif  // PARLOWEN_CLIENT_MESSAGES_H_
