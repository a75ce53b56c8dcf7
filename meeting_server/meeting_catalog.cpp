#include "meeting_server/meeting_catalog.h"

namespace korvello::mcp {

std::string_view materialKindName(MaterialKind kind) {
  switch (kind) {
    case MaterialKind::transcript: return "transcript";
    case MaterialKind::notes: return "notes";
    case MaterialKind::summary: return "summary";
  }
  return "";
}

std::optional<MaterialKind> materialKindNamed(std::string_view name) {
  for (MaterialKind kind : kAllMaterialKinds) {
    if (materialKindName(kind) == name) return kind;
  }
  return std::nullopt;
}

std::string_view materialStateName(MaterialState state) {
  switch (state) {
    case MaterialState::available: return "available";
    case MaterialState::empty: return "empty";
    case MaterialState::missing: return "missing";
    case MaterialState::unreadable: return "unreadable";
  }
  return "";
}

std::optional<MaterialState> materialStateNamed(std::string_view name) {
  for (MaterialState state : {MaterialState::available, MaterialState::empty, MaterialState::missing,
                              MaterialState::unreadable}) {
    if (materialStateName(state) == name) return state;
  }
  return std::nullopt;
}

const MeetingSection* MeetingRecord::section(MaterialKind kind) const {
  for (const auto& s : sections) {
    if (s.kind == kind) return &s;
  }
  return nullptr;
}

const MeetingRecord* MeetingCatalog::record(const Uuid& id) const {
  auto it = index.find(id);
  return it == index.end() ? nullptr : &records[it->second];
}

}  // namespace korvello::mcp
