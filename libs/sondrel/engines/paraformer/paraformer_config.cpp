/*
 * Picks the encoder input length for a clip and turns the precision into text and back.
 */
#include "libs/sondrel/engines/paraformer/paraformer_config.h"

namespace sondrel {

std::int64_t ParaformerConfig::pickEncoderBucket(std::int64_t frames) {
  // The buckets must stay in ascending order: 300 passes 128 and 256 and takes 512.
  for (std::int64_t bucket : encoderBuckets) {
    if (bucket >= frames) return bucket;
  }
  return encoderBuckets.back();
}

std::string_view rawValue(ParaformerPrecision precision) {
  return precision == ParaformerPrecision::int8 ? "int8" : "fp16";
}

std::optional<ParaformerPrecision> paraformerPrecisionFromRawValue(std::string_view text) {
  if (text == "fp16") return ParaformerPrecision::fp16;
  if (text == "int8") return ParaformerPrecision::int8;
  return std::nullopt;
}

}  // namespace sondrel
