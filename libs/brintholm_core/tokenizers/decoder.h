// Decoders: turn the tokens of a list of ids back into pieces of readable
// text, built from the "decoder" object of "tokenizer.json" by its "type".
// The byte-level decoder undoes the byte-to-character mapping and lets added
// tokens through unchanged; a token with a character outside the byte table
// gives its own UTF-8 bytes, and an ill-formed byte sequence decodes as
// U+FFFD, as the reference library decodes them.
//
//   auto decoder = DecoderFactory::fromConfig(data.child("decoder"), addedTokens);
//   auto pieces = (*decoder)(tokens);   // joined by the caller
//
// Decoding never fails. An unknown type and a malformed member are refused
// at construction with BrintholmCoreError::invalidConfiguration carrying the
// message. Members are immutable; any thread may call one at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "libs/brintholm_core/config.h"
#include "libs/brintholm_core/tokenizers/normalizer.h"
#include "libs/brintholm_core/tokenizers/pre_tokenizer.h"
#include "libs/brintholm_core/tokenizers/string_splitting.h"

namespace brintholm {

class Decoder {
public:
  virtual ~Decoder() = default;
  virtual std::vector<std::string> decode(const std::vector<std::string>& tokens) const = 0;
  std::vector<std::string> operator()(const std::vector<std::string>& tokens) const { return decode(tokens); }
};

class WordPieceDecoder : public Decoder {
public:
  explicit WordPieceDecoder(const Config& config);
  std::vector<std::string> decode(const std::vector<std::string>& tokens) const override;

private:
  std::string cleaned(const std::string& s) const;

  std::string prefix_;
  bool cleanup_;
};

class DecoderSequence : public Decoder {
public:
  explicit DecoderSequence(const Config& config);
  std::vector<std::string> decode(const std::vector<std::string>& tokens) const override;

private:
  std::vector<std::unique_ptr<Decoder>> decoders_;
};

class ByteLevelDecoder : public Decoder {
public:
  explicit ByteLevelDecoder(const Config&) {}
  explicit ByteLevelDecoder(std::unordered_set<std::string> addedTokens) : addedTokens_(std::move(addedTokens)) {}
  std::vector<std::string> decode(const std::vector<std::string>& tokens) const override;

private:
  std::unordered_set<std::string> addedTokens_;
};

class ReplaceDecoder : public Decoder {
public:
  explicit ReplaceDecoder(const Config& config) : pattern_(StringReplacePattern::from(config)) {}
  std::vector<std::string> decode(const std::vector<std::string>& tokens) const override;

private:
  std::optional<StringReplacePattern> pattern_;
};

// Runs of byte tokens ("<0x41>") decoded as UTF-8; a run that is not UTF-8
// gives one U+FFFD per byte.
class ByteFallbackDecoder : public Decoder {
public:
  std::vector<std::string> decode(const std::vector<std::string>& tokens) const override;
};

class FuseDecoder : public Decoder {
public:
  std::vector<std::string> decode(const std::vector<std::string>& tokens) const override;
};

class StripDecoder : public Decoder {
public:
  explicit StripDecoder(const Config& config);
  std::vector<std::string> decode(const std::vector<std::string>& tokens) const override;

private:
  std::string content_;  // its first code point is what is removed
  std::int64_t start_;
  std::int64_t stop_;
};

// Every replacement becomes a space, except in the first token, which loses
// its replacements unless the prepend scheme (read as the Metaspace
// pre-tokenizer reads it) is `never`.
class MetaspaceDecoder : public Decoder {
public:
  explicit MetaspaceDecoder(const Config& config);
  std::vector<std::string> decode(const std::vector<std::string>& tokens) const override;

private:
  bool addPrefixSpace_;  // read and kept; the prepend scheme decides
  std::string replacement_;
  MetaspacePreTokenizer::PrependScheme prependScheme_;
};

struct DecoderFactory {
  // Nothing without an object or a string "type"; refuses an unknown type
  // ("Unsupported Decoder type: <type>"). A byte-level decoder passes the
  // added tokens through.
  static std::unique_ptr<Decoder> fromConfig(const Config& config,
                                             const std::optional<std::unordered_set<std::string>>& addedTokens = {});
};

}  // namespace brintholm
