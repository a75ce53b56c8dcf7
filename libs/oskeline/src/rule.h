// The contract every rule of the library keeps, in both directions: a rule
// takes one piece of UTF-8 text and gives either its rewritten form or
// nothing, which means the rule does not apply; a rule never reports an
// error, logs or throws for bad input. A rewriter (the spoken-to-written
// rules of Hindi, Japanese and Chinese) takes a whole text and gives it back
// with every expression of its kind rewritten in place. Rules are pure
// functions of their text and their tables (built once, then only read), so
// any number of threads may call them at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace oskeline {

using RuleResult = std::optional<std::string>;
using Rule = RuleResult (*)(std::string_view text);
using Rewriter = std::string (*)(std::string_view text);

}  // namespace oskeline
