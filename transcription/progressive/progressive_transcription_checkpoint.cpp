/*
 * Converts progress checkpoints and their change records to and from JSON, and derives transcript
 * views from a checkpoint's entries. Small helpers check presence, type and value of members, and
 * the decoders build on them from the inside out: phase and outcome, then entry or mutation, then
 * change or checkpoint. Version 1 files, which hold a flat list of blocks, are read into a legacy
 * prefix so that both versions share one in-memory form. A decoded checkpoint is validated before
 * it is returned. Encoders and decoders must change together, since member names and union cases
 * are repeated in both.
 */
#include "transcription/progressive/progressive_transcription_checkpoint.h"

#include <utility>

#include "core/base64.h"
#include "core/json.h"
#include "core/tagged_union_json.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"

namespace korvello {
namespace {

using Checkpoint = ProgressiveTranscriptionCheckpoint;

// For a member of the right type whose content is unacceptable; a wrong type has its own error
// kind. Key "cycleID" with "a UUID" yields: JSON member "cycleID" is not a UUID.
[[noreturn]] void invalidValue(std::string_view key, std::string_view what) {
  throw JsonError(JsonError::Kind::invalidValue,
                  "JSON member \"" + std::string(key) + "\" is not " + std::string(what));
}

Uuid requireUuid(const Json& object, std::string_view key) {
  auto uuid = Uuid::parse(requireString(object, key));
  if (!uuid) invalidValue(key, "a UUID");
  return *uuid;
}

std::string requireBase64(const Json& object, std::string_view key) {
  auto bytes = base64DecodeStrict(requireString(object, key));
  if (!bytes) invalidValue(key, "Base64 data");
  return std::move(*bytes);
}

const Json& requireArray(const Json& object, std::string_view key) {
  // The result refers into the object passed in, so that object must outlive its use.
  const Json& value = requireMember(object, key);
  if (!value.is_array()) throw JsonError(JsonError::Kind::wrongType, "JSON member \"" + std::string(key) + "\" is not an array");
  return value;
}

// Optional members: absent or null both mean absent.
const Json* optionalMember(const Json& object, std::string_view key) {
  // The returned pointer is borrowed from the object and is valid only while that object lives
  // unchanged.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::vector<FullAudioTranscriptBlock> decodeBlocks(const Json& object, std::string_view key) {
  std::vector<FullAudioTranscriptBlock> blocks;
  // Keeps the array's order, which later becomes the order of the transcript. One bad block fails
  // the whole decode.
  for (const Json& block : requireArray(object, key)) blocks.push_back(decodeFullAudioTranscriptBlock(block));
  return blocks;
}

OrderedJson blocksJson(const std::vector<FullAudioTranscriptBlock>& blocks) {
  OrderedJson array = OrderedJson::array();
  for (const auto& block : blocks) array.push_back(toJson(block));
  return array;
}

RecognitionAttemptPhase decodePhase(const Json& value, std::string_view key) {
  // A non-string is reported as a wrong type, an unknown string below as an invalid value, so a
  // caller can tell the two apart.
  if (!value.is_string()) throw JsonError(JsonError::Kind::wrongType, "JSON member \"" + std::string(key) + "\" is not a string");
  auto phase = recognitionAttemptPhaseFromRawValue(value.get<std::string>());
  if (!phase) invalidValue(key, "an attempt phase");
  return *phase;
}

OrderedJson legacyPrefixJson(const Checkpoint::LegacyPrefix& prefix) {
  // OrderedJson keeps insertion order, so the order of these assignments is the order of members
  // in the written text.
  OrderedJson json = OrderedJson::object();
  json["endFrame"] = prefix.endFrame;
  json["nextOrdinal"] = prefix.nextOrdinal;
  json["blocks"] = blocksJson(prefix.blocks);
  json["engineState"] = base64Encode(prefix.engineState);
  return json;
}

Checkpoint::LegacyPrefix decodeLegacyPrefix(const Json& json) {
  // All four members are required; a prefix lacking one is rejected rather than filled with
  // defaults.
  Checkpoint::LegacyPrefix prefix;
  prefix.endFrame = requireInt64(json, "endFrame");
  prefix.nextOrdinal = requireInt64(json, "nextOrdinal");
  prefix.blocks = decodeBlocks(json, "blocks");
  prefix.engineState = requireBase64(json, "engineState");
  return prefix;
}

OrderedJson entryJson(const Checkpoint::Entry& entry) {
  OrderedJson json = OrderedJson::object();
  json["range"] = toJson(entry.range);
  json["outcome"] = toJson(entry.outcome);
  OrderedJson phases = OrderedJson::array();
  for (auto phase : entry.attemptedPhases) phases.push_back(rawValue(phase));
  json["attemptedPhases"] = std::move(phases);
  // Absent metrics are left out instead of written as null. The decoder treats both forms as
  // absent.
  if (entry.primaryPreparation) json["primaryPreparation"] = toJson(*entry.primaryPreparation);
  if (entry.recoveryPreparation) json["recoveryPreparation"] = toJson(*entry.recoveryPreparation);
  return json;
}

Checkpoint::Entry decodeEntry(const Json& json) {
  Checkpoint::Entry entry;
  entry.range = decodeRecognitionAudioRange(requireMember(json, "range"));
  entry.outcome = decodeProgressiveTranscriptionCheckpointOutcome(requireMember(json, "outcome"));
  for (const Json& phase : requireArray(json, "attemptedPhases")) {
    entry.attemptedPhases.insert(decodePhase(phase, "attemptedPhases"));
  }
  if (const Json* metrics = optionalMember(json, "primaryPreparation")) {
    entry.primaryPreparation = decodeRecognitionAudioPreparationMetrics(*metrics);
  }
  if (const Json* metrics = optionalMember(json, "recoveryPreparation")) {
    entry.recoveryPreparation = decodeRecognitionAudioPreparationMetrics(*metrics);
  }
  return entry;
}

}  // namespace

// --- Outcome -----------------------------------------------------------------

const RecognitionFragmentResult* Checkpoint::Outcome::acceptedResult() const {
  // Null for a known-empty or unresolved outcome. The pointer looks into this outcome, so it must
  // not outlive it or survive a reassignment.
  const auto* accepted = std::get_if<Accepted>(&value_);
  return accepted ? &accepted->result : nullptr;
}

// True for just one kind of unresolved outcome; every other failure, like an accepted or
// known-empty outcome, gives false.
bool Checkpoint::Outcome::isInterrupted() const {
  const auto* unresolved = std::get_if<Unresolved>(&value_);
  return unresolved && unresolved->failure == RecognitionFragmentFailure::Case::interrupted;
}

// --- Derived values ----------------------------------------------------------

Checkpoint::Identity Checkpoint::identity() const {
  // Holds only what ties a checkpoint to a record and its recognition configuration. Cycle,
  // revision and entries stay out, so progress does not change the identity.
  return Identity{recordID, language, engineID, whisperCppModel, lomarindModel};
}

std::vector<FullAudioTranscriptBlock> Checkpoint::transcriptBlocks() const {
  std::vector<FullAudioTranscriptBlock> blocks;
  // The legacy prefix goes first, then accepted entries in stored order; nothing is sorted here.
  // Entries without an accepted result leave no marker, so a gap cannot be seen in the blocks.
  if (legacyPrefix) blocks = legacyPrefix->blocks;
  for (const auto& entry : entries) {
    if (const auto* result = entry.outcome.acceptedResult()) {
      blocks.insert(blocks.end(), result->blocks.begin(), result->blocks.end());
    }
  }
  return blocks;
}

std::vector<RecognitionFragmentResult> Checkpoint::acceptedResults() const {
  // Leaves out the legacy prefix, which has blocks and an engine state but no per-fragment
  // results. A caller that needs the complete text must use transcriptBlocks().
  std::vector<RecognitionFragmentResult> results;
  for (const auto& entry : entries) {
    if (const auto* result = entry.outcome.acceptedResult()) results.push_back(*result);
  }
  return results;
}

std::vector<RecognitionAudioRange> Checkpoint::unresolvedRanges() const {
  std::vector<RecognitionAudioRange> ranges;
  for (const auto& entry : entries) {
    // Takes in every unresolved entry, whatever its failure, including interrupted ones.
    if (entry.outcome.isUnresolved()) ranges.push_back(entry.range);
  }
  return ranges;
}

// --- JSON ----------------------------------------------------------------------

OrderedJson toJson(const Checkpoint::Outcome& outcome) {
  // The case name and the positional member "_0" are the stored format. A new alternative needs
  // its own branch here and its name in the decoder's list.
  return std::visit(
      [](const auto& value) -> OrderedJson {
        using T = std::decay_t<decltype(value)>;
        OrderedJson payload = OrderedJson::object();
        if constexpr (std::is_same_v<T, Checkpoint::Outcome::Accepted>) {
          payload["_0"] = toJson(value.result);
          return taggedUnionJson("accepted", std::move(payload));
        } else if constexpr (std::is_same_v<T, Checkpoint::Outcome::KnownEmpty>) {
          payload["_0"] = rawValue(value.reason);
          return taggedUnionJson("knownEmpty", std::move(payload));
        } else {
          payload["_0"] = rawValue(value.failure);
          return taggedUnionJson("unresolved", std::move(payload));
        }
      },
      outcome.value());
}

Checkpoint::Outcome decodeProgressiveTranscriptionCheckpointOutcome(const Json& json) {
  auto [name, payload] = taggedUnionCase(json, {"accepted", "knownEmpty", "unresolved"});
  // Handled before the string is read, because an accepted payload holds an object under "_0"
  // while the other two cases hold a raw string.
  if (name == "accepted") return Checkpoint::Outcome::accepted(decodeRecognitionFragmentResult(requireMember(payload, "_0")));
  std::string raw = requireString(payload, "_0");
  if (name == "knownEmpty") {
    auto reason = recognitionKnownEmptyReasonFromRawValue(raw);
    if (!reason) invalidValue("_0", "a known-empty reason");
    return Checkpoint::Outcome::knownEmpty(*reason);
  }
  auto failure = recognitionFragmentFailureFromRawValue(raw);
  if (!failure) invalidValue("_0", "a fragment failure");
  return Checkpoint::Outcome::unresolved(*failure);
}

OrderedJson toJson(const Checkpoint::Mutation& mutation) {
  // Payload members are numbered by position, so "_1" means the phase in both reserve and resolve,
  // while "_2" is preparation metrics in one and the outcome in the other.
  return std::visit(
      [](const auto& value) -> OrderedJson {
        using T = std::decay_t<decltype(value)>;
        OrderedJson payload = OrderedJson::object();
        if constexpr (std::is_same_v<T, Checkpoint::Mutation::BeginCycle>) {
          payload["_0"] = value.cycleID.uuidString();
          return taggedUnionJson("beginCycle", std::move(payload));
        } else if constexpr (std::is_same_v<T, Checkpoint::Mutation::Reserve>) {
          payload["_0"] = toJson(value.range);
          payload["_1"] = rawValue(value.phase);
          if (value.preparation) payload["_2"] = toJson(*value.preparation);
          return taggedUnionJson("reserve", std::move(payload));
        } else if constexpr (std::is_same_v<T, Checkpoint::Mutation::Resolve>) {
          payload["_0"] = toJson(value.range);
          payload["_1"] = rawValue(value.phase);
          payload["_2"] = toJson(value.outcome);
          return taggedUnionJson("resolve", std::move(payload));
        } else if constexpr (std::is_same_v<T, Checkpoint::Mutation::Seal>) {
          payload["_0"] = value.frameCount;
          return taggedUnionJson("seal", std::move(payload));
        } else {
          // The remaining case, ConfirmIncomplete, has no data and so passes no payload.
          return taggedUnionJson("confirmIncomplete");
        }
      },
      mutation.value);
}

Checkpoint::Mutation decodeProgressiveTranscriptionCheckpointMutation(const Json& json) {
  auto [name, payload] = taggedUnionCase(json, {"beginCycle", "reserve", "resolve", "seal", "confirmIncomplete"});
  if (name == "beginCycle") return {Checkpoint::Mutation::BeginCycle{requireUuid(payload, "_0")}};
  if (name == "reserve") {
    Checkpoint::Mutation::Reserve reserve;
    reserve.range = decodeRecognitionAudioRange(requireMember(payload, "_0"));
    reserve.phase = decodePhase(requireMember(payload, "_1"), "_1");
    // Optional, matching the encoder, which omits "_2" when a reservation has no preparation
    // metrics.
    if (const Json* metrics = optionalMember(payload, "_2")) {
      reserve.preparation = decodeRecognitionAudioPreparationMetrics(*metrics);
    }
    return {std::move(reserve)};
  }
  if (name == "resolve") {
    Checkpoint::Mutation::Resolve resolve;
    resolve.range = decodeRecognitionAudioRange(requireMember(payload, "_0"));
    resolve.phase = decodePhase(requireMember(payload, "_1"), "_1");
    resolve.outcome = decodeProgressiveTranscriptionCheckpointOutcome(requireMember(payload, "_2"));
    return {std::move(resolve)};
  }
  if (name == "seal") return {Checkpoint::Mutation::Seal{requireInt64(payload, "_0")}};
  // Reached for confirmIncomplete only as long as taggedUnionCase admits no names but the five
  // listed; a name added there needs a branch above this line.
  return {Checkpoint::Mutation::ConfirmIncomplete{}};
}

OrderedJson toJson(const Checkpoint::Change& change) {
  OrderedJson json = OrderedJson::object();
  json["recordID"] = change.recordID.uuidString();
  json["cycleID"] = change.cycleID.uuidString();
  json["baseRevision"] = change.baseRevision;
  json["revision"] = change.revision;
  json["mutation"] = toJson(change.mutation);
  return json;
}

Checkpoint::Change decodeProgressiveTranscriptionCheckpointChange(const Json& json) {
  // Reads both revisions as they stand without comparing them, so whoever applies the change has
  // to check that it follows on.
  Checkpoint::Change change;
  change.recordID = requireUuid(json, "recordID");
  change.cycleID = requireUuid(json, "cycleID");
  change.baseRevision = requireInt64(json, "baseRevision");
  change.revision = requireInt64(json, "revision");
  change.mutation = decodeProgressiveTranscriptionCheckpointMutation(requireMember(json, "mutation"));
  return change;
}

// Pending changes are not written, so they do not survive a round trip through this form.
OrderedJson toJson(const Checkpoint& checkpoint) {
  OrderedJson json = OrderedJson::object();
  json["version"] = checkpoint.version;
  json["recordID"] = checkpoint.recordID.uuidString();
  json["language"] = checkpoint.language;
  json["engineID"] = checkpoint.engineID;
  if (checkpoint.whisperCppModel) json["whisperCppModel"] = *checkpoint.whisperCppModel;
  if (checkpoint.lomarindModel) json["lomarindModel"] = *checkpoint.lomarindModel;
  json["nextOrdinal"] = checkpoint.nextOrdinal;
  // The old layout has no entries: the prefix and all accepted entries are flattened into one
  // block list, and the early return keeps version 2 members such as cycleID and revision out of
  // the text.
  if (checkpoint.version == 1) {
    json["endFrame"] = checkpoint.readThroughFrame;
    json["blocks"] = blocksJson(checkpoint.transcriptBlocks());
    // Written even without a prefix, because the version 1 decoder requires the member.
    json["engineState"] = checkpoint.legacyPrefix ? base64Encode(checkpoint.legacyPrefix->engineState) : std::string();
    return json;
  }
  json["readThroughFrame"] = checkpoint.readThroughFrame;
  if (checkpoint.legacyPrefix) json["legacyPrefix"] = legacyPrefixJson(*checkpoint.legacyPrefix);
  if (checkpoint.sourceBackupName) json["sourceBackupName"] = *checkpoint.sourceBackupName;
  OrderedJson entries = OrderedJson::array();
  for (const auto& entry : checkpoint.entries) entries.push_back(entryJson(entry));
  json["entries"] = std::move(entries);
  // Unlike the optional members, this one is written as null when unset. The version 2 decoder
  // requires a UUID here, so a checkpoint must have a cycle to be read back.
  json["cycleID"] = checkpoint.cycleID ? OrderedJson(checkpoint.cycleID->uuidString()) : OrderedJson(nullptr);
  json["revision"] = checkpoint.revision;
  if (checkpoint.terminalIncomplete) {
    OrderedJson mark = OrderedJson::object();
    mark["cycleID"] = checkpoint.terminalIncomplete->cycleID.uuidString();
    mark["revision"] = checkpoint.terminalIncomplete->revision;
    json["terminalIncomplete"] = std::move(mark);
  }
  if (checkpoint.sealedFrameCount) json["sealedFrameCount"] = *checkpoint.sealedFrameCount;
  json["preparationPolicyVersion"] = checkpoint.preparationPolicyVersion;
  return json;
}

Checkpoint decodeProgressiveTranscriptionCheckpoint(const Json& json) {
  Checkpoint checkpoint;
  // Read first because it decides which of the remaining members are required. The members read up
  // to the branch are common to both layouts.
  checkpoint.version = requireInt64(json, "version");
  checkpoint.recordID = requireUuid(json, "recordID");
  checkpoint.language = requireString(json, "language");
  checkpoint.engineID = requireString(json, "engineID");
  checkpoint.nextOrdinal = requireInt64(json, "nextOrdinal");
  checkpoint.whisperCppModel = optionalString(json, "whisperCppModel");
  checkpoint.lomarindModel = optionalString(json, "lomarindModel");

  if (checkpoint.version == 2) {
    checkpoint.readThroughFrame = requireInt64(json, "readThroughFrame");
    for (const Json& entry : requireArray(json, "entries")) checkpoint.entries.push_back(decodeEntry(entry));
    checkpoint.cycleID = requireUuid(json, "cycleID");
    checkpoint.revision = requireInt64(json, "revision");
    checkpoint.preparationPolicyVersion = requireInt64(json, "preparationPolicyVersion");
    if (const Json* prefix = optionalMember(json, "legacyPrefix")) checkpoint.legacyPrefix = decodeLegacyPrefix(*prefix);
    checkpoint.sourceBackupName = optionalString(json, "sourceBackupName");
    if (const Json* mark = optionalMember(json, "terminalIncomplete")) {
      checkpoint.terminalIncomplete = Checkpoint::TerminalIncomplete{requireUuid(*mark, "cycleID"), requireInt64(*mark, "revision")};
    }
    checkpoint.sealedFrameCount = optionalInt64(json, "sealedFrameCount");
  } else if (checkpoint.version == 1) {
    // A version 1 file with endFrame 48000 and nextOrdinal 3 becomes a prefix with those two
    // values, readThroughFrame 48000 and no entries. The version stays 1, so encoding it again
    // takes the old layout.
    Checkpoint::LegacyPrefix prefix;
    prefix.endFrame = requireInt64(json, "endFrame");
    prefix.nextOrdinal = checkpoint.nextOrdinal;
    prefix.blocks = decodeBlocks(json, "blocks");
    prefix.engineState = requireBase64(json, "engineState");
    checkpoint.readThroughFrame = prefix.endFrame;
    checkpoint.legacyPrefix = std::move(prefix);
  } else {
    // Any other version, such as 0 or 3, is refused outright rather than read as the nearest known
    // layout.
    throw FullAudioProgressiveRecognitionError::invalidState();
  }
  // Comes last because the checks need the assembled checkpoint; the decoders above look at
  // members one at a time.
  checkpoint.validate(std::nullopt);
  return checkpoint;
}

std::string encodeProgressiveJson(const OrderedJson& json) {
  std::string text;
  try {
    // By default nlohmann's dump throws for a string that is not valid UTF-8. Translating that
    // here spares callers from handling the library's exception types.
    text = dumpCompact(json);
  } catch (const nlohmann::json::exception& error) {
    throw JsonEncodingError(error.what());
  }
  // Outside strings compact JSON holds no solidus, so escaping every one
  // changes only string contents, and only in their spelling.
  std::string escaped;
  // Leaves room for one solidus in 16 bytes: 1600 bytes of text reserve 1700. More of them only
  // cause a reallocation.
  escaped.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    // The text a/b is written as a\/b, which a JSON parser reads back as a/b. Base64 uses the
    // solidus as a digit, so engine states are often affected.
    if (c == '/') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

}  // namespace korvello
