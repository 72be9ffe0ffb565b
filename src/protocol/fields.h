#pragma once

#include <string_view>
#include <vector>

// A client message cut into its fields at FIELD_SEP. Field 0 is the message word. A field that the
// message does not have reads as an empty text, so handlers read fields by position without checks.
// The fields point into the message text, which must outlive them.
namespace parlowen {

class Fields {
 public:
  explicit Fields(std::string_view message);

  std::string_view operator[](std::size_t i) const { return i < fields_.size() ? fields_[i] : ""; }
  std::size_t size() const { return fields_.size(); }

 private:
  std::vector<std::string_view> fields_;
};

}  // namespace parlowen
