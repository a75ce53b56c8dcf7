// Test support: the conformance of the libraries' starting values (the
// constants, stored defaults, loggers, default objects and starting states
// of their types) with one committed table, "testdata/starting_values.tsv":
// one row per value, with the columns library, owner, kind, property, type
// and value text.
//
// A probe, registered by a macro in its owner's test file, answers its
// owner's rows from new instances, each value in its C++ type:
//
//   KORVELLO_STARTING_VALUE_PROBE("sondrel", "VadManager", answers) {
//     answers.value("sampleRate", VadManager::sampleRate);   // std::int64_t
//     answers.state("vadModel", absence(manager.vadModel()));
//     answers.unobservable("queue", "not built yet");
//   }
//
// The check requires every row of each probed owner of a library, and only
// those, bit for bit in the row's type: a float row wants a float of the
// same bits, an int64 row a std::int64_t; a default object is answered by
// the probe's own check that two owners hold distinct objects in the stated
// state; a value that cannot be observed or is not built is answered with
// its reason. Owners of the table without a probe are listed.
//
// Thread rule: probes register during static initialization and run on the
// test's thread. Ownership rule: the registry lives for the whole program.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace korvello::testing {

struct StartingValueRow {
  std::string library;
  std::string owner;
  std::string kind;  // "constant", "stored default", "logger", "default object", "starting state"
  std::string property;
  std::string type;  // "int64", "int32", "float", "double", "text", "case", "state", "object"
  std::string value;
  int line = 0;  // in the table, for messages
};

// The table's rows; throws std::runtime_error naming the line of a row
// without six columns or of an unknown type. The first line is the header.
std::vector<StartingValueRow> parseStartingValueTable(std::string_view contents);
// testdata/starting_values.tsv of this source tree.
std::vector<StartingValueRow> readStartingValueTable();

// An enumeration case, by its name.
struct StartingCase {
  std::string name;
};
// A starting state; each has its opposite so that a probe reports what it saw.
enum class StartingState { absent, present, zero, nonZero, emptyList, nonEmptyList, emptyMap, nonEmptyMap };
// The probe's check of a default object: `holds` when two owners hold
// distinct objects in the stated state; `detail` says what was seen.
struct StartingObjectCheck {
  bool holds = false;
  std::string detail;
};
struct StartingValueUnobservable {
  std::string reason;
};
using StartingValue = std::variant<std::int64_t, std::int32_t, float, double, std::string, StartingCase, StartingState,
                                   StartingObjectCheck, StartingValueUnobservable>;

template <class T>
StartingState absence(const T& maybe) {
  return static_cast<bool>(maybe) ? StartingState::present : StartingState::absent;
}
template <class T>
StartingState zeroness(T number) {
  return number == T{} ? StartingState::zero : StartingState::nonZero;
}
template <class Container>
StartingState emptiness(const Container& container) {
  if constexpr (requires { typename Container::mapped_type; }) {
    return container.empty() ? StartingState::emptyMap : StartingState::nonEmptyMap;
  } else {
    return container.empty() ? StartingState::emptyList : StartingState::nonEmptyList;
  }
}

class StartingValueAnswers {
public:
  // A number or a text in its own type; chars, bools and other integer
  // widths are refused at compile time.
  template <class T>
  requires(std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::int32_t> || std::is_same_v<T, float> ||
           std::is_same_v<T, double> || std::is_same_v<T, std::string>) void value(std::string property, T answer) {
    add(std::move(property), StartingValue(std::move(answer)));
  }
  void text(std::string property, std::string answer) { add(std::move(property), StartingValue(std::move(answer))); }
  void caseName(std::string property, std::string name) {
    add(std::move(property), StartingValue(StartingCase{std::move(name)}));
  }
  void state(std::string property, StartingState answer) { add(std::move(property), StartingValue(answer)); }
  void object(std::string property, bool holds, std::string detail) {
    add(std::move(property), StartingValue(StartingObjectCheck{holds, std::move(detail)}));
  }
  void unobservable(std::string property, std::string reason) {
    add(std::move(property), StartingValue(StartingValueUnobservable{std::move(reason)}));
  }

  // In the order given; a property answered twice is kept twice (and fails).
  const std::vector<std::pair<std::string, StartingValue>>& answers() const { return answers_; }

private:
  void add(std::string property, StartingValue answer) {
    answers_.emplace_back(std::move(property), std::move(answer));
  }
  std::vector<std::pair<std::string, StartingValue>> answers_;
};

struct StartingValueProbe {
  std::string library;
  std::string owner;
  std::function<void(StartingValueAnswers&)> answer;
};

// Every probe of this program, in registration order.
const std::vector<StartingValueProbe>& registeredStartingValueProbes();
bool registerStartingValueProbe(std::string library, std::string owner, void (*answer)(StartingValueAnswers&));

struct StartingValueReport {
  std::vector<std::string> failures;        // each names the owner, the property and the table's line
  std::vector<std::string> unprobedOwners;  // of the library, in table order
  std::vector<std::string> reasons;         // "<owner>.<property>: <reason>"
};

// The probes of `library` against its rows of the table.
StartingValueReport checkStartingValues(const std::vector<StartingValueRow>& table, std::string_view library,
                                        const std::vector<StartingValueProbe>& probes);

}  // namespace korvello::testing

#define KORVELLO_STARTING_VALUES_JOIN2(a, b) a##b
#define KORVELLO_STARTING_VALUES_JOIN(a, b) KORVELLO_STARTING_VALUES_JOIN2(a, b)
#define KORVELLO_STARTING_VALUE_PROBE_WITH(library, owner, answers, id)                                                \
  static void KORVELLO_STARTING_VALUES_JOIN(korvelloStartingValueProbe,                                                \
                                            id)(::korvello::testing::StartingValueAnswers & answers);                  \
  [[maybe_unused]] static const bool KORVELLO_STARTING_VALUES_JOIN(korvelloStartingValueProbeRegistered, id) =         \
      ::korvello::testing::registerStartingValueProbe(library, owner,                                                  \
                                                      &KORVELLO_STARTING_VALUES_JOIN(korvelloStartingValueProbe, id)); \
  static void KORVELLO_STARTING_VALUES_JOIN(korvelloStartingValueProbe,                                                \
                                            id)(::korvello::testing::StartingValueAnswers & answers)
// Registers the function body that follows as the probe of the owner; the
// names it defines are unique within a translation unit.
#define KORVELLO_STARTING_VALUE_PROBE(library, owner, answers) \
  KORVELLO_STARTING_VALUE_PROBE_WITH(library, owner, answers, __COUNTER__)
