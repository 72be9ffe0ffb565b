// The INI module on arbitrary documents and writes: parsing never fails, a document written out and
// read again is the same document, and a key set through Set() reads back as the value it was given
// (on one line, trimmed of spaces and tabs), before and after a round trip through its text.
//
// Input layout (read with FuzzedDataProvider): a section name and a key name (each made of letters,
// digits, '_' and spaces, so that they name a section and a key whatever the value is), a value of
// any bytes, then the document text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/ini.h"
#include "core/text.h"

namespace {

// A name from the characters section and key names may hold, not blank.
std::string NameFrom(FuzzedDataProvider& data) {
  static constexpr char kAlphabet[] = "abcXYZ019_ ";
  std::string name = data.ConsumeRandomLengthString(12);
  for (char& c : name) c = kAlphabet[static_cast<unsigned char>(c) % (sizeof kAlphabet - 1)];
  if (parlowen::Trim(name).empty()) name = "k";
  return name;
}

// Spaces and tabs trimmed, as the reader trims values.
std::string TrimBlanks(std::string text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

void Check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using parlowen::IniDocument;
  FuzzedDataProvider data(bytes, size);
  const std::string section = NameFrom(data);
  const std::string key = NameFrom(data);
  const std::string value = data.ConsumeRandomLengthString(300);
  const std::string text = data.ConsumeBytesAsString(data.remaining_bytes());

  IniDocument doc = IniDocument::Parse(text);
  const std::string written = doc.Serialize();
  Check(IniDocument::Parse(written).Serialize() == written);

  doc.Set(section, key, value);
  const std::string expected = TrimBlanks(parlowen::OneLine(value));
  Check(doc.Find(section, key) == expected);
  const IniDocument reread = IniDocument::Parse(doc.Serialize());
  Check(reread.Find(section, key) == expected);
  Check(reread.Serialize() == doc.Serialize());
  return 0;
}
