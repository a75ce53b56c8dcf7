/*
 * Turns `Journal` and `FolderJournal` values into JSON bytes and back. Encoding appends to one
 * string: each object opens an `ObjectWriter` on it, and nested objects and arrays write into the
 * same string, so the order of calls is the order of the bytes. Decoding parses the whole text
 * into a `Json` tree, then fills the value field by field through `require...` helpers, which
 * insist on a key, and `optional...` helpers, which accept its absence. The two halves share only
 * the `kPathFields` table, so any other key changed in an encoder must change in its decoder too.
 */
#include "records/journals/record_directory_journal.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "core/json.h"
#include "core/text/text.h"

namespace korvello::record_directory {

namespace {

using PathField = std::optional<std::string> RecordDirectoryPaths::*;
// `writePaths` and `readPaths` both walk this table, so one entry serves both directions and the
// order here is the order in the bytes. A new path needs an entry and a larger size; raising the
// size alone would leave a null member pointer that both loops would use.
constexpr std::array<std::pair<PathField, std::string_view>, 7> kPathFields{{
    {&RecordDirectoryPaths::notesFilePath, "notesFilePath"},
    {&RecordDirectoryPaths::transcriptFilePath, "transcriptFilePath"},
    {&RecordDirectoryPaths::summaryFilePath, "summaryFilePath"},
    {&RecordDirectoryPaths::recordFilePath, "recordFilePath"},
    {&RecordDirectoryPaths::audioFilePath, "audioFilePath"},
    {&RecordDirectoryPaths::speakerDataFilePath, "speakerDataFilePath"},
    {&RecordDirectoryPaths::audioPreparationArtifactPath, "audioPreparationArtifactPath"},
}};

// ---- Encoding -------------------------------------------------------------

// nlohmann-json never escapes the solidus, and the journal form does; so the
// journals have their own small writer.
void appendString(std::string& out, std::string_view text) {
  // Checked before the opening quote, so a refused text adds nothing to `out`. The loop below can
  // then copy bytes one at a time without looking at character boundaries.
  if (!text::isValidUtf8(text)) {
    throw JsonError(JsonError::Kind::invalidValue, "A journal text is not valid UTF-8");
  }
  out.push_back('"');
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += fmt::format("\\u{:04x}", byte);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

// Writes one JSON object for as long as it lives: the constructor adds the opening brace and the
// destructor the closing one. A nested writer must therefore be destroyed before its parent writes
// the next member, which the `write...` functions ensure by holding theirs as a local.
class ObjectWriter {
public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  ~ObjectWriter() { out_.push_back('}'); }
  // A copy would add a second closing brace when it is destroyed.
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  void string(std::string_view key, std::string_view value) {
    // `this->` is needed because the parameter `key` hides the method of the same name.
    this->key(key);
    appendString(out_, value);
  }
  // Only an unset optional drops the key. A set but empty string is still written as "", so the
  // two stay distinct after decoding.
  void maybeString(std::string_view key, const std::optional<std::string>& value) {
    if (value) string(key, *value);
  }
  void uuid(std::string_view key, const Uuid& value) { string(key, value.uuidString()); }
  void maybeUuid(std::string_view key, const std::optional<Uuid>& value) {
    if (value) uuid(key, *value);
  }
  void integer(std::string_view key, std::int64_t value) {
    this->key(key);
    out_ += std::to_string(value);
  }
  // Kept apart from `integer` because device and file numbers may use all 64 bits:
  // 18446744073709551615 is written in full here, but would turn into -1 as a signed value.
  void unsignedInteger(std::string_view key, std::uint64_t value) {
    this->key(key);
    out_ += std::to_string(value);
  }
  void maybeUnsigned(std::string_view key, const std::optional<std::uint64_t>& value) {
    if (value) unsignedInteger(key, *value);
  }
  void boolean(std::string_view key, bool value) {
    this->key(key);
    out_ += value ? "true" : "false";
  }
  // `write` must append exactly one complete JSON value per element. The commas come from the
  // index and not from `first_`, which counts the members of this object only. An empty vector
  // gives [].
  template <class T, class Write>
  void array(std::string_view key, const std::vector<T>& values, Write write) {
    this->key(key);
    out_.push_back('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out_.push_back(',');
      write(out_, values[i]);
    }
    out_.push_back(']');
  }
  template <class T, class Write>
  void maybeArray(std::string_view key, const std::optional<std::vector<T>>& values, Write write) {
    if (values) array(key, *values, write);
  }
  // `write` is called at once and must append one whole value, braces included, since nothing but
  // the key and the colon is added here.
  template <class Write>
  void object(std::string_view key, Write write) {
    this->key(key);
    write(out_);
  }

private:
  void key(std::string_view name) {
    // The comma goes before each member except the first, so a skipped optional never leaves a
    // stray one: with a and c set and b unset the result is {"a":1,"c":3}.
    if (!first_) out_.push_back(',');
    first_ = false;
    appendString(out_, name);
    out_.push_back(':');
  }

  // Borrowed, not owned: the string must outlive the writer, because the destructor still appends
  // to it.
  std::string& out_;
  bool first_ = true;
};

void writePaths(std::string& out, const RecordDirectoryPaths& paths) {
  ObjectWriter w(out);
  for (const auto& [field, name] : kPathFields) w.maybeString(name, paths.*field);
}

void writeArtifactRename(std::string& out, const ArtifactRename& rename) {
  ObjectWriter w(out);
  w.string("oldName", rename.oldName);
  w.string("newName", rename.newName);
  w.maybeString("intermediateName", rename.intermediateName);
  w.unsignedInteger("deviceID", rename.deviceID);
  w.unsignedInteger("fileID", rename.fileID);
}

void writeIdentity(std::string& out, const Journal::Identity& identity) {
  ObjectWriter w(out);
  w.string("path", identity.path);
  w.unsignedInteger("deviceID", identity.deviceID);
  w.unsignedInteger("fileID", identity.fileID);
  w.boolean("isDirectory", identity.isDirectory);
}

void writeTrashedItem(std::string& out, const Journal::TrashedItem& item) {
  ObjectWriter w(out);
  w.string("path", item.path);
  w.unsignedInteger("deviceID", item.deviceID);
  w.unsignedInteger("fileID", item.fileID);
  w.boolean("isDirectory", item.isDirectory);
  // Stored as the case name, not as a number, so reordering the enumerators does not change the
  // meaning of existing journals.
  w.string("state", rawValue(item.state));
}

void writeParticipant(std::string& out, const FolderJournal::Participant& participant) {
  ObjectWriter w(out);
  w.uuid("recordID", participant.recordID);
  w.maybeUuid("oldFolderID", participant.oldFolderID);
  w.maybeUuid("newFolderID", participant.newFolderID);
  w.string("oldDirectoryPath", participant.oldDirectoryPath.fileSystemPath());
  w.string("newDirectoryPath", participant.newDirectoryPath.fileSystemPath());
  // The lambda is handed the string that `w` is already writing to, so the paths land directly
  // after the key. Capturing by reference is fine as `object` runs it before returning.
  w.object("oldPaths", [&](std::string& o) { writePaths(o, participant.oldPaths); });
  w.object("newPaths", [&](std::string& o) { writePaths(o, participant.newPaths); });
  w.unsignedInteger("deviceID", participant.deviceID);
  w.unsignedInteger("fileID", participant.fileID);
  w.maybeArray("artifactRenames", participant.artifactRenames, writeArtifactRename);
}

void writePlacement(std::string& out, const FolderJournal::Placement& placement) {
  ObjectWriter w(out);
  w.uuid("folderID", placement.folderID);
  w.maybeUuid("parentID", placement.parentID);
  w.integer("sortIndex", placement.sortIndex);
  w.boolean("isExpanded", placement.isExpanded);
}

// ---- Decoding -------------------------------------------------------------

[[noreturn]] void invalidValue(std::string_view key, std::string_view what) {
  // Never returns, which is why callers such as `uuidValue` can dereference their optional
  // straight after the check.
  throw JsonError(JsonError::Kind::invalidValue, fmt::format("JSON member \"{}\" {}", key, what));
}

const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  // A `null` member counts as absent, so the optional readers treat both alike. The returned
  // pointer refers into `object` and is valid only as long as that is.
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Hands back the reference it was given, so the result lives no longer than the argument. `key`
// serves only the error message.
const Json& requireObject(const Json& value, std::string_view key) {
  if (!value.is_object()) throw JsonError(JsonError::Kind::wrongType, fmt::format("JSON member \"{}\" is not an object", key));
  return value;
}

Uuid uuidValue(const Json& value, std::string_view key) {
  if (!value.is_string()) throw JsonError(JsonError::Kind::wrongType, fmt::format("JSON member \"{}\" is not a string", key));
  auto id = Uuid::parse(value.get_ref<const std::string&>());
  if (!id) invalidValue(key, "is not a UUID");
  return *id;
}

Uuid requireUuid(const Json& object, std::string_view key) { return uuidValue(requireMember(object, key), key); }

// Gives nothing only for an absent or `null` member; a value that is present but malformed throws
// instead of being taken as unset.
std::optional<Uuid> optionalUuid(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value) return std::nullopt;
  return uuidValue(*value, key);
}

std::uint64_t unsignedValue(const Json& value, std::string_view key) {
  // The order of the checks matters, because `is_number_integer` is true for unsigned numbers as
  // well. The parser stores 5 as unsigned and -5 as signed, so only the latter reaches the next
  // line. 5.0 is a floating-point number and fails as the wrong type, as does an integer too large
  // for 64 bits.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) invalidValue(key, "is negative");
  throw JsonError(JsonError::Kind::wrongType, fmt::format("JSON member \"{}\" is not an unsigned integer", key));
}

std::uint64_t requireUnsigned(const Json& object, std::string_view key) {
  return unsignedValue(requireMember(object, key), key);
}

std::optional<std::uint64_t> optionalUnsigned(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value) return std::nullopt;
  return unsignedValue(*value, key);
}

// The path exactly as stored, a trailing slash included: the journal checks
// refuse a directory path that is not canonical, so nothing may tidy it first.
FileURL storedDirectory(std::string path) { return FileURL::asStored(std::move(path), true); }

// `E` is deduced from the conversion function passed in, so the same helper reads every
// enumeration here. A text that matches no case throws and is quoted in the message; there is no
// fallback case.
template <class E>
E requireCase(const Json& object, std::string_view key, std::optional<E> (*fromRawValue)(std::string_view)) {
  std::string text = requireString(object, key);
  std::optional<E> value = fromRawValue(text);
  if (!value) invalidValue(key, fmt::format("has the unknown value \"{}\"", text));
  return *value;
}

// `T` has to be named by the caller, since it cannot be deduced from the arguments. Each element
// must be an object, and one bad element fails the whole array rather than being skipped. The
// error for a non-object element names the array's key, not the position.
template <class T, class Read>
std::vector<T> arrayValue(const Json& value, std::string_view key, Read read) {
  if (!value.is_array()) throw JsonError(JsonError::Kind::wrongType, fmt::format("JSON member \"{}\" is not an array", key));
  std::vector<T> result;
  result.reserve(value.size());
  for (const Json& element : value) result.push_back(read(requireObject(element, key)));
  return result;
}

template <class T, class Read>
std::vector<T> requireArray(const Json& object, std::string_view key, Read read) {
  return arrayValue<T>(requireMember(object, key), key, read);
}

// Keeps an absent array apart from an empty one: a missing key gives nothing, [] gives an empty
// vector. `maybeArray` makes the same distinction when writing.
template <class T, class Read>
std::optional<std::vector<T>> optionalArray(const Json& object, std::string_view key, Read read) {
  const Json* value = member(object, key);
  if (!value) return std::nullopt;
  return arrayValue<T>(*value, key, read);
}

// The enclosing object is required even though each path in it is optional; `writePaths` writes {}
// when none is set, and that reads back as seven unset paths.
RecordDirectoryPaths readPaths(const Json& object, std::string_view key) {
  const Json& value = requireObject(requireMember(object, key), key);
  RecordDirectoryPaths paths;
  for (const auto& [field, name] : kPathFields) paths.*field = optionalString(value, name);
  return paths;
}

ArtifactRename readArtifactRename(const Json& object) {
  ArtifactRename rename;
  rename.oldName = requireString(object, "oldName");
  rename.newName = requireString(object, "newName");
  rename.intermediateName = optionalString(object, "intermediateName");
  rename.deviceID = requireUnsigned(object, "deviceID");
  rename.fileID = requireUnsigned(object, "fileID");
  return rename;
}

Journal::Identity readIdentity(const Json& object) {
  // The values are matched to the fields by position, so they must follow the declaration order in
  // the header. `deviceID` and `fileID` have the same type, and swapping them would still compile.
  // Braced initialisers run from left to right, so the first bad member is the one reported.
  return Journal::Identity{requireString(object, "path"), requireUnsigned(object, "deviceID"),
                           requireUnsigned(object, "fileID"), requireBool(object, "isDirectory")};
}

Journal::TrashedItem readTrashedItem(const Json& object) {
  return Journal::TrashedItem{requireString(object, "path"), requireUnsigned(object, "deviceID"),
                              requireUnsigned(object, "fileID"), requireBool(object, "isDirectory"),
                              requireCase(object, "state", trashedItemStateFromRawValue)};
}

FolderJournal::Participant readParticipant(const Json& object) {
  FolderJournal::Participant participant;
  participant.recordID = requireUuid(object, "recordID");
  participant.oldFolderID = optionalUuid(object, "oldFolderID");
  participant.newFolderID = optionalUuid(object, "newFolderID");
  participant.oldDirectoryPath = storedDirectory(requireString(object, "oldDirectoryPath"));
  participant.newDirectoryPath = storedDirectory(requireString(object, "newDirectoryPath"));
  participant.oldPaths = readPaths(object, "oldPaths");
  participant.newPaths = readPaths(object, "newPaths");
  participant.deviceID = requireUnsigned(object, "deviceID");
  participant.fileID = requireUnsigned(object, "fileID");
  participant.artifactRenames = optionalArray<ArtifactRename>(object, "artifactRenames", readArtifactRename);
  return participant;
}

FolderJournal::Placement readPlacement(const Json& object) {
  // Positional as well: `folderID`, `parentID`, `sortIndex`, `isExpanded`. `sortIndex` is signed,
  // so a negative index is accepted, unlike the device and file numbers.
  return FolderJournal::Placement{requireUuid(object, "folderID"), optionalUuid(object, "parentID"),
                                  requireInt64(object, "sortIndex"), requireBool(object, "isExpanded")};
}

Json parseObject(std::string_view bytes) {
  Json value = parseJson(bytes);
  // Text such as [] or 3 is valid JSON, so parsing alone does not rule it out. The decoders rely
  // on having an object before they look up members.
  if (!value.is_object()) throw JsonError(JsonError::Kind::wrongType, "A journal is not a JSON object");
  return value;
}

}  // namespace

