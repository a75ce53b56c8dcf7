/*
 * Keeps a process-wide list of spoken and written pairs behind one reader-writer lock: changes
 * take it exclusively, while counting and lookup share it. Spoken forms are lower-cased before
 * locking, so the lock covers only work on the list, which lookup scans for an exact match.
 */
#include "libs/oskeline/src/custom_rules.h"

#include "libs/oskeline/src/text_routines.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace oskeline::custom_rules {

namespace {

struct CustomRule {
  std::string spoken;
  std::string written;
};

// Guarded by `mutex`: `rules`, in insertion order, no two spoken forms equal.
struct CustomRuleStore {
  std::shared_mutex mutex;
  std::vector<CustomRule> rules;
};

// Never destroyed: a normalization still running on another thread at exit
// may look a rule up.
CustomRuleStore& customRuleStore() {
  static CustomRuleStore* const store = new CustomRuleStore();
  return *store;
}

}  // namespace

void add_rule(std::string_view spoken, std::string_view written) {
  std::string key = text_routines::unicode_lower(spoken);
  CustomRule rule{std::move(key), std::string(written)};
  CustomRuleStore& store = customRuleStore();
  std::unique_lock lock(store.mutex);
  // A known spoken form gets its new written form in place: adding "Beta" and then "BETA" leaves
  // one rule, "beta", at its old position.
  for (CustomRule& existing : store.rules) {
    if (existing.spoken == rule.spoken) {
      existing.written = std::move(rule.written);
      return;
    }
  }
  store.rules.push_back(std::move(rule));
}

bool remove_rule(std::string_view spoken) {
  const std::string key = text_routines::unicode_lower(spoken);
  CustomRuleStore& store = customRuleStore();
  std::unique_lock lock(store.mutex);
  const std::size_t before = store.rules.size();
  std::erase_if(store.rules, [&](const CustomRule& rule) { return rule.spoken == key; });
  return store.rules.size() < before;
}

void clear_rules() {
  // Declared outside the locked block, so the old rules are freed after the lock is released.
  std::vector<CustomRule> removed;
  CustomRuleStore& store = customRuleStore();
  {
    std::unique_lock lock(store.mutex);
    removed.swap(store.rules);
  }
}

std::size_t rule_count() {
  CustomRuleStore& store = customRuleStore();
  std::shared_lock lock(store.mutex);
  return store.rules.size();
}

std::optional<std::string> parse(std::string_view text) {
  const std::string lowered = text_routines::unicode_lower(text);
  // A view into lowered, which must outlive the scan; " Beta " finds the rule "beta".
  const std::string_view key = text_routines::trim(lowered);
  CustomRuleStore& store = customRuleStore();
  std::shared_lock lock(store.mutex);
  for (const CustomRule& rule : store.rules) {
    // The result is copied while the lock is still held, so later changes cannot affect it.
    if (rule.spoken == key) return rule.written;
  }
  return std::nullopt;
}

}  // namespace oskeline::custom_rules
