// A Whisper-shaped tokenizer folder for tests, written on top of the
// byte-level BPE fixture (testdata/tokenizers/byte_bpe): its 256 byte tokens
// and merges, plus merges for ".." 276, "..." 277 and the bytes EF BF BD of a
// real U+FFFD (279, after "\u00EF\u00BF" 278); the special tokens at the
// fixed Whisper ids; the language tokens "<|en|>" 50259, "<|zh|>" 50260,
// "<|de|>" 50261, "<|es|>" 50262 and "<|ja|>" 50266, and "<|fr|>" at the text
// id 300, which is no language token; and the 1,501 timestamp tokens from
// "<|0.00|>" 50364 to "<|30.00|>" 51864 (a vocabulary of 51,865 ids).
//
//   auto folder = writeWhisperTokenizerFolder(dir, {.unknownToken = false, .noSpeechToken = true});
//   auto tokenizer = loadTokenizerFolder(folder);
//
// `SuiteWhisperTokenizer` is a suite's shared one: the folder in a private
// directory that it removes, and the Whisper tokenizer over it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace brintholm {
class Tokenizer;
}

namespace korvello {
class PrivateScratchDirectory;
}

namespace lomarind {
class WhisperTokenizer;
}

namespace lomarind::testing {

struct WhisperTokenizerFolderOptions {
  // "<|endoftext|>" as the unknown token; without it the model has none.
  bool unknownToken = true;
  bool noSpeechToken = true;
};

// Writes "tokenizer.json" and "tokenizer_config.json" into `folder` (made if
// missing) and returns it.
std::filesystem::path writeWhisperTokenizerFolder(const std::filesystem::path& folder,
                                                  const WhisperTokenizerFolderOptions& options = {});

// The tokenizer the folder's two files assemble (strict).
std::shared_ptr<const brintholm::Tokenizer> loadTokenizerFolder(const std::filesystem::path& folder);

// The folder's tokenizer as the library's decoders take it.
std::shared_ptr<const WhisperTokenizer> loadWhisperTokenizer(const std::filesystem::path& folder);

// The folder of default options written into "<scratch>/tokenizer" of a
// private directory named after `prefix`, and its Whisper tokenizer.
class SuiteWhisperTokenizer {
public:
  explicit SuiteWhisperTokenizer(const std::string& prefix);
  ~SuiteWhisperTokenizer();
  SuiteWhisperTokenizer(const SuiteWhisperTokenizer&) = delete;
  SuiteWhisperTokenizer& operator=(const SuiteWhisperTokenizer&) = delete;

  const std::shared_ptr<const WhisperTokenizer>& tokenizer() const { return tokenizer_; }

private:
  std::unique_ptr<korvello::PrivateScratchDirectory> scratch_;
  std::shared_ptr<const WhisperTokenizer> tokenizer_;
};

}  // namespace lomarind::testing