Journal Journal::replacingTrashedItems(std::vector<TrashedItem> items) const {
  Journal copy = *this;
  // The optional is set even when `items` is empty, so the copy is encoded with "trashedItems":[]
  // and not without the key.
  copy.trashedItems = std::move(items);
  return copy;
}

std::string recordJournalFileName(const Uuid& recordID) { return recordID.lowercaseString() + ".json"; }
// The prefix keeps a folder's journal from sharing a file name with the journal of a record that
// has the same UUID.
std::string folderJournalFileName(const Uuid& folderID) { return "folder-" + folderID.lowercaseString() + ".json"; }

std::string encodeJournal(const Journal& journal) {
  std::string out;
  {
    // The inner block ends the writer's life before `out` is returned. Without it the closing
    // brace would be appended only after the return value had been formed, and could be missing
    // from the result.
    ObjectWriter w(out);
    w.integer("version", journal.version);
    w.string("operation", rawValue(journal.operation));
    w.uuid("recordID", journal.recordID);
    w.string("oldTitle", journal.oldTitle);
    w.string("newTitle", journal.newTitle);
    w.string("oldDirectoryPath", journal.oldDirectoryPath.fileSystemPath());
    w.string("newDirectoryPath", journal.newDirectoryPath.fileSystemPath());
    w.maybeString("intermediateDirectoryPath", journal.intermediateDirectoryPath);
    w.object("oldPaths", [&](std::string& o) { writePaths(o, journal.oldPaths); });
    w.object("newPaths", [&](std::string& o) { writePaths(o, journal.newPaths); });
    w.maybeUuid("oldFolderID", journal.oldFolderID);
    w.maybeUuid("newFolderID", journal.newFolderID);
    // Written with `array` and not `maybeArray`, so the key is there even when the list is empty;
    // `requireArray` in `decodeJournal` would refuse a journal without it.
    w.array("sourceIdentities", journal.sourceIdentities, writeIdentity);
    w.maybeUnsigned("destinationDeviceID", journal.destinationDeviceID);
    w.maybeUnsigned("destinationFileID", journal.destinationFileID);
    w.maybeArray("artifactRenames", journal.artifactRenames, writeArtifactRename);
    w.maybeArray("trashedItems", journal.trashedItems, writeTrashedItem);
  }
  return out;
}

