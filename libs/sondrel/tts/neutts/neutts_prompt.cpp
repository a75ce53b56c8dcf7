/*
 * Turns a speaker reference, a text and an emotion into prompt token ids, and turns generated ids
 * back into codec codes. Both directions hang on the id of one token, "<|speech_0|>": build adds
 * it to each code and extractCodes subtracts it. References read from JSON have their codes
 * checked in decode, and build checks the range again for those made directly. Unknown emotions,
 * absent tokens and overlong prompts are thrown as PromptError, bad reference data as
 * korvello::JsonError.
 */
#include "libs/sondrel/tts/neutts/neutts_prompt.h"

#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/json.h"
#include "core/text/text.h"
#include "core/text/unicode_forms.h"
#include "libs/sondrel/tts/neutts/neutts_constants.h"

namespace sondrel {

namespace {

// Base of the mapping between codes and ids. The tokens of the other codes are computed from it
// and not looked up, which relies on the speech tokens having consecutive ids.
constexpr std::string_view kNeuTtsSpeechZero = "<|speech_0|>";

}  // namespace

// Codes are read and checked before the text, so a reference with both wrong reports its codes.
NeuTtsPrompt::SpeakerReference NeuTtsPrompt::SpeakerReference::decode(std::string_view json) {
  const korvello::Json root = korvello::parseBoundedJson(json);
  const korvello::Json& codes = korvello::requireMember(root, "codes");
  if (!codes.is_array()) {
    throw korvello::JsonError(korvello::JsonError::Kind::wrongType, "speaker reference: \"codes\" is not an array");
  }
  SpeakerReference reference;
  reference.codes.reserve(codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const korvello::Json& code = codes[i];
    // A whole number written as 12.0 counts; 1.5 or text does not.
    const bool integral = code.is_number_integer() ||
                          (code.is_number_float() && std::isfinite(code.get<double>()) &&
                           std::trunc(code.get<double>()) == code.get<double>());
    if (!integral) {
      throw korvello::JsonError(korvello::JsonError::Kind::wrongType,
                                fmt::format("speaker reference: codes[{}] is not an integer", i));
    }
    // A negative code would otherwise land on a text token, a large one
    // past the speech tokens.
    const double value = code.is_number_unsigned() ? static_cast<double>(code.get<std::uint64_t>())
                         : code.is_number_integer() ? static_cast<double>(code.get<std::int64_t>())
                                                    : code.get<double>();
    if (value < 0 || value >= NeuTtsConstants::codebookSize) {
      throw korvello::JsonError(korvello::JsonError::Kind::invalidValue,
                                fmt::format("speaker reference: code {} is outside 0...{}", code.dump(),
                                            NeuTtsConstants::codebookSize - 1));
    }
    // The value is whole and within the codebook by now, so the cast loses nothing; 12.0 becomes
    // 12.
    reference.codes.push_back(static_cast<std::int32_t>(value));
  }
  reference.text = korvello::requireString(root, "text");
  return reference;
}

std::string NeuTtsPrompt::SpeakerReference::encoded() const {
  // OrderedJson keeps keys in the order they are assigned, so swapping these assignments would
  // change the output.
  korvello::OrderedJson json;
  json["codes"] = codes;
  json["text"] = text;
  return korvello::dumpCompact(json);
}

NeuTtsPrompt::PromptError::PromptError(Case errorCase, std::string message, std::string text, std::size_t count,
                                       std::size_t limit)
    : Error("NeuTtsPrompt.PromptError", static_cast<int>(errorCase), std::move(message)),
      case_(errorCase),
      text_(std::move(text)),
      count_(count),
      limit_(limit) {}

// Like the other factories, this only builds the error; throwing it is left to the caller.
NeuTtsPrompt::PromptError NeuTtsPrompt::PromptError::unknownSpeaker(std::string_view name) {
  return {Case::unknownSpeaker,
          fmt::format("Unknown speaker '{}'. Available: {}", name, fmt::join(NeuTtsConstants::speakers, ", ")),
          std::string(name)};
}

NeuTtsPrompt::PromptError NeuTtsPrompt::PromptError::unknownEmotion(std::string_view name) {
  return {Case::unknownEmotion,
          fmt::format("Unknown emotion '{}'. Available: {}", name, fmt::join(NeuTtsConstants::emotions, ", ")),
          std::string(name)};
}

NeuTtsPrompt::PromptError NeuTtsPrompt::PromptError::missingSpecialToken(std::string_view token) {
  return {Case::missingSpecialToken, fmt::format("Special token {} missing from tokenizer vocabulary", token),
          std::string(token)};
}

NeuTtsPrompt::PromptError NeuTtsPrompt::PromptError::promptTooLong(std::size_t count, std::size_t limit) {
  return {Case::promptTooLong,
          fmt::format("Prompt is {} tokens; prefill window is {}. Use shorter text.", count, limit),
          {},
          count,
          limit};
}

// Invalid UTF-8 is replaced before the conversion to code points. The quotes are mapped by hand
// because NFKC leaves these four characters as they are, while it does turn full-width letters
// into plain ones.
std::string NeuTtsPrompt::normalizedText(std::string_view text) {
  std::u32string chars = korvello::text::toUtf32(korvello::text::replacingInvalidUtf8(text));
  for (char32_t& c : chars) {
    if (c == U'\u2018' || c == U'\u2019') c = U'\'';
    if (c == U'\u201C' || c == U'\u201D') c = U'"';
  }
  return korvello::text::normalizedNFKC(korvello::text::fromUtf32(chars));
}

std::int32_t NeuTtsPrompt::requireTokenId(std::string_view token, const NeuTtsBpeTokenizer& tokenizer) {
  if (auto id = tokenizer.tokenId(token)) return *id;
  throw PromptError::missingSpecialToken(token);
}

// The checks run in a fixed order: emotion, special tokens, length, then the range of each code. A
// reference that is both too long and out of range therefore reports promptTooLong.
std::vector<std::int32_t> NeuTtsPrompt::build(const NeuTtsBpeTokenizer& tokenizer, std::string_view text,
                                              const SpeakerReference& reference, std::string_view emotion) {
  bool known = false;
  // The match is exact, so "Happy" is refused although "happy" is known.
  for (std::string_view e : NeuTtsConstants::emotions) known = known || e == emotion;
  if (!known) throw PromptError::unknownEmotion(emotion);

  const std::string referenceText = normalizedText(reference.text);
  const std::string spoken = normalizedText(text);
  std::vector<std::int32_t> textIds;
  if (emotion == "neutral") {
    // Encoded as one string, so the joining blank is tokenized together with its neighbours.
    // Neutral speech needs no tag in the vocabulary.
    textIds = tokenizer.encode(referenceText + " " + spoken);
  } else {
    std::string tag = "<|";
    // Upper-cases ASCII letters without depending on the locale: "happy" gives "<|HAPPY|>".
    for (char c : emotion) tag += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    tag += "|>";
    const std::int32_t tagId = requireTokenId(tag, tokenizer);
    // The two texts are encoded apart, so no merge can cross the tag, and no blank is added on
    // either side of it.
    textIds = tokenizer.encode(referenceText);
    textIds.push_back(tagId);
    const std::vector<std::int32_t> after = tokenizer.encode(spoken);
    textIds.insert(textIds.end(), after.begin(), after.end());
  }

  const std::int32_t speechZero = requireTokenId(kNeuTtsSpeechZero, tokenizer);
  const std::int32_t textStart = requireTokenId("<|TEXT_PROMPT_START|>", tokenizer);
  const std::int32_t textEnd = requireTokenId("<|TEXT_PROMPT_END|>", tokenizer);
  const std::int32_t speechStart = requireTokenId("<|SPEECH_GENERATION_START|>", tokenizer);

  // The 3 stands for the framing tags. Five text ids and three codes make 3 + 5 + 3 = 11; a count
  // equal to the limit is still accepted.
  const std::size_t count = 3 + textIds.size() + reference.codes.size();
  if (count > static_cast<std::size_t>(NeuTtsConstants::prefillLength)) {
    throw PromptError::promptTooLong(count, NeuTtsConstants::prefillLength);
  }
  std::vector<std::int32_t> ids;
  ids.reserve(count);
  ids.push_back(textStart);
  ids.insert(ids.end(), textIds.begin(), textIds.end());
  ids.push_back(textEnd);
  ids.push_back(speechStart);
  for (std::int32_t code : reference.codes) {
    // Codes are refused outside the codebook when decoded; a reference made
    // in code is held to the same range.
    if (code < 0 || code >= NeuTtsConstants::codebookSize) {
      throw korvello::JsonError(korvello::JsonError::Kind::invalidValue,
                                fmt::format("speaker reference: code {} is outside 0...{}", code,
                                            NeuTtsConstants::codebookSize - 1));
    }
    // With "<|speech_0|>" at 1024, code 5 becomes 1029 and code 65535 becomes 66559. The sum is
    // formed in 64 bits so that it cannot overflow.
    ids.push_back(static_cast<std::int32_t>(static_cast<std::int64_t>(speechZero) + code));
  }
  return ids;
}

std::vector<std::int32_t> NeuTtsPrompt::extractCodes(std::span<const std::int32_t> ids,
                                                     const NeuTtsBpeTokenizer& tokenizer) {
  const std::int64_t speechZero = requireTokenId(kNeuTtsSpeechZero, tokenizer);
  std::vector<std::int32_t> codes;
  codes.reserve(ids.size());
  for (std::int32_t id : ids) {
    // With the base at 1024, id 1500 gives code 476, while 303 gives -721 and 66560 gives 65536,
    // both dropped. The 64-bit difference cannot overflow for any 32-bit id.
    const std::int64_t d = static_cast<std::int64_t>(id) - speechZero;
    if (d >= 0 && d < NeuTtsConstants::codebookSize) codes.push_back(static_cast<std::int32_t>(d));
  }
  return codes;
}

}  // namespace sondrel
