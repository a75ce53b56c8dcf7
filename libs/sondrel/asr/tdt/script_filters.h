// The two corrections the TDT decoder applies to a joint decision when the
// caller names the language (the writing-system tests are in language.h):
// - the script filter replaces a token whose text (word marks removed) leaves
//   the language's script by the best top-K candidate inside it;
// - the French filter replaces one of 44 listed token ids by the best Latin
//   top-K candidate that is not listed.
// Both only read the short top-K lists and never fail: missing inputs or no
// qualifying candidate leave the decision as it was. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "libs/sondrel/runtime/language.h"
#include "libs/sondrel/runtime/token_vocabulary.h"

namespace sondrel {

// The 44 ids the French filter replaces; built once.
const std::set<std::int64_t>& frenchExcludedTokenIds();

// The confidence a replaced token takes: 0 for a non-finite value, else the
// value limited to [0, 1].
float clampedFilterConfidence(float value);

// Null pointers stand for absent lists or vocabulary.
void applyScriptFilter(std::int64_t& token, float& confidence, const std::vector<std::int64_t>* topKIds,
                       const std::vector<float>* topKLogits, std::optional<Language> language,
                       const TokenVocabulary* vocabulary, std::int64_t blankId);

void applyFrenchTokenFilter(std::int64_t& token, float& confidence, const std::vector<std::int64_t>& topKIds,
                            const std::vector<float>& topKLogits, const TokenVocabulary& vocabulary,
                            std::int64_t blankId);

}  // namespace sondrel