std::string encodeFolderJournal(const FolderJournal& journal) {
  std::string out;
  {
    // Scoped for the same reason as in `encodeJournal`: the brace must be in place before the
    // return.
    ObjectWriter w(out);
    w.integer("version", journal.version);
    w.string("operation", rawValue(journal.operation));
    w.uuid("folderID", journal.folderID);
    w.boolean("oldFolderExists", journal.oldFolderExists);
    w.boolean("newFolderExists", journal.newFolderExists);
    w.maybeString("oldName", journal.oldName);
    w.maybeString("newName", journal.newName);
    w.maybeString("oldBinding", journal.oldBinding);
    w.maybeString("newBinding", journal.newBinding);
    w.maybeString("oldParentPath", journal.oldParentPath);
    w.maybeString("newParentPath", journal.newParentPath);
    w.maybeString("intermediateParentPath", journal.intermediateParentPath);
    w.array("participants", journal.participants, writeParticipant);
    w.maybeUnsigned("parentDeviceID", journal.parentDeviceID);
    w.maybeUnsigned("parentFileID", journal.parentFileID);
    w.maybeUuid("oldParentID", journal.oldParentID);
    w.maybeUuid("newParentID", journal.newParentID);
    w.maybeArray("oldPlacements", journal.oldPlacements, writePlacement);
    w.maybeArray("newPlacements", journal.newPlacements, writePlacement);
  }
  return out;
}

