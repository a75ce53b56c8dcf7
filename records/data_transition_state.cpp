/*
 * Converts the transition state to compact JSON and back: decoding insists on the schema version,
 * while the other four fields may be missing and then stay unset.
 */
#include "records/data_transition_state.h"

#include "core/json.h"

namespace korvello {

DataTransitionState DataTransitionState::decode(std::string_view bytes) {
  Json j = parseJson(bytes);
  DataTransitionState state;
  state.schemaVersion = requireInt64(j, "schemaVersion");
  state.appliedFormat = optionalInt64(j, "appliedFormat");
  state.pendingBackup = optionalString(j, "pendingBackup");
  state.targetFormat = optionalInt64(j, "targetFormat");
  state.lastCompleteBackup = optionalString(j, "lastCompleteBackup");
  return state;
}

std::string DataTransitionState::encode(const DataTransitionState& state) {
  Json j = {{"schemaVersion", state.schemaVersion}};
  // An unset field gets no key, not a null, so a state with only its version becomes
  // {"schemaVersion":1}.
  if (state.appliedFormat) j["appliedFormat"] = *state.appliedFormat;
  if (state.pendingBackup) j["pendingBackup"] = *state.pendingBackup;
  if (state.targetFormat) j["targetFormat"] = *state.targetFormat;
  if (state.lastCompleteBackup) j["lastCompleteBackup"] = *state.lastCompleteBackup;
  return dumpCompact(j);
}

}  // namespace korvello
