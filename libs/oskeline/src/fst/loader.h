// Loading a grammar member: gzip decoding, then the binary transducer reader.
// A damaged member is a value, never the end of the process.
#pragma once

#include "libs/oskeline/facility/grammar.h"
#include "libs/oskeline/src/fst/embedded_members.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace oskeline::fst {

inline constexpr std::string_view kInvalidGzip = "bundled grammar is valid gzip";
inline constexpr std::string_view kInvalidTransducer = "bundled grammar is valid OpenFST binary";

struct LoadFailure {
  // Exactly one of kInvalidGzip and kInvalidTransducer.
  std::string message;
  bool operator==(const LoadFailure&) const = default;
};

using LoadedGrammar = std::expected<std::shared_ptr<const Grammar>, LoadFailure>;

[[nodiscard]] LoadedGrammar load_grammar(const unsigned char* data, std::size_t size);

// How many times a member has been decoded in this process.
std::uint64_t loadCount();

}  // namespace oskeline::fst
