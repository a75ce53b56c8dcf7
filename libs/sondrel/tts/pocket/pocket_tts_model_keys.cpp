/*
 * Matches the declared inputs and outputs of Pocket models to the roles they play, from names and
 * shapes alone. For transformer models, shape decides what an output is, and a number parsed from
 * its name decides its place among outputs of the same shape. The resulting lists run in layer
 * order, so equal indexes belong together. Decoder outputs are paired with state inputs by equal
 * name first, then by shape and number. A required output that cannot be found raises a
 * DiscoveryError, so callers do not get partial keys. The fixed names involve no discovery and are
 * generated from a layer count.
 */
#include "libs/sondrel/tts/pocket/pocket_tts_model_keys.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "core/text/unicode_properties.h"

namespace sondrel {

namespace {

// Shapes are compared whole, so one differing dimension leaves an output unrecognized. The four
// transformer shapes differ from one another, so the order of the tests in discover does not
// matter.
const std::vector<std::int64_t> kPocketCacheShape = {2, 1, 512, 16, 64};
const std::vector<std::int64_t> kPocketPositionShape = {1};
const std::vector<std::int64_t> kPocketTransformerShape = {1, 1, 1024};
const std::vector<std::int64_t> kPocketLogitShape = {1, 1, 1};
const std::vector<std::int64_t> kPocketAudioShape = {1, 1, 1920};

// The order is part of the logic: when several states share a shape, the earlier name here takes
// the lower-numbered output. Reordering entries can change the pairing without raising an error. A
// state input not listed here gets no mapping.
constexpr std::array<std::string_view, 24> kPocketMimiStateNames = {
    "upsample_partial", "attn0_cache",      "attn0_offset",     "attn1_cache",      "attn1_offset",
    "conv0_prev",       "conv0_first",      "convtr0_partial",  "res0_conv0_prev",  "res0_conv0_first",
    "res0_conv1_prev",  "res0_conv1_first", "convtr1_partial",  "res1_conv0_prev",  "res1_conv0_first",
    "res1_conv1_prev",  "res1_conv1_first", "convtr2_partial",  "res2_conv0_prev",  "res2_conv0_first",
    "res2_conv1_prev",  "res2_conv1_first", "conv_final_prev",  "conv_final_first",
};

// The scalars of a UTF-8 text with their byte offsets; a broken sequence
// counts as U+FFFD for one byte.
std::vector<std::pair<std::size_t, char32_t>> pocketScalars(std::string_view utf8) {
  std::vector<std::pair<std::size_t, char32_t>> scalars;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The lead byte's high bits give the length, and the mask 0x7F >> length keeps its payload.
    // For "٣", bytes D9 A3: D9 means length 2, D9 & 1F is 19, and (19 << 6) | 23 gives U+0663. A
    // stray continuation byte gets length 0.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    char32_t scalar = length <= 1 ? lead : lead & (0x7F >> length);
    // Tested before the loop reads further bytes, so a sequence cut off by the end of the text is
    // not read past that end.
    bool valid = length > 0 && i + length <= utf8.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      valid = (next & 0xC0) == 0x80;
      scalar = (scalar << 6) | (next & 0x3F);
    }
    if (!valid) {
      scalars.emplace_back(i, U'\uFFFD');
      // Moves one byte, not `length`, so a good character right after a broken one is still seen:
      // bytes E2 41 give U+FFFD at 0 and 'A' at 1.
      ++i;
      continue;
    }
    scalars.emplace_back(i, scalar);
    i += length;
  }
  return scalars;
}

// Compares numbers as numbers: by trailing number "x_9" comes before "x_10", which plain name
// order would reverse. Names without a key take the largest int64 and go last; equal keys fall
// back to the name, which keeps the result independent of input order.
template <class KeyOf>
void pocketSortByKeyThenName(std::vector<std::string>& names, KeyOf keyOf) {
  constexpr std::int64_t missing = std::numeric_limits<std::int64_t>::max();
  std::ranges::sort(names, [&](const std::string& a, const std::string& b) {
    const std::int64_t keyA = keyOf(a).value_or(missing);
    const std::int64_t keyB = keyOf(b).value_or(missing);
    if (keyA != keyB) return keyA < keyB;
    return a < b;
  });
}

std::string pocketBracketed(const std::vector<std::int64_t>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(values[i]);
  }
  return text + "]";
}

}  // namespace

std::optional<std::int64_t> pocketDecimalInteger(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Without the digit test "+-5" would pass, since the plus is stripped and "-5" parses. An empty
  // text or a lone sign ends here too.
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // std::from_chars takes a leading minus but no plus, so only the minus is put back. Parsing with
  // the sign attached admits -9223372036854775808, whose magnitude alone does not fit in int64.
  const std::string signedDigits = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
  if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
  return value;
}

