// The callers' own spoken-to-written rules: when a whole text (a whole
// input, or a span of a sentence) is a given spoken phrase, it is written in
// a given way. One process-wide store in memory, empty at start and never
// saved, holding the rules in the order they were first added.
//
//   custom_rules::add_rule("Hello World", "HW");
//   custom_rules::parse("  hello WORLD ");  // "HW"
//
// Spoken forms are stored lower-cased (full Unicode lower-casing) but not
// trimmed, so one added with surrounding white space never matches: `parse`
// trims what it looks up. `remove_rule` and `rule_count` count the forms as
// stored. Written forms are kept exactly as given.
//
// Any thread, at once: lookups and counts share a reader-writer lock, the
// three changes hold it alone; each lookup sees the store before or after
// any one change. The spoken-to-written entry points consult it; the
// written-to-spoken ones and the grammars never do.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace oskeline::custom_rules {

// Adds the rule, or gives an existing rule of the same spoken form this
// written form (it keeps its place).
void add_rule(std::string_view spoken, std::string_view written);
// Removes the rules of that spoken form; true when there were any.
bool remove_rule(std::string_view spoken);
void clear_rules();
std::size_t rule_count();
// The written form of the rule whose spoken form is the text lower-cased and
// trimmed, or nothing.
std::optional<std::string> parse(std::string_view text);

}  // namespace oskeline::custom_rules