// The result is built in a local, so an exception at any field leaves the caller with no
// half-filled journal. Lookups go by key, which makes the order of the statements matter only for
// which error is reported first.
Journal decodeJournal(std::string_view bytes) {
  Json object = parseObject(bytes);
  Journal journal;
  journal.version = requireInt64(object, "version");
  journal.operation = requireCase(object, "operation", journalOperationFromRawValue);
  journal.recordID = requireUuid(object, "recordID");
  journal.oldTitle = requireString(object, "oldTitle");
  journal.newTitle = requireString(object, "newTitle");
  journal.oldDirectoryPath = storedDirectory(requireString(object, "oldDirectoryPath"));
  journal.newDirectoryPath = storedDirectory(requireString(object, "newDirectoryPath"));
  journal.intermediateDirectoryPath = optionalString(object, "intermediateDirectoryPath");
  journal.oldPaths = readPaths(object, "oldPaths");
  journal.newPaths = readPaths(object, "newPaths");
  journal.oldFolderID = optionalUuid(object, "oldFolderID");
  journal.newFolderID = optionalUuid(object, "newFolderID");
  journal.sourceIdentities = requireArray<Journal::Identity>(object, "sourceIdentities", readIdentity);
  journal.destinationDeviceID = optionalUnsigned(object, "destinationDeviceID");
  journal.destinationFileID = optionalUnsigned(object, "destinationFileID");
  journal.artifactRenames = optionalArray<ArtifactRename>(object, "artifactRenames", readArtifactRename);
  journal.trashedItems = optionalArray<Journal::TrashedItem>(object, "trashedItems", readTrashedItem);
  return journal;
}

