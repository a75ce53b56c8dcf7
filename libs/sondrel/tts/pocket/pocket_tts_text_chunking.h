// How the Pocket synthesizer cuts a text into chunks that stay within a
// token limit (at sentence ends, then clause marks, then between words),
// joins short neighbours again, and prepares each chunk for generation:
// capital, final period and padding of short texts, token embeddings, the
// frame budget and the three small flow-LM input tensors.
//
//   auto chunks = PocketTtsSynthesizer::chunkText(text, bundle.tokenizer, 50, PocketTtsLanguage::english);
//   auto [prepared, extraFrames] = PocketTtsSynthesizer::prepareChunkText(chunks[0].text, false, language);
//
// Characters are grapheme clusters classed by their first scalar; "blanks"
// are space separators and the tab. Thread rule: pure functions; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/sondrel/tts/frontend/sentencepiece_tokenizer.h"
#include "libs/sondrel/tts/pocket/pocket_tts_constants.h"
#include "platform/mlmodel/ml_multi_array.h"

namespace sondrel::PocketTtsSynthesizer {

struct TextChunk {
  std::string text;
  // The chunk continues a sentence that an earlier chunk began.
  bool isMidSentence = false;
  friend bool operator==(const TextChunk&, const TextChunk&) = default;
};

struct PreparedChunkText {
  std::string text;
  std::int64_t extraFrames = 0;  // frames spoken after end of speech, before the caller's extra two
};

const std::set<std::string, std::less<>>& englishAbbreviations();
const std::set<std::string, std::less<>>& frenchAbbreviations();

// Never empty: a blank text gives one chunk with empty text.
std::vector<TextChunk> chunkText(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                 std::int64_t maxTokens, PocketTtsLanguage language);
std::vector<std::string> splitSentences(std::string_view text, PocketTtsLanguage language);
std::vector<std::string> splitClauses(std::string_view text);
std::vector<std::string> splitLongSentence(std::string_view sentence, const SentencePieceTokenizer& tokenizer,
                                           std::int64_t maxTokens);
std::vector<std::string> splitByWords(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                      std::int64_t maxTokens);

PreparedChunkText prepareChunkText(std::string_view text, bool isMidSentence, PocketTtsLanguage language);

// One row of 1024 per id; ids outside the table are clamped with a warning.
// Throws PocketTTSError (processingFailed) for a table without rows.
std::vector<std::vector<float>> embedTokens(std::span<const std::int64_t> ids, std::span<const float> table);

// Two seconds plus one second per word, in 80 ms frames.
std::int64_t frameBudget(std::string_view text);

// [1, 1, 32] with the first 32 values; throws for fewer than 32.
std::shared_ptr<korvello::MLMultiArray> makeBosSequence(std::span<const float> bosEmbedding);
// [1, 1, 32] of quiet NaN (0x7FC00000).
std::shared_ptr<korvello::MLMultiArray> makeNaNSequence();
// [32] with the first 32 values; throws for fewer than 32.
std::shared_ptr<korvello::MLMultiArray> makeBosEmbTensor(std::span<const float> bosEmbedding);

}  // namespace sondrel::PocketTtsSynthesizer
