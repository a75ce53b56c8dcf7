// The classify-verbalize driver: classifies a text into marked-up tokens,
// verbalizes each token with the first candidate serialization the
// verbalizer accepts, joins, post-processes and restores the input's
// spacing around punctuation. Stateless and re-entrant.
#pragma once

#include "libs/oskeline/facility/grammar.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace oskeline::fst::driver {

struct Field;
using FieldList = std::vector<Field>;

struct Val {
  struct Str {
    std::string text;
    bool operator==(const Str&) const = default;
  };
  struct Nested {
    FieldList fields;
    bool operator==(const Nested&) const;
  };
  struct Flag {
    bool operator==(const Flag&) const = default;
  };
  std::variant<Str, Nested, Flag> value;
  bool operator==(const Val&) const = default;
};

struct Field {
  std::string name;
  Val val;
  bool operator==(const Field&) const = default;
};

// Nesting deeper than this ends parsing and serialization like malformed
// mark-up does.
inline constexpr int kMaxNesting = 64;
// Candidates tried per token: every order of a seven-field level.
inline constexpr std::size_t kMaxCandidates = 5040;

FieldList parse_fields(std::u32string_view text, std::size_t& cursor);
std::vector<std::string> serialize(const FieldList& fields);
std::vector<FieldList> permutations(const FieldList& fields);

using ApplyFunction = std::function<std::optional<std::string>(const Grammar&, std::string_view)>;

// Test hook: what one run did.
struct RunStats {
  std::size_t droppedTokens = 0;
};

// `apply` is the engine's apply_grammar unless a test passes its own.
std::string run(const Grammar& classify, const Grammar& verbalize, const Grammar* post, std::string_view input,
                std::string_view joiner, const ApplyFunction& apply = {}, RunStats* stats = nullptr);

}  // namespace oskeline::fst::driver
