/*
 * Tests the starting value check against a small planted table, so that its verdicts are known in
 * advance. correctGaugeAnswers gives answers that match the table, a case changes them, and
 * checkPlanted replays them through a probe into checkStartingValues. One test expects a clean
 * report, one expects a single failure for each departure, and the last covers the parser and the
 * committed table. Failure texts quote line numbers and cases use list positions, so the table,
 * the answers and the expectations have to change together.
 */
#include "core/testing/starting_values.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>

namespace korvello::testing {
namespace {

constexpr std::string_view kPlantedTable =
    "library\towner\tkind\tproperty\ttype\tvalue\n"
    "toy\tGauge\tconstant\tcount\tint64\t16000\n"
    "toy\tGauge\tstored default\tratio\tfloat\t0.43429446\n"
    "toy\tGauge\tstored default\tseconds\tdouble\t15.0\n"
    "toy\tGauge\tlogger\tlogger.category\ttext\tGauge\n"
    "toy\tGauge\tconstant\tmode\tcase\tdihard3\n"
    "toy\tGauge\tstarting state\tcache\tstate\tempty map\n"
    "toy\tGauge\tstarting state\tmodel\tstate\tabsent\n"
    "toy\tGauge\tdefault object\tlock\tobject\ta new lock\n"
    "toy\tUnbuilt\tconstant\twidth\tint32\t3\n"
    "other\tGauge\tconstant\tcount\tint64\t1\n";

// The answers of a correct probe, as a list the cases change.
using PlantedAnswers = std::vector<std::pair<std::string, StartingValue>>;

// In the order of the table's Gauge rows, because the cases change answers by position: 0 is
// count, 1 ratio, 2 seconds, up to 7 for lock. The cache and the model go through emptiness and
// absence, which tests those helpers too.
PlantedAnswers correctGaugeAnswers() {
  const std::map<std::string, int> emptyCache;
  const std::optional<int> model;
  return {
      {"count", StartingValue(std::int64_t{16000})},
      {"ratio", StartingValue(0.43429446f)},
      {"seconds", StartingValue(15.0)},
      {"logger.category", StartingValue(std::string("Gauge"))},
      {"mode", StartingValue(StartingCase{"dihard3"})},
      {"cache", StartingValue(emptiness(emptyCache))},
      {"model", StartingValue(absence(model))},
      {"lock", StartingValue(StartingObjectCheck{true, "two gauges, two locks"})},
  };
}

StartingValueReport checkPlanted(PlantedAnswers answers) {
  // The probe is a plain function: its answers come through this slot.
  static PlantedAnswers planted;
  // Each call replaces the answers of the one before, so calls must not overlap.
  planted = std::move(answers);
  const std::vector<StartingValueProbe> probes = {
      {"toy", "Gauge",
       [](StartingValueAnswers& a) {
         for (const auto& [property, value] : planted) {
           std::visit(
               [&, property = property](const auto& v) {
                 using V = std::decay_t<decltype(v)>;
                 // The branches have to be if constexpr: v.name would not compile for an int64.
                 // The last branch takes the numbers and the text, and value then deduces the
                 // exact type, so an int32 planted for an int64 stays an int32.
                 if constexpr (std::is_same_v<V, StartingCase>) {
                   a.caseName(property, v.name);
                 } else if constexpr (std::is_same_v<V, StartingState>) {
                   a.state(property, v);
                 } else if constexpr (std::is_same_v<V, StartingObjectCheck>) {
                   a.object(property, v.holds, v.detail);
                 } else if constexpr (std::is_same_v<V, StartingValueUnobservable>) {
                   a.unobservable(property, v.reason);
                 } else {
                   a.value(property, v);
                 }
               },
               value);
         }
       }},
  };
  return checkStartingValues(parseStartingValueTable(kPlantedTable), "toy", probes);
}

TEST(StartingValuesHarness, ACorrectProbePassesAndUnprobedOwnersAreListed) {
  const StartingValueReport report = checkPlanted(correctGaugeAnswers());
  EXPECT_THAT(report.failures, ::testing::IsEmpty());
  EXPECT_THAT(report.unprobedOwners, ::testing::ElementsAre("Unbuilt"));

  PlantedAnswers reasoned = correctGaugeAnswers();
  // An answer with a reason stands in for the float that row 1 wants: it satisfies the row and
  // moves to the reasons.
  reasoned[1].second = StartingValueUnobservable{"not built yet"};
  const StartingValueReport withReason = checkPlanted(reasoned);
  EXPECT_THAT(withReason.failures, ::testing::IsEmpty());
  EXPECT_THAT(withReason.reasons, ::testing::ElementsAre("Gauge.ratio: not built yet"));
}

TEST(StartingValuesHarness, EveryKindOfDepartureFromTheTableFails) {
  struct Departure {
    const char* name;
    std::function<void(PlantedAnswers&)> plant;
    const char* failure;
  };
  // Each entry makes one change and gives the start of the one message it must cause. The double
  // 0.43429446 fails by its type alone, the nextafter float by a last-place difference in its
  // bits, and erasing position 2 leaves seconds unanswered.
  const Departure departures[] = {
      {"a wrong value", [](PlantedAnswers& a) { a[0].second = std::int64_t{16001}; }, "Gauge.count (line 2): answered"},
      {"a double for a single", [](PlantedAnswers& a) { a[1].second = 0.43429446; },
       "Gauge.ratio (line 3): answered double"},
      {"a float one step off", [](PlantedAnswers& a) { a[1].second = std::nextafter(0.43429446f, 0.0f); },
       "Gauge.ratio (line 3): answered float"},
      {"a 32-bit integer for a 64-bit one", [](PlantedAnswers& a) { a[0].second = std::int32_t{16000}; },
       "Gauge.count (line 2): answered int32"},
      {"another text", [](PlantedAnswers& a) { a[3].second = std::string("gauge"); }, "Gauge.logger.category"},
      {"another case", [](PlantedAnswers& a) { a[4].second = StartingCase{"ami"}; }, "Gauge.mode"},
      {"a list for a map", [](PlantedAnswers& a) { a[5].second = emptiness(std::vector<int>{}); }, "Gauge.cache"},
      {"a present value", [](PlantedAnswers& a) { a[6].second = absence(std::optional<int>(1)); }, "Gauge.model"},
      {"a failed object check",
       [](PlantedAnswers& a) {
         a[7].second = StartingObjectCheck{false, "one lock"};
       },
       "Gauge.lock (line 9): answered object check failed: one lock"},
      {"an extra property", [](PlantedAnswers& a) { a.emplace_back("extra", std::int64_t{1}); },
       "Gauge.extra: answered, but not a row of the table"},
      {"a missing row", [](PlantedAnswers& a) { a.erase(a.begin() + 2); }, "Gauge.seconds (line 4): not answered"},
      {"a property answered twice", [](PlantedAnswers& a) { a.push_back(a[0]); }, "Gauge.count: answered twice"},
      {"a reason left empty", [](PlantedAnswers& a) { a[0].second = StartingValueUnobservable{""}; },
       "Gauge.count: unobservable without a reason"},
  };
  for (const Departure& d : departures) {
    SCOPED_TRACE(d.name);
    // A fresh copy each time, so that departures do not add up.
    PlantedAnswers answers = correctGaugeAnswers();
    d.plant(answers);
    const StartingValueReport report = checkPlanted(answers);
    // Exactly one failure shows that a departure is not reported twice, say as wrong and as
    // unanswered. It is an ASSERT because the next line reads the first element.
    ASSERT_EQ(report.failures.size(), 1u) << ::testing::PrintToString(report.failures);
    EXPECT_THAT(report.failures[0], ::testing::StartsWith(d.failure));
  }

  // A probe of an owner the table does not know, and a second probe of one owner.
  const std::vector<StartingValueProbe> strays = {
      {"toy", "Stranger", [](StartingValueAnswers&) {}},
      {"toy", "Unbuilt", [](StartingValueAnswers& a) { a.value("width", std::int32_t{3}); }},
      {"toy", "Unbuilt", [](StartingValueAnswers&) {}}};
  // The first probe of Unbuilt answers its only row correctly. The second gives no answers, so had
  // it been run, width would also be reported as not answered. Gauge has eight rows and no probe
  // here, yet is listed once.
  const StartingValueReport stray = checkStartingValues(parseStartingValueTable(kPlantedTable), "toy", strays);
  EXPECT_THAT(stray.failures,
              ::testing::ElementsAre("Stranger: probed, but the table has no row of it", "Unbuilt: probed twice"));
  EXPECT_THAT(stray.unprobedOwners, ::testing::ElementsAre("Gauge"));
}

TEST(StartingValuesHarness, TheTableParsesAndRefusesMalformedRows) {
  // Ten rows without the header; the parser keeps the rows of other libraries.
  EXPECT_EQ(parseStartingValueTable(kPlantedTable).size(), 10u);
  // Five columns, the value missing; the next line has all six but a type outside the known set.
  EXPECT_THROW(parseStartingValueTable("header\ntoy\tGauge\tconstant\tcount\tint64\n"), std::runtime_error);
  EXPECT_THROW(parseStartingValueTable("header\ntoy\tGauge\tconstant\tcount\tlong\t1\n"), std::runtime_error);
  // The committed table parses, and every library's rows name an owner and a property.
  const std::vector<StartingValueRow> table = readStartingValueTable();
  // A floor rather than an exact count: the table can grow without a change here, but losing most
  // of its rows is noticed.
  EXPECT_GT(table.size(), 300u);
  for (const StartingValueRow& row : table) {
    EXPECT_FALSE(row.owner.empty() || row.property.empty() || row.value.empty()) << "line " << row.line;
    EXPECT_THAT(row.library, ::testing::AnyOf("sondrel", "lomarind", "tessivane", "brintholm")) << "line " << row.line;
  }
}

}  // namespace
}  // namespace korvello::testing
