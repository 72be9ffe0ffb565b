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
  const std::vector<std::pair<std::string, std::string>> values = {
      {"Name", Trim(fields.Name)},
      {"Password", std::string(password)},
      {"Points", std::to_string(fields.Points)},
      {"Access", std::to_string(fields.Access)},
      {"Email", Trim(fields.Email)},
      {"Location", Trim(fields.Location)},
      {"Message", Trim(fields.Message)},
      {"Guild", Trim(fields.Guild)},
      {"GuildAccess", std::to_string(fields.GuildAccess)},
      {"Website", Trim(fields.Website)},
  };
  return EditAccountFile(file, identity, [&values](IniDocument& doc) {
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
