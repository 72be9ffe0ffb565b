#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/posix_file.h"
#include "core/status.h"
#include "store/account_fields.h"
#include "store/account_storage.h"

// An account file accounts/NAME.ini: its reads, and the one read-modify-write through which every
// change of it goes, bound to the identity of the file that was read. Plain functions over a path;
// any thread (the store writer runs the writes, the server thread some reads).
namespace parlowen {

class IniDocument;

// Reads the account file once (at most kMaxAccountFileBytes) and fills the fields from its keys,
// as a login loads them: texts as stored (cut to 254 characters), the password complete, the three
// numbers as whole decimal numbers in their field's range and 0 otherwise; "Name" only when the
// file holds a non-blank one. `identity`, when given, receives the identity of the file read. A
// missing file is NotFound; any other failure (the system refused the open, an I/O or permission
// error, a file over the bound, not a regular file, no "Account" section) is an error: never a
// file without keys. On
// failure the fields are left as they were and the message names the file and the cause. An empty
// path (no file bound) reads as a file without keys.
// The fields a load fills from an account's document, as ReadAccountFields describes.
void FillAccountFields(const IniDocument& doc, AccountFields& fields);
// What a save writes into an account's document, as WriteAccountFields describes.
void SetAccountFields(IniDocument& doc, const AccountFields& fields, std::string_view password);

[[nodiscard]] Status ReadAccountFields(const std::filesystem::path& file, AccountFields& fields,
                                       FileIdentity* identity = nullptr);

// Reads an account file once (at most kMaxAccountFileBytes) into `doc`. A missing file is NotFound,
// any other read failure an error; a file that was read but has no "Account" section (a layout the
// reader does not recognise) is Invalid, with `doc` empty: it is never an account without keys.
// `identity`, when given, receives the identity of the file read (device, inode and the digest of
// its bytes), also for a file without that section.
[[nodiscard]] Status ReadAccountDocument(const std::filesystem::path& file, IniDocument& doc,
                                         FileIdentity* identity = nullptr);
// The identity of the account file as it is now (ReadAccountDocument); not known when it cannot
// be read.
FileIdentity IdentifyAccountFile(const std::filesystem::path& file);

// One read-modify-write of an account file that a slot (or the operator) holds as `identity`: the
// file is read once (at most kMaxAccountFileBytes) and must still be that file, `edit` changes the
// document and says whether to write it, and the result replaces the file atomically. A file that
// has gone is NotFound and is not made again; one that was replaced or changed meanwhile (another
// identity: another device or inode, or other bytes), one without an "Account" section, or an
// unknown `identity`, is Invalid and left alone; a result over the bound is not written. On
// success `identity` names the file now in place; on any failure the previous file stays whole.
[[nodiscard]] Status EditAccountFile(const std::filesystem::path& file, FileIdentity& identity,
                                     const std::function<bool(IniDocument&)>& edit);

// Writes the fields' keys (Name and the texts trimmed, Password as given) into the "Account"
// section of the file the slot loaded, keeping every other key and section: EditAccountFile. A
// number whose stored text a load reads as 0 without being a number of the field (Access=300)
// stays as stored while the field is 0.
[[nodiscard]] Status WriteAccountFields(const std::filesystem::path& file, FileIdentity& identity,
                                        const AccountFields& fields, std::string_view password);

// WriteAccountFields as one of a batch of replacements (CommitReplacements): the file
// (`staged.file`) is read and checked against `identity`, and the temporary file of its
// replacement written (`staged.temp`; left empty, with an ok status, when there is nothing to
// write). `written` receives the identity the file will have once the batch is committed (or
// `identity` when nothing is staged). Errors as WriteAccountFields'.
[[nodiscard]] Status StageAccountFields(StagedReplacement& staged, const FileIdentity& identity,
                                        const AccountFields& fields, std::string_view password,
                                        FileIdentity& written);

// Writes "Account"/KEY of the file with the value as given: EditAccountFile.
[[nodiscard]] Status WriteAccountKey(const std::filesystem::path& file, FileIdentity& identity,
                                     std::string_view key, std::string_view value);
// Writes "Account"/"Points" of the file with the text as given: WriteAccountKey.
[[nodiscard]] Status WriteAccountPoints(const std::filesystem::path& file, FileIdentity& identity,
                                        std::string_view points);
// Writes "Account"/"Access" of the file as the decimal level (the operator's "Set Access"):
// WriteAccountKey.
[[nodiscard]] Status WriteAccountAccess(const std::filesystem::path& file, FileIdentity& identity,
                                        std::uint8_t access);

// The file store's AccountVersion: the identity's bytes, and back. FileOfVersion of a version
// that no file identity made is not known.
AccountVersion VersionOfFile(const FileIdentity& identity);
FileIdentity FileOfVersion(const AccountVersion& version);

}  // namespace parlowen
