#include "libs/brintholm_core/tokenizers/decoder.h"

#include "core/text/text.h"
#include "core/text/unicode_forms.h"
#include "libs/brintholm_core/brintholm_core_error.h"
#include "libs/brintholm_core/tokenizers/bpe_tokenizer.h"

namespace brintholm {

namespace text = korvello::text;

namespace {

const SearchPattern& wordPieceCleanupPattern() {
  static const SearchPattern pattern(R"(\s(\.|\?|\!|\,|'\s|n't|'m|'s|'ve|'re))", SearchPattern::Origin::fixed);
  return pattern;
}

// The characters of a byte-level run back to bytes, then UTF-8 with every
// ill-formed sequence and every character outside the table as U+FFFD.
std::string bytesOfRun(const std::string& run) {
  std::string out;
  std::string bytes;
  auto flush = [&] {
    out += text::replacingInvalidUtf8(bytes);
    bytes.clear();
  };
  const std::vector<std::size_t> bounds = text::graphemeBoundaries(run);
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const std::u32string points = text::toUtf32(std::string_view(run).substr(bounds[i], bounds[i + 1] - bounds[i]));
    const auto byte = points.size() == 1 ? byteOfCharacter(points[0]) : std::nullopt;
    if (byte) {
      bytes += static_cast<char>(*byte);
    } else {
      flush();
      out += "\uFFFD";
    }
  }
  flush();
  return out;
}

std::optional<int> hexDigit(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
  if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
  return std::nullopt;
}

// "<0xHH>": six characters, the middle two a hexadecimal number (a sign
// allowed) from 0 to 255.
std::optional<std::uint8_t> byteTokenValue(const std::string& token) {
  if (!token.starts_with("<0x") || !token.ends_with(">")) return std::nullopt;
  if (text::graphemeBoundaries(token).size() != 7) return std::nullopt;
  const std::u32string middle = text::toUtf32(std::string_view(token).substr(3, token.size() - 4));
  if (middle.size() != 2) return std::nullopt;
  int value = 0;
  if (middle[0] == U'+' || middle[0] == U'-') {
    auto d = hexDigit(middle[1]);
    if (!d) return std::nullopt;
    value = middle[0] == U'-' ? -*d : *d;
  } else {
    auto high = hexDigit(middle[0]);
    auto low = hexDigit(middle[1]);
    if (!high || !low) return std::nullopt;
    value = *high * 16 + *low;
  }
  if (value < 0 || value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

// Drops the first character of the text.
std::string withoutFirstCharacter(const std::string& s) {
  const std::vector<std::size_t> bounds = text::graphemeBoundaries(s);
  return bounds.size() < 2 ? s : s.substr(bounds[1]);
}

}  // namespace

WordPieceDecoder::WordPieceDecoder(const Config& config) {
  const auto prefix = config.child("prefix").asString();
  if (!prefix) throw BrintholmCoreError::invalidConfiguration("Missing `prefix` configuration for WordPieceDecoder.");
  prefix_ = *prefix;
  cleanup_ = config.child("cleanup").asBool().value_or(false);
}

std::string WordPieceDecoder::cleaned(const std::string& s) const {
  const std::string replaced = wordPieceCleanupPattern().replacingMatches(s, "$1");
  return text::replacingOccurrencesCanonical(replaced, " do not", " don't");
}

std::vector<std::string> WordPieceDecoder::decode(const std::vector<std::string>& tokens) const {
  std::vector<std::string> out;
  out.reserve(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::string piece = tokens[i];
    if (i > 0) piece = piece.starts_with(prefix_) ? piece.substr(prefix_.size()) : " " + piece;
    out.push_back(cleanup_ ? cleaned(piece) : std::move(piece));
  }
  return out;
}

DecoderSequence::DecoderSequence(const Config& config) {
  const auto elements = config.child("decoders").asArray();
  if (!elements) throw BrintholmCoreError::invalidConfiguration("No decoders in Sequence");
  for (const Config& element : *elements) {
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
  std::string run;
  bool pending = false;
  for (const std::string& token : tokens) {
    if (addedTokens_.contains(token)) {
      if (pending) out.push_back(bytesOfRun(run));
      run.clear();
      pending = false;
      out.push_back(token);
    } else {
      run += token;
      pending = true;
    }
  }
  if (pending) out.push_back(bytesOfRun(run));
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
  for (const std::string& token : tokens) {
    if (auto byte = byteTokenValue(token)) {
      bytes += static_cast<char>(*byte);
      continue;
    }
    if (!bytes.empty()) out.push_back(text::replacingInvalidUtf8(bytes));
    bytes.clear();
    out.push_back(token);
  }
  if (!bytes.empty()) out.push_back(text::replacingInvalidUtf8(bytes));
  return out;
}

std::vector<std::string> FuseDecoder::decode(const std::vector<std::string>& tokens) const {
  std::string joined;
  for (const std::string& token : tokens) joined += token;
  return {joined};
}

StripDecoder::StripDecoder(const Config& config) {
  const auto content = config.child("content").asString();
  if (!content) throw BrintholmCoreError::invalidConfiguration("Incorrect StripDecoder configuration: can't parse `content`.");
  const Config start = config.child("start");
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
  std::vector<std::string> out;
  out.reserve(tokens.size());
  for (const std::string& token : tokens) {
    const std::vector<std::size_t> bounds = text::graphemeBoundaries(token);
    std::size_t first = 0;
    std::size_t last = bounds.size() - 1;
    auto isSpace = [&](std::size_t i) { return bounds[i + 1] - bounds[i] == 1 && token[bounds[i]] == ' '; };
    for (std::int64_t n = 0; n < start_ && first < last && isSpace(first); ++n) ++first;
    for (std::int64_t n = 0; n < stop_ && last > first && isSpace(last - 1); ++n) --last;
    out.push_back(token.substr(bounds[first], bounds[last] - bounds[first]));
  }
  return out;
}

MetaspaceDecoder::MetaspaceDecoder(const Config& config)
    : addPrefixSpace_(config.child("addPrefixSpace").asBool().value_or(false)),
      replacement_(config.child("replacement").asString().value_or("_")) {}

std::vector<std::string> MetaspaceDecoder::decode(const std::vector<std::string>& tokens) const {
  std::vector<std::string> out;
  out.reserve(tokens.size());
  for (const std::string& token : tokens) out.push_back(text::replacingOccurrencesCanonical(token, replacement_, " "));
  if (addPrefixSpace_ && !out.empty() && out.front().starts_with(' ')) out.front() = withoutFirstCharacter(out.front());
  return out;
}

std::unique_ptr<Decoder> DecoderFactory::fromConfig(const Config& config,
                                                    const std::optional<std::unordered_set<std::string>>& addedTokens) {
  const auto type = config.child("type").asString();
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
