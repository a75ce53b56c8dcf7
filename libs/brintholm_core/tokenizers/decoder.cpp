/*
 * Turns lists of tokens into lists of text pieces. The factory picks a decoder class by the
 * config's type, and a malformed member throws while the decoder is being built. A sequence builds
 * its members through the same factory and feeds the output of one into the next, so a later step
 * sees pieces already converted or fused. Some decoders treat each token alone, while the
 * byte-level and byte-fallback ones collect bytes over neighbouring tokens, because one character
 * may be split between them.
 */
#include "libs/brintholm_core/tokenizers/decoder.h"

#include "core/text/text.h"
#include "core/text/unicode_forms.h"
#include "libs/brintholm_core/brintholm_core_error.h"
#include "libs/brintholm_core/tokenizers/bpe_tokenizer.h"
#include "libs/brintholm_core/tokenizers/pre_tokenizer.h"
#include "libs/brintholm_core/tokenizers/unicode_scalars.h"

namespace brintholm {

namespace text = korvello::text;

namespace {

// Whitespace followed by punctuation or a contraction ending; replacing the match by group 1 drops
// that whitespace and keeps the rest. The static is built once, on first use, even when several
// threads call.
const SearchPattern& wordPieceCleanupPattern() {
  static const SearchPattern pattern(R"(\s(\.|\?|\!|\,|'\s|n't|'m|'s|'ve|'re))", SearchPattern::Origin::fixed);
  return pattern;
}

// A token's bytes: each character's byte from the table, or, when one of
// its characters is outside the table, the token's own UTF-8 bytes.
void appendBytesOf(const std::string& token, std::string& bytes) {
  // Marks where this token begins, since `bytes` may already hold earlier tokens of the run, which
  // an undo must not touch.
  const std::size_t start = bytes.size();
  bool mapped = true;
  scalars::forEach(token, [&](char32_t c, std::size_t, std::size_t) {
    if (!mapped) return;
    if (const auto byte = byteOfCharacter(c)) {
      bytes += static_cast<char>(*byte);
    } else {
      mapped = false;
    }
  });
  if (!mapped) {
    bytes.resize(start);
    bytes += token;
  }
}

std::optional<int> hexDigit(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
  if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
  return std::nullopt;
}

// "<0xHH>": six bytes, the middle two a hexadecimal number (a plus sign
// allowed) from 0 to 255.
std::optional<std::uint8_t> byteTokenValue(const std::string& token) {
  if (token.size() != 6 || !token.starts_with("<0x") || token[5] != '>') return std::nullopt;
  const auto digit = [](char c) { return hexDigit(static_cast<unsigned char>(c)); };
  // A sign leaves room for one digit: "<0x+F>" gives 15, while a minus is no digit and makes the
  // token ordinary text.
  if (token[3] == '+') {
    const auto low = digit(token[4]);
    if (!low) return std::nullopt;
    return static_cast<std::uint8_t>(*low);
  }
  const auto high = digit(token[3]);
  const auto low = digit(token[4]);
  if (!high || !low) return std::nullopt;
  // "<0x41>" gives 4 * 16 + 1 = 65, the byte of "A"; two digits cannot exceed 255.
  return static_cast<std::uint8_t>(*high * 16 + *low);
}

}  // namespace

WordPieceDecoder::WordPieceDecoder(const Config& config) {
  const auto prefix = config.child("prefix").asString();
  if (!prefix) throw BrintholmCoreError::invalidConfiguration("Missing `prefix` configuration for WordPieceDecoder.");
  prefix_ = *prefix;
  cleanup_ = config.child("cleanup").asBool().value_or(false);
}

// The pattern runs before the fixed phrase: "a do not b ," becomes "a do not b," and then "a don't
// b,". Pieces are cleaned one at a time, so " do" and " not" from separate tokens stay as they
// are.
std::string WordPieceDecoder::cleaned(const std::string& s) const {
  const std::string replaced = wordPieceCleanupPattern().replacingMatches(s, "$1");
  return replacingExactly(replaced, " do not", " don't");
}

std::vector<std::string> WordPieceDecoder::decode(const std::vector<std::string>& tokens) const {
  std::vector<std::string> out;
  out.reserve(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::string piece = tokens[i];
    // The first token keeps even a prefix. An empty prefix matches every token, so no spaces are
    // added. Cleaning comes after this step, so it can take the new space off " ." again.
    if (i > 0) piece = piece.starts_with(prefix_) ? piece.substr(prefix_.size()) : " " + piece;
    out.push_back(cleanup_ ? cleaned(piece) : std::move(piece));
  }
  return out;
}

DecoderSequence::DecoderSequence(const Config& config) {
  const auto elements = config.child("decoders").asArray();
  if (!elements) throw BrintholmCoreError::invalidConfiguration("No decoders in Sequence");
  for (const Config& element : *elements) {
    // An element without a string type gives null and is skipped. No added tokens are handed on,
    // so a byte-level member treats each token as part of a run.
    if (auto decoder = DecoderFactory::fromConfig(element)) decoders_.push_back(std::move(decoder));
  }
}

std::vector<std::string> DecoderSequence::decode(const std::vector<std::string>& tokens) const {
  std::vector<std::string> out = tokens;
  for (const auto& decoder : decoders_) out = (*decoder)(out);
  return out;
}

std::vector<std::string> ByteLevelDecoder::decode(const std::vector<std::string>& tokens) const {
  std::vector<std::string> out;
  std::string bytes;
  // Not the same as `bytes` holding something: a run of empty tokens still gives one empty piece,
  // whereas two added tokens in a row give nothing between them.
  bool pending = false;
  for (const std::string& token : tokens) {
    if (addedTokens_.contains(token)) {
      // Closes the run before the added token goes out, which keeps the order; bytes on its two
      // sides are not joined into one character.
      if (pending) out.push_back(text::replacingInvalidUtf8(bytes));
      bytes.clear();
      pending = false;
      out.push_back(token);
    } else {
      appendBytesOf(token, bytes);
      pending = true;
    }
  }
  if (pending) out.push_back(text::replacingInvalidUtf8(bytes));
  return out;
}

std::vector<std::string> ReplaceDecoder::decode(const std::vector<std::string>& tokens) const {
  if (!pattern_) return tokens;
  std::vector<std::string> out;
  out.reserve(tokens.size());
  for (const std::string& token : tokens) out.push_back(pattern_->replace(token));
  return out;
}

std::vector<std::string> ByteFallbackDecoder::decode(const std::vector<std::string>& tokens) const {
  std::vector<std::string> out;
  std::string bytes;
  // A run that is not UTF-8 as a whole gives one U+FFFD per byte, as the
  // reference decodes it.
  auto flush = [&] {
    // Runs before each ordinary token, so an empty run must add no piece.
    if (bytes.empty()) return;
    if (text::isValidUtf8(bytes)) {
      out.push_back(bytes);
    } else {
      for (std::size_t i = 0; i < bytes.size(); ++i) out.emplace_back("\uFFFD");
    }
    bytes.clear();
  };
  for (const std::string& token : tokens) {
    if (auto byte = byteTokenValue(token)) {
      bytes += static_cast<char>(*byte);
      continue;
    }
    flush();
    out.push_back(token);
  }
  flush();
  return out;
}

std::vector<std::string> FuseDecoder::decode(const std::vector<std::string>& tokens) const {
  std::string joined;
  for (const std::string& token : tokens) joined += token;
  // No tokens still give one piece, an empty one.
  return {joined};
}

StripDecoder::StripDecoder(const Config& config) {
  const auto content = config.child("content").asString();
  if (!content) throw BrintholmCoreError::invalidConfiguration("Incorrect StripDecoder configuration: can't parse `content`.");
  const Config start = config.child("start");
  // Testing the kind refuses 1.5, and the reads of both numbers below rely on it. The first faulty
  // member in the order content, start, stop decides the message.
  if (start.kind() != Config::Kind::integer) {
    throw BrintholmCoreError::invalidConfiguration("Incorrect StripDecoder configuration: can't parse `start`.");
  }
  const Config stop = config.child("stop");
  if (stop.kind() != Config::Kind::integer) {
    throw BrintholmCoreError::invalidConfiguration("Incorrect StripDecoder configuration: can't parse `stop`.");
  }
  content_ = *content;
  start_ = *start.asInteger();
  stop_ = *stop.asInteger();
}

std::vector<std::string> StripDecoder::decode(const std::vector<std::string>& tokens) const {
  // Code points equal to the content's first one (a space in every file
  // seen), as many as `start` from the front and `stop` from the back.
  std::string content;
  if (!content_.empty()) content = content_.substr(0, scalars::lengthAt(content_, 0));
  std::vector<std::string> out;
  out.reserve(tokens.size());
  for (const std::string& token : tokens) {
    std::size_t first = 0;
    std::size_t last = token.size();
    // An empty content would match everywhere and run through the counts without removing
    // anything.
    if (!content.empty()) {
      for (std::int64_t n = 0; n < start_ && std::string_view(token).substr(first).starts_with(content); ++n) {
        first += content.size();
      }
      // Stops at `first`, so what the front took is not taken again: with content "x", start 2 and
      // stop 1, "xx" becomes empty and "xxxa x" becomes "xa ". A negative count removes nothing.
      for (std::int64_t n = 0; n < stop_ && last >= first + content.size() &&
                               std::string_view(token).substr(first, last - first).ends_with(content);
           ++n) {
        last -= content.size();
      }
    }
    out.push_back(token.substr(first, last - first));
  }
  return out;
}

MetaspaceDecoder::MetaspaceDecoder(const Config& config)
    : addPrefixSpace_(config.child("addPrefixSpace").asBool().value_or(false)),
      replacement_(config.child("replacement").asString().value_or("_")),
      prependScheme_(MetaspacePreTokenizer::prependSchemeOf(config)) {}

std::vector<std::string> MetaspaceDecoder::decode(const std::vector<std::string>& tokens) const {
  std::vector<std::string> out;
  out.reserve(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // The first token loses its replacements rather than turning them into
    // spaces, unless the encoder never puts one in front.
    const bool first = i == 0 && prependScheme_ != MetaspacePreTokenizer::PrependScheme::never;
    out.push_back(replacingExactly(tokens[i], replacement_, first ? "" : " "));
  }
  return out;
}

std::unique_ptr<Decoder> DecoderFactory::fromConfig(const Config& config,
                                                    const std::optional<std::unordered_set<std::string>>& addedTokens) {
  const auto type = config.child("type").asString();
  // Null means that no decoder is configured, so callers have to test for it.
  if (!type) return nullptr;
  const std::string& t = *type;
  if (t == "Sequence") return std::make_unique<DecoderSequence>(config);
  if (t == "WordPiece") return std::make_unique<WordPieceDecoder>(config);
  if (t == "ByteLevel") return std::make_unique<ByteLevelDecoder>(addedTokens.value_or(std::unordered_set<std::string>{}));
  if (t == "Replace") return std::make_unique<ReplaceDecoder>(config);
  if (t == "ByteFallback") return std::make_unique<ByteFallbackDecoder>();
  if (t == "Fuse") return std::make_unique<FuseDecoder>();
  if (t == "Strip") return std::make_unique<StripDecoder>(config);
  if (t == "Metaspace") return std::make_unique<MetaspaceDecoder>(config);
  throw BrintholmCoreError::invalidConfiguration("Unsupported Decoder type: " + t);
}

}  // namespace brintholm
