// The "Account" section of an account file as a playing slot carries it.
#include "store/account_fields.h"

#include <functional>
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

void FillAccountFields(const IniDocument& doc, AccountFields& fields) {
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

}  // namespace

std::string AccountFields::PadName(std::string_view name) {
  return PadOrCut(name, kNameWidth);
}

std::int64_t StoredNumber(std::string_view text, std::int64_t lo, std::int64_t hi) {
  return ParseWholeNumberIn(text, lo, hi).value_or(0);
}

Status ReadAccountFields(const std::filesystem::path& file, AccountFields& fields,
                         FileIdentity* identity) {
  IniDocument doc;
  if (!file.empty()) {
    ReadResult read = IniDocument::Read(file, doc, kMaxAccountFileBytes);
    if (!read.ok()) return std::move(read.status);
    if (identity != nullptr) *identity = read.identity;
  }
  FillAccountFields(doc, fields);
  return Status::Ok();
}

Status EditAccountFile(const std::filesystem::path& file, FileIdentity& identity,
                       const std::function<bool(IniDocument&)>& edit) {
  if (!identity.known) return Status::Invalid(file.string() + " is not the file that was loaded");
  IniDocument doc;
  ReadResult read = IniDocument::Read(file, doc, kMaxAccountFileBytes);
  if (read.outcome == ReadOutcome::kMissing) {
    return Status::NotFound(file.string() + " has been deleted");
  }
  if (!read.ok()) return std::move(read.status);
  if (!(read.identity == identity)) return Status::Invalid(file.string() + " has been replaced");
  if (!edit(doc)) return Status::Ok();
  const std::string content = doc.Serialize();
  if (content.size() > kMaxAccountFileBytes) {
    return Status::Error("cannot write " + file.string() + ": it would be larger than " +
                         std::to_string(kMaxAccountFileBytes) + " bytes");
  }
  return ReplaceFileAtomically(file, content, 0600, &identity);
}

Status WriteAccountFields(const std::filesystem::path& file, FileIdentity& identity,
                          const AccountFields& fields, std::string_view password) {
  return EditAccountFile(file, identity, [&](IniDocument& doc) {
    const std::vector<std::pair<std::string, std::string>> values = {
        {"Name", Trim(fields.Name)},
        {"Password", std::string(password)},
        {"Points", NumberToSave(doc, "Points", fields.Points, -32768, 32767)},
        {"Access", NumberToSave(doc, "Access", fields.Access, 0, 255)},
        {"Email", Trim(fields.Email)},
        {"Location", Trim(fields.Location)},
        {"Message", Trim(fields.Message)},
        {"Guild", Trim(fields.Guild)},
        {"GuildAccess", NumberToSave(doc, "GuildAccess", fields.GuildAccess, 0, 255)},
        {"Website", Trim(fields.Website)},
    };
    for (const auto& [key, value] : values) doc.Set(kAccountSection, key, value);
    return true;
  });
}

Status WriteAccountPoints(const std::filesystem::path& file, FileIdentity& identity,
                          std::string_view points) {
  return EditAccountFile(file, identity, [points](IniDocument& doc) {
    doc.Set(kAccountSection, "Points", points);
    return true;
  });
}

}  // namespace parlowen
