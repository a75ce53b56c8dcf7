// The meeting-access catalog shared by the application (its only writer) and
// the meeting-library server (its only reader): the value types of
// "catalog.json", the exact bytes the writer produces (compact, keys sorted,
// solidus escaped, non-ASCII unescaped), the one decoder both programs read it
// with, the catalog date form, the "writer-state.json" map and the names of
// the files in "meeting-access/v1".
// Plain values and stateless functions; thread-safe.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/date.h"
#include "core/error.h"
#include "core/uuid.h"

namespace korvello {

inline constexpr std::string_view kMeetingAccessDirectory = "meeting-access";
inline constexpr std::string_view kMeetingAccessVersionDirectory = "v1";
inline constexpr std::string_view kMeetingAccessCatalogFile = "catalog.json";
inline constexpr std::string_view kMeetingAccessWriterStateFile = "writer-state.json";
inline constexpr std::string_view kMeetingAccessLockFile = "access.lock";
// The directory below the application-data root that catalog paths start from.
inline constexpr std::string_view kMeetingRecordsDirectory = "records";

// Device numbers are stored as unsigned 64-bit values; both programs take a
// file's device through this one function so that their values agree.
inline std::uint64_t catalogDeviceNumber(dev_t device) { return static_cast<std::uint64_t>(device); }

struct CodexPluginIdentity {
  std::string pluginID;
  std::string source;
  std::string version;
  friend bool operator==(const CodexPluginIdentity&, const CodexPluginIdentity&) = default;
};

struct CodexPluginPackage {
  std::string version;
  std::string sha256;
  std::string sourceRevision;
  std::int64_t schemaMajor = 0;
  friend bool operator==(const CodexPluginPackage&, const CodexPluginPackage&) = default;
};

struct CodexPluginReceipt {
  CodexPluginIdentity identity;
  CodexPluginPackage package;
  friend bool operator==(const CodexPluginReceipt&, const CodexPluginReceipt&) = default;
};

struct MeetingAccessCatalog {
  enum class Access { closed, wholeLibrary };

  struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
  };

  struct Section {
    enum class Kind { transcript, notes, summary };
    enum class State { available, empty, missing, unreadable };
    Kind kind = Kind::transcript;
    State state = State::missing;
    std::vector<std::string> path;
    std::optional<std::uint64_t> device;
    std::optional<std::uint64_t> inode;
    std::optional<std::int64_t> byteCount;
    std::optional<std::string> sha256;
    friend bool operator==(const Section&, const Section&) = default;
  };

  // Dates are kept as the text the catalog stores: the writer fills them with
  // `encodeCatalogDate`, and the server echoes them unchanged.

  struct Meeting {
    enum class Completeness { complete, partial, unknown };
    Uuid id;
    std::optional<Uuid> folderID;
    std::string title;
    std::string date;
    std::string version;
    std::optional<std::string> readyAt;
    Completeness completeness = Completeness::unknown;
    std::optional<std::vector<std::string>> directory;
    std::optional<std::uint64_t> directoryDevice;
    std::optional<std::uint64_t> directoryInode;
    std::optional<std::vector<Identity>> directoryIdentities;
    std::vector<Section> sections;

    // The meeting's first section of that kind.
    const Section* section(Section::Kind kind) const;
    friend bool operator==(const Meeting&, const Meeting&) = default;
  };

  std::int64_t schemaMajor = 1;
  std::uint64_t generation = 0;
  Access access = Access::closed;
  std::optional<std::string> connectionID;
  std::vector<Meeting> records;
  std::optional<CodexPluginReceipt> verifiedPlugin;
  std::optional<CodexPluginIdentity> pendingPluginRemoval;
  friend bool operator==(const MeetingAccessCatalog&, const MeetingAccessCatalog&) = default;
};

std::string_view rawValue(MeetingAccessCatalog::Access value);
std::string_view rawValue(MeetingAccessCatalog::Section::Kind value);
std::string_view rawValue(MeetingAccessCatalog::Section::State value);
std::string_view rawValue(MeetingAccessCatalog::Meeting::Completeness value);
std::optional<MeetingAccessCatalog::Section::Kind> sectionKindNamed(std::string_view raw);
// The section file's name suffix: "-transcript.md", "-notes.md", "-summary.md".
std::string_view sectionFileSuffix(MeetingAccessCatalog::Section::Kind kind);

// A catalog or writer-state file that does not decode.
class MeetingAccessFormatError : public Error {
public:
  explicit MeetingAccessFormatError(std::string message)
      : Error("MeetingAccessFormatError", 0, std::move(message)) {}
};

// "yyyy-MM-ddTHH:mm:ss.SSSZ" in UTC (24 characters), fraction truncated.
std::string encodeCatalogDate(Date date);
// Only the 24-character form above; anything else is nullopt.
std::optional<Date> decodeCatalogDate(std::string_view text);

// The bytes of "catalog.json" exactly as the writer stores them.
std::string encodeMeetingAccessCatalog(const MeetingAccessCatalog& catalog);

// The two programs read the same keys with the same types, and differ only
// where their readers' rules do: the application requires dates in the
// catalog form and decodes the plug-in fields; the server keeps dates as
// whatever text they hold and ignores the plug-in fields. Either way required
// keys must be present with their type, optional keys may be absent or null,
// unknown keys are ignored, a repeated key counts with its last value, and
// integers may be written with a zero fraction.
enum class MeetingAccessReading { application, server };

// What the server reads before anything else: which schema, and whether the
// library is open to it.
struct MeetingAccessCatalogHeader {
  std::int64_t schemaMajor = 0;
  std::string access;
  std::optional<std::string> connectionID;
  friend bool operator==(const MeetingAccessCatalogHeader&, const MeetingAccessCatalogHeader&) = default;
};

// One pass over "catalog.json" giving both its header and the whole catalog,
// each absent when it does not decode (`error` then says why), so a reader
// can tell a catalog it may not read from one it cannot.
struct MeetingAccessCatalogDecoding {
  std::optional<MeetingAccessCatalogHeader> header;
  std::optional<MeetingAccessCatalog> catalog;
  std::string error;
};
MeetingAccessCatalogDecoding decodeMeetingAccessCatalogParts(std::string_view bytes, MeetingAccessReading reading);

// The whole catalog. Throws MeetingAccessFormatError.
MeetingAccessCatalog decodeMeetingAccessCatalog(std::string_view bytes,
                                                MeetingAccessReading reading = MeetingAccessReading::application);
// Only the header; the records are checked for JSON syntax but not decoded.
// Throws MeetingAccessFormatError.
MeetingAccessCatalogHeader decodeMeetingAccessCatalogHeader(std::string_view bytes);

// "writer-state.json": record identifier to the time the writer first saw the
// record ready (absent while not yet observed), written as one array that
// alternates identifier and object.
using MeetingAccessWriterState = std::vector<std::pair<Uuid, std::optional<Date>>>;
std::string encodeMeetingAccessWriterState(const MeetingAccessWriterState& state);
MeetingAccessWriterState decodeMeetingAccessWriterState(std::string_view bytes);

}  // namespace korvello
