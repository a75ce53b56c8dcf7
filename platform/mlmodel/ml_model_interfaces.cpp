/*
 * Keeps one process-wide map from a file's byte size and digest to the names and pooling its
 * callers see. The first lookup or registration builds it with two entries, and the three
 * functions that use it lock the same mutex.
 */
#include "platform/mlmodel/ml_model_interfaces.h"

#include <mutex>
#include <utility>

namespace korvello {
namespace {

struct Table {
  std::mutex mutex;
  // (size, digest) → interface; guarded by `mutex`
  std::map<std::pair<std::uint64_t, std::string>, MLModelInterface, std::less<>> entries;
};

Table& table() {
  // The table is never destroyed, so a call made during static destruction still finds a live
  // mutex and map. The local static lets concurrent first calls build it once.
  static Table* t = [] {
    auto* made = new Table();
    made->entries.emplace(std::pair<std::uint64_t, std::string>(
                              5986908, "057ee564753071c0b09b5b611648b50ac188d50846bff5f01e9f7bbf1591ea25"),
                          speakerSegmentationInterface());
    made->entries.emplace(std::pair<std::uint64_t, std::string>(
                              26530309, "7bb2f06e9df17cdf1ef14ee8a15ab08ed28e8d0ef5054ee135741560df2ec068"),
                          speakerEmbeddingInterface());
    return made;
  }();
  return *t;
}

}  // namespace

const MLModelInterface& speakerSegmentationInterface() {
  static const MLModelInterface interface{{{"input_values", "audio"}, {"logits", "segments"}}, std::nullopt};
  return interface;
}

const MLModelInterface& speakerEmbeddingInterface() {
  static const MLModelInterface interface{
      {{"feats", "fbank_features"}},
      MLModelInterface::WeightedStatisticsPooling{"embs", "weights", 589, "embedding"}};
  return interface;
}

std::optional<MLModelInterface> modelInterface(std::uint64_t size, std::string_view sha256) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  // Digests are compared as plain text, so an upper-case spelling of a stored digest finds
  // nothing.
  const auto it = t.entries.find(std::pair<std::uint64_t, std::string>(size, std::string(sha256)));
  if (it == t.entries.end()) return std::nullopt;
  // Returned by value while the lock is held, so a later replacement cannot change what the caller
  // has.
  return it->second;
}

bool hasModelInterfaceOfSize(std::uint64_t size) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  for (const auto& [key, interface] : t.entries) {
    if (key.first == size) return true;
  }
  return false;
}

void registerModelInterface(std::uint64_t size, std::string sha256, MLModelInterface interface) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  t.entries.insert_or_assign(std::pair<std::uint64_t, std::string>(size, std::move(sha256)), std::move(interface));
}

}  // namespace korvello
