#pragma once

#include <string>
#include <string_view>

#include "core/data_folder.h"
#include "core/status.h"

namespace parlowen {

inline constexpr std::size_t kAuthCodeLength = 129;

// The four authenticity values that the game's own clients send with their login: three codes of
// 129 lower-case letters and one number of 129 digits, kept in auth.ini (section AUTH, keys Code1,
// Code2, Code3, Number). The values are never logged, shown or sent; no method returns them.
class AuthCodes {
 public:
  // Reads auth.ini. When it is missing, random values are generated and written with mode 0600 and
  // `generated` is set. A malformed file is an error that names the key, never its value.
  Status LoadOrGenerate(const DataFolder& folder, bool& generated);

  // Compares the login's fields 6, 7 and 8 exactly and in constant time, and field 9 read as a
  // number with the stored number, both as doubles.
  bool Matches(std::string_view code1, std::string_view code2, std::string_view code3,
               std::string_view number) const;

  // For tests and for the client programs of this repository, which must send the same values.
  static Status ReadForClient(const DataFolder& folder, std::string& code1, std::string& code2,
                              std::string& code3, std::string& number);

 private:
  std::string code1_, code2_, code3_;
  double number_ = 0;
};

}  // namespace parlowen
