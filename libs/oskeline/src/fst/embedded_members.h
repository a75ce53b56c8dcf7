// The grammar members compiled into the library (generated at build time by
// the grammar builder) and the builder's manifest of what each one holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace oskeline::fst {

// One gzip member in read-only data: its stored file name, address, length.
struct EmbeddedMember {
  const char* name;
  const unsigned char* data;
  std::size_t size;
};

namespace embedded {

struct ManifestEntry {
  const char* name;
  std::int64_t states;
  std::int64_t transitions;
  std::int64_t start;
  std::int64_t finalStates;
};

inline constexpr std::size_t kMemberCount = 16;
extern const EmbeddedMember kMembers[kMemberCount];
extern const ManifestEntry kManifest[kMemberCount];

// The member of that name; every name of the grammar table is present.
const EmbeddedMember& member(std::string_view name);

}  // namespace embedded
}  // namespace oskeline::fst
