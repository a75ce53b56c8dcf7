// The token-list operations that put overlapping chunk results together:
// the vocabulary's word-boundary set and case-folded canonical map, merging
// along aligned pairs and monotonic frames. Pure functions; any thread. The
// merge of two lists and the duplicate-word removal are `ChunkProcessor`
// members, as they read its overlap.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "libs/sondrel/asr/chunking/chunk_processor.h"
#include "libs/sondrel/streaming/sequence_match.h"

namespace sondrel {

// A token of an overlap region: its position in the full list and its span in seconds.
struct IndexedToken {
  std::int64_t index = 0;
  ChunkToken token;
  double start = 0;
  double end = 0;
};

// Ids whose text opens a word ("▁" or a blank) or is only punctuation and
// symbols; none for an empty vocabulary.
std::optional<WordBoundarySet> wordBoundaryTokenIds(const TokenVocabulary& vocabulary);

// Ids whose texts differ only in case, each to its group's lower-case id
// (else the group's smallest); none when no group has two ids.
std::optional<CanonicalTokenMap> lowercasedTokenIndex(const TokenVocabulary& vocabulary);

std::vector<ChunkToken> mergeAlignedTokens(const std::vector<SequenceMatch>& alignment,
                                           const std::vector<IndexedToken>& leftOverlap,
                                           const std::vector<IndexedToken>& rightOverlap,
                                           const std::vector<ChunkToken>& left, const std::vector<ChunkToken>& right,
                                           const std::optional<WordBoundarySet>& boundaries);

// Frames made the running maximum.
std::vector<ChunkToken> enforceMonotonicTimestamps(const std::vector<ChunkToken>& tokens);

}  // namespace sondrel
