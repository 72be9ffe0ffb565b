// An account file's reads and writes: its "Account" keys as a playing slot carries them, and the
// one read-modify-write every change of the file goes through.
#include "store/account_file.h"

#include <openssl/evp.h>

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "core/ini.h"
#include "core/text.h"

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

void FillFields(const IniDocument& doc, AccountFields& fields) {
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

// Records the digest of the bytes in the identity; false when the digest cannot be made.
bool RecordContent(FileIdentity& identity, std::string_view bytes) {
  unsigned int size = 0;
  identity.has_content = EVP_Digest(bytes.data(), bytes.size(), identity.content.data(), &size,
                                    EVP_sha256(), nullptr) == 1 &&
                         size == identity.content.size();
  return identity.has_content;
}

}  // namespace

Status ReadAccountDocument(const std::filesystem::path& file, IniDocument& doc,
                           FileIdentity* identity) {
  std::string bytes;
  ReadResult read = ReadWholeFile(file, bytes, kMaxAccountFileBytes);
  if (!read.ok()) return std::move(read.status);
  if (!RecordContent(read.identity, bytes)) {
    return Status::Error("cannot read " + file.string() + ": no digest of its bytes");
  }
  if (identity != nullptr) *identity = read.identity;
  doc = IniDocument::Parse(bytes);
  // Keys outside their section would read as missing, and a missing "Password" matches an empty
  // one: a file whose layout is not recognised is not an account without a password.
  if (!doc.HasSection(kAccountSection)) {
    doc = IniDocument();
    return Status::Invalid("cannot read " + file.string() + ": it has no [Account] section");
  }
  return Status::Ok();
}

FileIdentity IdentifyAccountFile(const std::filesystem::path& file) {
  IniDocument doc;
  FileIdentity identity;
  (void)ReadAccountDocument(file, doc, &identity);
  return identity;
}

Status ReadAccountFields(const std::filesystem::path& file, AccountFields& fields,
                         FileIdentity* identity) {
  IniDocument doc;
  if (!file.empty()) {
    FileIdentity read;
    if (Status s = ReadAccountDocument(file, doc, &read); !s) return s;
    if (identity != nullptr) *identity = read;
  }
  FillFields(doc, fields);
  return Status::Ok();
}

namespace {

// The read, the check and the edit of EditAccountFile: `content` gets the document to write, or
// stays empty when the edit writes nothing.
Status ReadAndEdit(const std::filesystem::path& file, const FileIdentity& identity,
                   const std::function<bool(IniDocument&)>& edit, std::string& content) {
  if (!identity.known) return Status::Invalid(file.string() + " is not the file that was loaded");
  IniDocument doc;
  FileIdentity found;
  const Status read = ReadAccountDocument(file, doc, &found);
  if (read.code() == StatusCode::kNotFound) {
    return Status::NotFound(file.string() + " has been deleted");
  }
  if (!found.known) return read;
  if (!(found == identity)) return Status::Invalid(file.string() + " has been replaced");
  if (!read) return read;
  if (!edit(doc)) return Status::Ok();
  content = doc.Serialize();
  if (content.size() > kMaxAccountFileBytes) {
    return Status::Error("cannot write " + file.string() + ": it would be larger than " +
                         std::to_string(kMaxAccountFileBytes) + " bytes");
  }
  return Status::Ok();
}

}  // namespace

void FillAccountFields(const IniDocument& doc, AccountFields& fields) {
  FillFields(doc, fields);
}

void SetAccountFields(IniDocument& doc, const AccountFields& fields, std::string_view password) {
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
}

namespace {

// The save's edit: the fields' keys into the "Account" section.
std::function<bool(IniDocument&)> FieldsEdit(const AccountFields& fields,
                                             std::string_view password) {
  return [&fields, password](IniDocument& doc) {
    SetAccountFields(doc, fields, password);
    return true;
  };
}

}  // namespace