// Works as `decodeJournal` does, with nested readers for participants and placements; an error
// deep inside one participant fails the whole folder journal.
FolderJournal decodeFolderJournal(std::string_view bytes) {
  Json object = parseObject(bytes);
  FolderJournal journal;
  journal.version = requireInt64(object, "version");
  journal.operation = requireCase(object, "operation", folderJournalOperationFromRawValue);
  journal.folderID = requireUuid(object, "folderID");
  journal.oldFolderExists = requireBool(object, "oldFolderExists");
  journal.newFolderExists = requireBool(object, "newFolderExists");
  journal.oldName = optionalString(object, "oldName");
  journal.newName = optionalString(object, "newName");
  journal.oldBinding = optionalString(object, "oldBinding");
  journal.newBinding = optionalString(object, "newBinding");
  journal.oldParentPath = optionalString(object, "oldParentPath");
  journal.newParentPath = optionalString(object, "newParentPath");
  journal.intermediateParentPath = optionalString(object, "intermediateParentPath");
  journal.participants = requireArray<FolderJournal::Participant>(object, "participants", readParticipant);
  journal.parentDeviceID = optionalUnsigned(object, "parentDeviceID");
  journal.parentFileID = optionalUnsigned(object, "parentFileID");
  journal.oldParentID = optionalUuid(object, "oldParentID");
  journal.newParentID = optionalUuid(object, "newParentID");
  // Old and new placements are read independently, so one list may be present without the other.
  journal.oldPlacements = optionalArray<FolderJournal::Placement>(object, "oldPlacements", readPlacement);
  journal.newPlacements = optionalArray<FolderJournal::Placement>(object, "newPlacements", readPlacement);
  return journal;
}

}  // namespace korvello::record_directory
