/*
 * Compares what probes answer about the starting values of a library's types with the rows of a
 * tab-separated table, and collects differences as messages instead of stopping at the first.
 * parseStartingValueTable turns the text into rows, probes gather in one registry, and
 * checkStartingValues joins the two by library, owner and property. For a matched answer,
 * startingValueMismatch decides by the row's type, with describeStartingValue wording what was
 * answered. The report holds strings of its own, so it may outlive the table and the probes.
 */
#include "core/testing/starting_values.h"

#include <bit>
#include <charconv>
#include <cstdlib>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "core/file_io.h"

namespace korvello::testing {
namespace {

// The types a row may name. Each needs its own branch in startingValueMismatch: a name added only
// here would pass the parser and then fail as an unknown type once an answer is compared.
const std::set<std::string, std::less<>>& startingValueTypes() {
  static const std::set<std::string, std::less<>> types = {"int64", "int32", "float", "double",
                                                           "text",  "case",  "state", "object"};
  return types;
}

// These words are also the table's vocabulary: startingValueMismatch compares them with the row's
// value text, so a row must say "non-zero", and changing a word here breaks the rows that use it.
std::string_view startingStateName(StartingState state) {
  switch (state) {
    case StartingState::absent:
      return "absent";
    case StartingState::present:
      return "present";
    case StartingState::zero:
      return "zero";
    case StartingState::nonZero:
      return "non-zero";
    case StartingState::emptyList:
      return "empty list";
    case StartingState::nonEmptyList:
      return "non-empty list";
    case StartingState::emptyMap:
      return "empty map";
    case StartingState::nonEmptyMap:
      return "non-empty map";
  }
  return "unknown";
}

// What a probe answered, for messages.
std::string describeStartingValue(const StartingValue& value) {
  struct Describe {
    std::string operator()(std::int64_t v) const { return fmt::format("int64 {}", v); }
    std::string operator()(std::int32_t v) const { return fmt::format("int32 {}", v); }
    std::string operator()(float v) const {
      return fmt::format("float {} (bits {:#010x})", v, std::bit_cast<std::uint32_t>(v));
    }
    std::string operator()(double v) const {
      return fmt::format("double {} (bits {:#018x})", v, std::bit_cast<std::uint64_t>(v));
    }
    std::string operator()(const std::string& v) const { return fmt::format("text \"{}\"", v); }
    std::string operator()(const StartingCase& v) const { return fmt::format("case {}", v.name); }
    std::string operator()(StartingState v) const { return fmt::format("state {}", startingStateName(v)); }
    std::string operator()(const StartingObjectCheck& v) const {
      return fmt::format("object check {}: {}", v.holds ? "held" : "failed", v.detail);
    }
    std::string operator()(const StartingValueUnobservable& v) const {
      return fmt::format("unobservable: {}", v.reason);
    }
  };
  return std::visit(Describe{}, value);
}

// Accepts the text only when from_chars uses all of it and the number fits: "16000" gives 16000,
// while "16000x", an empty text, or 3000000000 read as int32 give no value.
template <class Integer>
std::optional<Integer> parsedInteger(std::string_view text) {
  Integer value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Whether the answer is the row's value, bit for bit in the row's type;
// the message says why not.
std::optional<std::string> startingValueMismatch(const StartingValueRow& row, const StartingValue& answer) {
  const std::string wanted = fmt::format("a {} row of value {}", row.type, row.value);
  const std::string got = "answered " + describeStartingValue(answer) + " for " + wanted;
  if (row.type == "int64") {
    // get_if gives null when the answer holds another alternative, so the right number in the
    // wrong type fails. A row whose text is no int64 fails too, whatever the answer.
    const auto* v = std::get_if<std::int64_t>(&answer);
    const auto expected = parsedInteger<std::int64_t>(row.value);
    if (v == nullptr || !expected || *v != *expected) return got;
  } else if (row.type == "int32") {
    const auto* v = std::get_if<std::int32_t>(&answer);
    const auto expected = parsedInteger<std::int32_t>(row.value);
    if (v == nullptr || !expected || *v != *expected) return got;
  } else if (row.type == "float") {
    const auto* v = std::get_if<float>(&answer);
    // strtof rounds the text straight to float, without a double in between. Comparing bits keeps
    // 0.0 and -0.0 apart, which == would take as equal, and lets a NaN match one of the same bits.
    const float expected = std::strtof(row.value.c_str(), nullptr);
    if (v == nullptr || std::bit_cast<std::uint32_t>(*v) != std::bit_cast<std::uint32_t>(expected)) return got;
  } else if (row.type == "double") {
    const auto* v = std::get_if<double>(&answer);
    const double expected = std::strtod(row.value.c_str(), nullptr);
    if (v == nullptr || std::bit_cast<std::uint64_t>(*v) != std::bit_cast<std::uint64_t>(expected)) return got;
  } else if (row.type == "text") {
    const auto* v = std::get_if<std::string>(&answer);
    if (v == nullptr || *v != row.value) return got;
  } else if (row.type == "case") {
    const auto* v = std::get_if<StartingCase>(&answer);
    if (v == nullptr || v->name != row.value) return got;
  } else if (row.type == "state") {
    const auto* v = std::get_if<StartingState>(&answer);
    if (v == nullptr || startingStateName(*v) != row.value) return got;
  } else if (row.type == "object") {
    const auto* v = std::get_if<StartingObjectCheck>(&answer);
    // The row's value text is not compared for an object: the probe's own verdict decides, and the
    // text only appears in the message.
    if (v == nullptr || !v->holds) return got;
  } else {
    // parseStartingValueTable refuses such a type, so this meets only rows built some other way.
    return "unknown type " + row.type;
  }
  return std::nullopt;
}

// A function-local static is built on first use, so a probe registering from another translation
// unit's static initializer finds the vector ready, whatever the order of initialization.
std::vector<StartingValueProbe>& startingValueRegistry() {
  static std::vector<StartingValueProbe> probes;
  return probes;
}

}  // namespace

std::vector<StartingValueRow> parseStartingValueTable(std::string_view contents) {
  std::vector<StartingValueRow> rows;
  int line = 0;
  for (std::size_t start = 0; start < contents.size();) {
    std::size_t end = contents.find('\n', start);
    if (end == std::string_view::npos) end = contents.size();
    const std::string_view text = contents.substr(start, end - start);
    start = end + 1;
    // The count goes up before the test for emptiness, so blank lines are skipped yet still
    // counted, and messages give the line's true place in the text.
    if (++line == 1 || text.empty()) continue;
    std::vector<std::string> columns;
    // Splitting keeps empty columns: n tabs make n + 1 columns, so a row that ends in a tab has an
    // empty last column and still counts as six.
    for (std::size_t from = 0;;) {
      const std::size_t tab = text.find('\t', from);
      columns.emplace_back(text.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    if (columns.size() != 6) {
      throw std::runtime_error(fmt::format("starting values, line {}: {} columns, expected 6", line, columns.size()));
    }
    if (!startingValueTypes().contains(columns[4])) {
      throw std::runtime_error(fmt::format("starting values, line {}: unknown type {}", line, columns[4]));
    }
    rows.push_back({columns[0], columns[1], columns[2], columns[3], columns[4], columns[5], line});
  }
  return rows;
}

std::vector<StartingValueRow> readStartingValueTable() {
  return parseStartingValueTable(readFileContents(KORVELLO_STARTING_VALUES_TABLE));
}

const std::vector<StartingValueProbe>& registeredStartingValueProbes() { return startingValueRegistry(); }

bool registerStartingValueProbe(std::string library, std::string owner, void (*answer)(StartingValueAnswers&)) {
  startingValueRegistry().push_back({std::move(library), std::move(owner), answer});
  return true;
}

StartingValueReport checkStartingValues(const std::vector<StartingValueRow>& table, std::string_view library,
                                        const std::vector<StartingValueProbe>& probes) {
  StartingValueReport report;
  std::set<std::string, std::less<>> probedOwners;
  for (const StartingValueProbe& probe : probes) {
    if (probe.library != library) continue;
    // The owner counts as probed from here on, even if a check below fails, so it is not listed as
    // unprobed as well. A second probe of it is reported and not run.
    if (!probedOwners.insert(probe.owner).second) {
      report.failures.push_back(fmt::format("{}: probed twice", probe.owner));
      continue;
    }
    // Points into the caller's table, which must stay unchanged while the probes run. For a
    // doubled property the first row stays and is the one compared.
    std::map<std::string, const StartingValueRow*, std::less<>> rows;
    for (const StartingValueRow& row : table) {
      if (row.library != library || row.owner != probe.owner) continue;
      if (!rows.emplace(row.property, &row).second) {
        report.failures.push_back(
            fmt::format("{}.{} (line {}): a second row of the property", probe.owner, row.property, row.line));
      }
    }
    if (rows.empty()) {
      report.failures.push_back(fmt::format("{}: probed, but the table has no row of it", probe.owner));
      continue;
    }
    StartingValueAnswers answers;
    try {
      probe.answer(answers);
    } catch (const std::exception& e) {
      // Answers given before the throw are dropped: the owner gets this one failure and not one
      // more for each of its rows.
      report.failures.push_back(fmt::format("{}: the probe threw: {}", probe.owner, e.what()));
      continue;
    }
    std::set<std::string, std::less<>> answered;
    for (const auto& [property, answer] : answers.answers()) {
      const auto row = rows.find(property);
      if (row == rows.end()) {
        report.failures.push_back(fmt::format("{}.{}: answered, but not a row of the table", probe.owner, property));
        continue;
      }
      // Only the first answer to a property is compared. It is marked as answered before its value
      // is looked at, so a wrong value or an empty reason is not also reported as not answered.
      if (!answered.insert(property).second) {
        report.failures.push_back(fmt::format("{}.{}: answered twice", probe.owner, property));
        continue;
      }
      if (const auto* unobservable = std::get_if<StartingValueUnobservable>(&answer)) {
        if (unobservable->reason.empty()) {
          report.failures.push_back(fmt::format("{}.{}: unobservable without a reason", probe.owner, property));
        } else {
          report.reasons.push_back(fmt::format("{}.{}: {}", probe.owner, property, unobservable->reason));
        }
        continue;
      }
      if (auto mismatch = startingValueMismatch(*row->second, answer)) {
        report.failures.push_back(
            fmt::format("{}.{} (line {}): {}", probe.owner, property, row->second->line, *mismatch));
      }
    }
    for (const auto& [property, row] : rows) {
      if (!answered.contains(property)) {
        report.failures.push_back(fmt::format("{}.{} (line {}): not answered", probe.owner, property, row->line));
      }
    }
  }
  std::set<std::string, std::less<>> listed;
  for (const StartingValueRow& row : table) {
    if (row.library == library && !probedOwners.contains(row.owner) && listed.insert(row.owner).second) {
      report.unprobedOwners.push_back(row.owner);
    }
  }
  return report;
}

}  // namespace korvello::testing
