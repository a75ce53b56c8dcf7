// Supertonic-3 reads characters: the chunker cuts user text along paragraph,
// sentence, comma and word boundaries, and the processor normalizes a chunk,
// tags its language and maps each scalar to a character id. Chunk lengths
// count grapheme clusters, encoder lengths count scalars. Pure; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sondrel {

// Pieces of at most `maxLength` characters (a limit below 1 counts as 1); a
// single word longer than the limit stays whole.
std::vector<std::string> chunkText(std::string_view text, int maxLength);

// Helpers of the chunker.
std::vector<std::string> splitParagraphs(std::string_view text);
std::vector<std::string> splitSentences(std::string_view text);
void packSentences(std::string_view text, int maxLength, std::vector<std::string>& chunks);
void packClauses(std::string_view text, int maxLength, std::vector<std::string>& chunks);
void packWords(std::string_view text, int maxLength, std::vector<std::string>& chunks);

// The normalized text wrapped in "<language>" … "</language>"; never empty.
std::string preprocess(std::string_view text, std::string_view language);
std::string removeEmojis(std::string_view text);
// Per length one row of `length` floats: 1 below the length, 0 after.
std::vector<std::vector<float>> makeTextMask(const std::vector<int>& lengths, int length);

struct Supertonic3Encoding {
  std::vector<std::vector<std::int64_t>> ids;  // per text, 128 ids
  std::vector<std::vector<float>> mask;        // per text, its one row of 128
};

class Supertonic3UnicodeProcessor {
public:
  // The element at position v is the id of scalar v. Shared: a real table
  // has about a million entries and the synthesizer is copied per call.
  explicit Supertonic3UnicodeProcessor(std::shared_ptr<const std::vector<std::int64_t>> indexer);

  // Reads "unicode_indexer.json": a JSON array of 64-bit integers. Throws
  // Supertonic3Error::unicodeIndexerLoadFailed.
  static std::shared_ptr<const std::vector<std::int64_t>> loadIndexer(const std::string& path);
  static std::shared_ptr<const std::vector<std::int64_t>> parseIndexer(std::string_view json);

  // Parallel lists; a language outside the engine's codes throws
  // Supertonic3Error::unsupportedLanguage before its text is touched.
  // Texts past 128 scalars are cut.
  Supertonic3Encoding encode(const std::vector<std::string>& texts, const std::vector<std::string>& languages) const;

  const std::vector<std::int64_t>& indexer() const { return *indexer_; }
  const std::shared_ptr<const std::vector<std::int64_t>>& sharedIndexer() const { return indexer_; }

private:
  std::shared_ptr<const std::vector<std::int64_t>> indexer_;
};

}  // namespace sondrel
