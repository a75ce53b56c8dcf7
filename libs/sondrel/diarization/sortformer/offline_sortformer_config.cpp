/*
 * Defines the shared preset, built on the first call and returned by reference afterwards.
 */
#include "libs/sondrel/diarization/sortformer/offline_sortformer_config.h"

namespace sondrel {

const OfflineSortformerConfig& OfflineSortformerConfig::offlineV2_1() {
  static const OfflineSortformerConfig config(ModelNames::Sortformer::ModelPrecision::fp16, 100);
  return config;
}

}  // namespace sondrel
