// User pronunciations of Mandarin words: each word maps to pinyin syllables
// with a tone digit or to raw v1.1-zh symbol strings ("@" tokens), read from
// a small text format and validated completely when built.
//
//   auto lexicon = MandarinCustomLexicon::parse("# names\n长 @ㄔㄤ2\n你好 ni3 hao3\n");
//   lexicon.maxKeyCharCount();   // 2
//
// Format: UTF-8 lines split at LF (a CR ending a line is trimmed with the
// blanks and tabs); "#" lines and empty lines are skipped but counted; the
// fields of a line are runs of non-white space: the word, then its tokens.
//
// Thread rule: an immutable value; any thread. Every failure is
// `KokoroAneError::inputProcessingFailed` with a "MandarinCustomLexicon: " text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "libs/sondrel/tts/mandarin/mandarin_pinyin.h"

namespace sondrel {

class MandarinCustomLexicon {
public:
  struct Token {
    enum class Kind { syllable, bopomofo };
    Kind kind = Kind::syllable;
    MandarinPinyinNormalizer::Syllable syllable;  // for `syllable` (erhua false)
    std::string bopomofo;                         // for `bopomofo`: copied to the output as is

    static Token ofSyllable(MandarinPinyinNormalizer::Syllable value) { return {Kind::syllable, std::move(value), {}}; }
    static Token ofBopomofo(std::string value) { return {Kind::bopomofo, {}, std::move(value)}; }
    bool operator==(const Token&) const = default;
  };

  // Word (NFC) to its tokens in spoken order.
  using Entries = std::map<std::string, std::vector<Token>, std::less<>>;

  MandarinCustomLexicon() = default;
  // Ready tokens; never fails.
  explicit MandarinCustomLexicon(Entries entries);
  // Checks and converts every token text, words in key order.
  static MandarinCustomLexicon fromTokenTexts(const std::map<std::string, std::vector<std::string>>& words);
  static MandarinCustomLexicon parse(std::string_view text);
  // File-system errors pass through; invalid UTF-8 names the path.
  static MandarinCustomLexicon load(const std::filesystem::path& from);

  static const MandarinCustomLexicon& empty();

  // The other's tokens win for a word in both.
  MandarinCustomLexicon merged(const MandarinCustomLexicon& other) const;

  const Entries& entries() const { return entries_; }
  const std::vector<Token>* find(std::string_view word) const;
  std::int64_t maxKeyCharCount() const { return maxKeyCharCount_; }
  std::size_t count() const { return entries_.size(); }
  bool isEmpty() const { return entries_.empty(); }

  bool operator==(const MandarinCustomLexicon&) const = default;

private:
  Entries entries_;
  std::int64_t maxKeyCharCount_ = 0;
};

}  // namespace sondrel
