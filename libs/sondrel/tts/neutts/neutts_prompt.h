// `NeuTtsPrompt`: the NeuTTS language model's prompt layout. A prompt is
// the start-of-text tag, the reference transcript and the text to speak
// (joined by a blank, or split by the emotion's tag), the end-of-text and
// start-of-speech tags, then the reference recording as speech tokens. The
// generated ids map back to codec codes by their distance from
// "<|speech_0|>".
//
//   auto reference = NeuTtsPrompt::SpeakerReference::decode(readFileContents(path));
//   auto ids = NeuTtsPrompt::build(tokenizer, "Hello.", reference, "happy");
//   std::vector<std::int32_t> codes = NeuTtsPrompt::extractCodes(generated, tokenizer);
//
// Pure functions over an immutable tokenizer. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "libs/sondrel/tts/neutts/neutts_bpe_tokenizer.h"

namespace sondrel {

struct NeuTtsPrompt {
  // The content of a speaker file "samples/<speaker>.json".
  struct SpeakerReference {
    std::vector<std::int32_t> codes;  // codec codes of the recording, in time order
    std::string text;                 // what the recording says

    // Both keys are required; a code outside 0…65,535 is refused, naming
    // the code (`korvello::JsonError`, as is every other decoding failure).
    static SpeakerReference decode(std::string_view json);
    // {"codes":[…],"text":"…"}, in that order.
    std::string encoded() const;
    friend bool operator==(const SpeakerReference&, const SpeakerReference&) = default;
  };

  class PromptError : public korvello::Error {
  public:
    enum class Case : int { unknownSpeaker = 0, unknownEmotion = 1, missingSpecialToken = 2, promptTooLong = 3 };
    // "Unknown speaker '<name>'. Available: emily, paul, sophie, steven"
    static PromptError unknownSpeaker(std::string_view name);
    // "Unknown emotion '<name>'. Available: angry, …, surprised"
    static PromptError unknownEmotion(std::string_view name);
    // "Special token <token> missing from tokenizer vocabulary"
    static PromptError missingSpecialToken(std::string_view token);
    // "Prompt is <count> tokens; prefill window is <limit>. Use shorter text."
    static PromptError promptTooLong(std::size_t count, std::size_t limit);

    Case errorCase() const { return case_; }
    // The name or token text; empty for `promptTooLong`.
    const std::string& text() const { return text_; }
    std::size_t count() const { return count_; }
    std::size_t limit() const { return limit_; }

  private:
    PromptError(Case errorCase, std::string message, std::string text = {}, std::size_t count = 0,
                std::size_t limit = 0);
    Case case_;
    std::string text_;
    std::size_t count_;
    std::size_t limit_;
  };

  // The prompt ids, at most `NeuTtsConstants::prefillLength`. Fails with
  // `unknownEmotion`, `missingSpecialToken` (looked up in this order: the
  // emotion tag, "<|speech_0|>", then the three framing tags) or
  // `promptTooLong`.
  static std::vector<std::int32_t> build(const NeuTtsBpeTokenizer& tokenizer, std::string_view text,
                                         const SpeakerReference& reference, std::string_view emotion);
  // Every generated id within the 65,536 speech tokens, as its codec code,
  // in order; other ids are dropped.
  static std::vector<std::int32_t> extractCodes(std::span<const std::int32_t> ids,
                                                const NeuTtsBpeTokenizer& tokenizer);
  // The id of a special token, or `missingSpecialToken`.
  static std::int32_t requireTokenId(std::string_view token, const NeuTtsBpeTokenizer& tokenizer);
  // Curly quotes straightened, then NFKC; applied to both texts.
  static std::string normalizedText(std::string_view text);
};

}  // namespace sondrel