// The identity proves the file by its device, its inode and the digest of its bytes as the slot
// last read or wrote them. Device and inode alone do not: once a file is removed, the file system
// may give its inode number to the next file made in the folder, such as a new account of the same
// name. A file whose bytes are those the slot knew is the file it knew, or one that cannot be told
// from it (writing into it gives what writing into the first would have given); anything else was
// changed or replaced behind the slot and is left alone. The server's own writes (saves, friends,
// the operator's commands) hand the new identity back to the slot. So no key is added to the file,
// and a file written by hand needs nothing to be saved; only an edit by hand while its player is in
// play makes his save stop (and say so), leaving the edit in place.
Status EditAccountFile(const std::filesystem::path& file, FileIdentity& identity,
                       const std::function<bool(IniDocument&)>& edit) {
  std::string content;
  if (Status s = ReadAndEdit(file, identity, edit, content); !s || content.empty()) return s;
  FileIdentity written;
  if (Status s = ReplaceFileAtomically(file, content, 0600, &written); !s) return s;
  // Without a digest the slot could not prove the file next time; it is then told the file is not
  // its own any more, which makes the next save stop rather than guess.
  if (!RecordContent(written, content)) written = FileIdentity{};
  identity = written;
  return Status::Ok();
}

Status WriteAccountFields(const std::filesystem::path& file, FileIdentity& identity,
                          const AccountFields& fields, std::string_view password) {
  return EditAccountFile(file, identity, FieldsEdit(fields, password));
}

Status StageAccountFields(StagedReplacement& staged, const FileIdentity& identity,
                          const AccountFields& fields, std::string_view password,
                          FileIdentity& written) {
  std::string content;
  if (Status s = ReadAndEdit(staged.file, identity, FieldsEdit(fields, password), content);
      !s || content.empty()) {
    written = identity;
    return s;
  }
  if (Status s = StageReplacement(staged, content, 0600, &written); !s) return s;
  if (!RecordContent(written, content)) written = FileIdentity{};
  return Status::Ok();
}

Status WriteAccountKey(const std::filesystem::path& file, FileIdentity& identity,
                       std::string_view key, std::string_view value) {
  return EditAccountFile(file, identity, [key, value](IniDocument& doc) {
    doc.Set(kAccountSection, key, value);
    return true;
  });
}

Status WriteAccountPoints(const std::filesystem::path& file, FileIdentity& identity,
                          std::string_view points) {
  return WriteAccountKey(file, identity, "Points", points);
}

Status WriteAccountAccess(const std::filesystem::path& file, FileIdentity& identity,
                          std::uint8_t access) {
  return WriteAccountKey(file, identity, "Access", std::to_string(access));
}

// The version is the identity's bytes: device, inode, whether the digest is known, the digest.
AccountVersion VersionOfFile(const FileIdentity& identity) {
  if (!identity.known) return {};
  std::string bytes(sizeof identity.dev + sizeof identity.ino + 1 + identity.content.size(), '\0');
  char* at = bytes.data();
  std::memcpy(at, &identity.dev, sizeof identity.dev);
  at += sizeof identity.dev;
  std::memcpy(at, &identity.ino, sizeof identity.ino);
  at += sizeof identity.ino;
  *at++ = identity.has_content ? 1 : 0;
  std::memcpy(at, identity.content.data(), identity.content.size());
  return AccountVersion::Of(bytes);
}

FileIdentity FileOfVersion(const AccountVersion& version) {
  FileIdentity identity;
  const std::string_view bytes = version.bytes();
  if (!version.known() ||
      bytes.size() != sizeof identity.dev + sizeof identity.ino + 1 + identity.content.size()) {
    return identity;
  }
  const char* at = bytes.data();
  std::memcpy(&identity.dev, at, sizeof identity.dev);
  at += sizeof identity.dev;
  std::memcpy(&identity.ino, at, sizeof identity.ino);
  at += sizeof identity.ino;
  identity.has_content = *at++ != 0;
  std::memcpy(identity.content.data(), at, identity.content.size());
  identity.known = true;
  return identity;
}

}  // namespace parlowen
