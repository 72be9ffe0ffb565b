#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "session/views.h"
#include "store/hash_pool.h"
#include "wire/frame.h"

// Replies that the create, delete and login requests share; each sends them with its own number.
namespace parlowen {

class LoginThrottle;
struct SlotTicket;

// The alert (and the closed connection) for a request without the right authenticity codes.
inline constexpr std::string_view kBadCodes = "Script Kiddy Alert!";

// Whether the request carries this server's authenticity codes. Create, delete and login carry
// them as a login does (wire::login_field: Code1 to Code3 and Number; the version fields are read
// by the login alone).
bool CarriesCodes(const RequestViews& views, const wire::Fields& fields);

// Hash work for a password check of `account` (login or delete) on the ticket's connection:
// wanted while the connection lasts and the throttle does not refuse the request, and answered
// with `number` when it is refused or dropped unrun (AnswerRefusedWork).
HashClient ThrottledHashClient(const RequestViews& views, LoginThrottle& throttle,
                               const SlotTicket& ticket, const std::string& account,
                               std::int32_t number);

inline constexpr std::string_view kNoSuchAccount = "That account name does not exist.";
inline constexpr std::string_view kWrongPassword = "Incorrect password.";
// The account file exists but could not be read (no descriptor left, an I/O or permission error,
// a file over its size bound): never taken as an account without a password.
inline constexpr std::string_view kUnreadableAccount =
    "Sorry, the server could not read that account, please try again later.";

}  // namespace parlowen
