// The "Account" section of an account file as a playing slot carries it.
#include "store/account_fields.h"

#include <utility>
#include <vector>

#include "core/ini.h"
#include "core/text.h"
#include "store/account_store.h"

namespace parlowen {
namespace {

constexpr std::string_view kAccountSection = "Account";

std::string TextOf(const IniDocument& doc, std::string_view key, std::size_t limit) {
  std::string value = doc.Find(kAccountSection, key).value_or(std::string());
  if (value.size() > limit) value.resize(limit);
  return value;
}

// What a save writes for a number field: the file's text of the key as it stands when a load
// does not read it as a number of the field (Access=300, Points=abc, so the load gave 0) and the
// play has left the field at that 0; otherwise the field's number. So a value kept from an older
// server is not replaced by a 0 the player never chose.
std::string NumberToSave(const IniDocument& current, std::string_view key, std::int64_t value,
                         std::int64_t lo, std::int64_t hi) {
  const std::string stored = current.Find(kAccountSection, key).value_or(std::string());
  if (value == 0 && !stored.empty() && !ParseWholeNumberIn(stored, lo, hi)) return stored;
  return std::to_string(value);
}

}  // namespace

std::string AccountFields::PadName(std::string_view name) {
  return PadOrCut(name, kNameWidth);
}

std::int64_t StoredNumber(std::string_view text, std::int64_t lo, std::int64_t hi) {
  return ParseWholeNumberIn(text, lo, hi).value_or(0);
}

void ReadAccountFields(const std::filesystem::path& file, AccountFields& fields) {
  IniDocument doc = file.empty() ? IniDocument() : IniDocument::Load(file);
  std::string name = TextOf(doc, "Name", kIniShortLimit);
  if (!TrimView(name).empty()) fields.SetName(name);
  fields.Password = TextOf(doc, "Password", kIniValueLimit);
  fields.Email = TextOf(doc, "Email", kIniShortLimit);
  fields.Location = TextOf(doc, "Location", kIniShortLimit);
  fields.Message = TextOf(doc, "Message", kIniShortLimit);
  fields.Guild = TextOf(doc, "Guild", kIniShortLimit);
  fields.Website = TextOf(doc, "Website", kIniShortLimit);
  fields.Points =
      static_cast<std::int16_t>(StoredNumber(TextOf(doc, "Points", kIniShortLimit), -32768, 32767));
  fields.Access =
      static_cast<std::uint8_t>(StoredNumber(TextOf(doc, "Access", kIniShortLimit), 0, 255));
  fields.GuildAccess =
      static_cast<std::uint8_t>(StoredNumber(TextOf(doc, "GuildAccess", kIniShortLimit), 0, 255));
}

Status WriteAccountFields(const std::filesystem::path& file, const AccountFields& fields,
                          std::string_view password) {
  const IniDocument current = IniDocument::Load(file);
  const std::vector<std::pair<std::string, std::string>> values = {
      {"Name", Trim(fields.Name)},
      {"Password", std::string(password)},
      {"Points", NumberToSave(current, "Points", fields.Points, -32768, 32767)},
      {"Access", NumberToSave(current, "Access", fields.Access, 0, 255)},
      {"Email", Trim(fields.Email)},
      {"Location", Trim(fields.Location)},
      {"Message", Trim(fields.Message)},
      {"Guild", Trim(fields.Guild)},
      {"GuildAccess", NumberToSave(current, "GuildAccess", fields.GuildAccess, 0, 255)},
      {"Website", Trim(fields.Website)},
  };
  return WriteIniValues(file, kAccountSection, values);
}

Status WriteAccountPoints(const std::filesystem::path& file, std::string_view points) {
  return WriteIniValue(file, kAccountSection, "Points", points);
}

}  // namespace parlowen