namespace PocketTtsKeyOrdering {

std::optional<std::int64_t> cacheLayerIndex(std::string_view name) {
  constexpr std::string_view prefix = "new_cache_";
  if (!name.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = name.substr(prefix.size());
  const std::size_t underscore = rest.find('_');
  if (underscore == std::string_view::npos) return std::nullopt;
  const std::optional<std::int64_t> number = pocketDecimalInteger(rest.substr(0, underscore));
  // The smallest int64 is refused because subtracting 1 from it would overflow.
  if (!number || *number == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  // Numbers 1, 3, 5 give layers 0, 1, 2. Number 2 also gives 0, so the sort orders 1 and 2 by
  // name.
  return (*number - 1) / 2;
}

std::optional<std::int64_t> trailingNumber(std::string_view name) {
  const auto scalars = pocketScalars(name);
  // A byte offset; still equal to the size after the loop when the name does not end in a number.
  // "var_12" stops at the underscore with start at 4 and yields 12.
  std::size_t start = name.size();
  for (auto it = scalars.rbegin(); it != scalars.rend() && korvello::text::hasNumericValue(it->second); ++it) {
    start = it->first;
  }
  if (start == name.size()) return std::nullopt;
  // The whole run must be ASCII, not just its end: "x½3" has the run "½3" and gives nothing rather
  // than 3.
  const std::string_view run = name.substr(start);
  // Only ASCII digits read as an integer; "½" or "٣" do not.
  if (!std::ranges::all_of(run, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return pocketDecimalInteger(run);
}

}  // namespace PocketTtsKeyOrdering

PocketTtsLayerKeys::DiscoveryError::DiscoveryError(Case errorCase, std::string message)
    : korvello::Error("PocketTtsLayerKeys.DiscoveryError", static_cast<int>(errorCase), std::move(message)),
      case_(errorCase) {}

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::shapeMismatch(std::string modelName,
                                                                                     std::int64_t expectedLayers,
                                                                                     std::int64_t actualCaches) {
  return {Case::shapeMismatch, "PocketTTS layer-key discovery on " + modelName + ": expected " +
                                   std::to_string(expectedLayers) + " cache outputs, found " +
                                   std::to_string(actualCaches)};
}

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::positionMismatch(std::string modelName,
                                                                                        std::int64_t cacheCount,
                                                                                        std::int64_t positionCount) {
  return {Case::positionMismatch, "PocketTTS layer-key discovery on " + modelName + ": " +
                                      std::to_string(cacheCount) + " cache outputs but " +
                                      std::to_string(positionCount) + " position outputs"};
}

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::missingFlowLMOutputs(std::string modelName,
                                                                                            bool hasTransformer,
                                                                                            bool hasEos) {
  return {Case::missingFlowLMOutputs, "PocketTTS " + modelName + " missing flowlm outputs (transformer=" +
                                          (hasTransformer ? "true" : "false") + ", eos=" +
                                          (hasEos ? "true" : "false") + ")"};
}

PocketTtsLayerKeys PocketTtsLayerKeys::discover(const korvello::MLModelDescription& description,
                                                bool expectsFlowLMOutputs, std::int64_t expectedLayers,
                                                std::string_view modelName) {
  std::vector<std::string> caches;
  std::vector<std::string> positions;
  std::optional<std::string> transformer;
  std::optional<std::string> logit;
  for (const auto& [name, output] : description.outputDescriptionsByName) {
    // An output without an array constraint has no shape to compare. One with an unknown shape is
    // ignored below, not treated as an error.
    if (!output.multiArrayConstraint) continue;
    const std::vector<std::int64_t>& shape = output.multiArrayConstraint->shape;
    if (shape == kPocketCacheShape) {
      caches.push_back(name);
    } else if (shape == kPocketPositionShape) {
      positions.push_back(name);
    } else if (shape == kPocketTransformerShape) {
      transformer = name;
    } else if (shape == kPocketLogitShape) {
      logit = name;
    }
  }
  pocketSortByKeyThenName(caches, PocketTtsKeyOrdering::cacheLayerIndex);
  // From here on, index i means the same layer in both lists. Pairing is by rank, not by equal
  // numbers: caches numbered 1, 3, 5 and positions ending in 4, 9, 14 both become 0, 1, 2.
  pocketSortByKeyThenName(positions, PocketTtsKeyOrdering::trailingNumber);
  const std::string model(modelName);
  const auto cacheCount = static_cast<std::int64_t>(caches.size());
  const auto positionCount = static_cast<std::int64_t>(positions.size());
  if (cacheCount != expectedLayers) throw DiscoveryError::shapeMismatch(model, expectedLayers, cacheCount);
  // The cache count has just passed its own check, so expectedLayers equals it and the message
  // shows the true figure. Swapping the two checks would break that.
  if (positionCount != expectedLayers) throw DiscoveryError::positionMismatch(model, expectedLayers, positionCount);
  PocketTtsLayerKeys keys;
  keys.cacheKeys = std::move(caches);
  keys.positionKeys = std::move(positions);
  // When false, a transformer output or logit that was found is dropped and both fields stay
  // empty.
  if (expectsFlowLMOutputs) {
    if (!transformer || !logit) {
      throw DiscoveryError::missingFlowLMOutputs(model, transformer.has_value(), logit.has_value());
    }
    keys.transformerOut = std::move(transformer);
    keys.eosLogit = std::move(logit);
  }
  return keys;
}

PocketTtsLayerKeys PocketTtsLayerKeys::discover(const korvello::MLModel& model, bool expectsFlowLMOutputs,
                                                std::int64_t expectedLayers, std::string_view modelName) {
  return discover(model.modelDescription(), expectsFlowLMOutputs, expectedLayers, modelName);
}

PocketTtsLayerKeys PocketTtsLayerKeys::fixedNames(std::int64_t layerCount, bool includeFlowLMOutputs) {
  PocketTtsLayerKeys keys;
  // Engaged before the loop, which dereferences it; a layerCount of 0 therefore gives an empty
  // list, not nullopt.
  keys.vCacheKeys.emplace();
  for (std::int64_t i = 0; i < layerCount; ++i) {
    const std::string index = std::to_string(i);
    keys.cacheKeys.push_back("new_k_cache" + index);
    keys.vCacheKeys->push_back("new_v_cache" + index);
    keys.positionKeys.push_back("new_position" + index);
  }
  if (includeFlowLMOutputs) {
    keys.transformerOut = "transformer_out";
    keys.eosLogit = "is_eos";
  }
  return keys;
}

PocketTtsMimiKeys::DiscoveryError::DiscoveryError(Case errorCase, std::string message)
    : korvello::Error("PocketTtsMimiKeys.DiscoveryError", static_cast<int>(errorCase), std::move(message)),
      case_(errorCase) {}

PocketTtsMimiKeys::DiscoveryError PocketTtsMimiKeys::DiscoveryError::unmatchedStateInput(
    std::string name, const std::vector<std::int64_t>& shape) {
  return {Case::unmatchedStateInput, "PocketTTS Mimi decoder: no output of shape " + pocketBracketed(shape) +
                                         " for state input '" + name + "'"};
}

PocketTtsMimiKeys::DiscoveryError PocketTtsMimiKeys::DiscoveryError::missingAudioOutput() {
  // The text repeats kPocketAudioShape by hand, so the two must change together.
  return {Case::missingAudioOutput, "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output"};
}

PocketTtsMimiKeys PocketTtsMimiKeys::discover(const korvello::MLModelDescription& description) {
  PocketTtsMimiKeys keys;
  const auto audio = std::ranges::find_if(description.outputDescriptionsByName, [](const auto& entry) {
    return entry.second.multiArrayConstraint && entry.second.multiArrayConstraint->shape == kPocketAudioShape;
  });
  if (audio == description.outputDescriptionsByName.end()) throw DiscoveryError::missingAudioOutput();
  keys.audioOutput = audio->first;
  for (const auto& [name, input] : description.inputDescriptionsByName) {
    if (name != "latent" && input.multiArrayConstraint) keys.stateShapes[name] = input.multiArrayConstraint->shape;
  }
  std::map<std::string, std::string, std::less<>> direct;
  std::map<std::vector<std::int64_t>, std::vector<std::string>> candidates;
  for (const auto& [name, output] : description.outputDescriptionsByName) {
    // The audio output stays out of the pool, so a state of the same shape cannot claim it.
    // Likewise an output named like a state input is reserved for that state and does not become a
    // candidate for others.
    if (name == keys.audioOutput) continue;
    if (keys.stateShapes.contains(name)) {
      direct[name] = name;
    } else if (output.multiArrayConstraint) {
      candidates[output.multiArrayConstraint->shape].push_back(name);
    }
  }
  // Numeric order drives the pairing. If attn0_offset and attn1_offset share a shape and the
  // candidates are "var_10" and "var_9", sorting puts 9 first, so attn0_offset gets "var_9" and
  // attn1_offset gets "var_10".
  for (auto& [shape, names] : candidates) pocketSortByKeyThenName(names, PocketTtsKeyOrdering::trailingNumber);
  for (std::string_view stateName : kPocketMimiStateNames) {
    const auto state = keys.stateShapes.find(stateName);
    // A table name that the model lacks is skipped, so a decoder with fewer states is accepted.
    if (state == keys.stateShapes.end()) continue;
    if (const auto match = direct.find(stateName); match != direct.end()) {
      keys.stateMapping.emplace_back(state->first, match->second);
      continue;
    }
    const auto list = candidates.find(state->second);
    // Either no output had this shape, or earlier states took them all; an emptied list stays in
    // the map, hence the second test.
    if (list == candidates.end() || list->second.empty()) {
      throw DiscoveryError::unmatchedStateInput(state->first, state->second);
    }
    keys.stateMapping.emplace_back(state->first, list->second.front());
    // Removing the claimed output keeps two states from sharing it. Candidates left over after the
    // loop are ignored.
    list->second.erase(list->second.begin());
  }
  return keys;
}

PocketTtsMimiKeys PocketTtsMimiKeys::discover(const korvello::MLModel& model) {
  return discover(model.modelDescription());
}

}  // namespace sondrel
