/*
 * Checks that measure parsing gives the same answer whatever order the unit table is walked in.
 * For each language the built-in table is copied, shuffled repeatedly and handed to the variant of
 * the parser that takes its units as an argument, and that answer is compared with the ordinary
 * parser's on the same rows. The seed changes with each run and is printed, so different runs try
 * different orders.
 */
#include "libs/oskeline/src/tn/unit_date_rows_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace oskeline::tn {
namespace {

// Unit matching never depends on the order of a table's entries.
template <typename Table, typename Entry>
void expectUnitOrderIsIrrelevant(std::string_view language, const Table& table, std::size_t size,
                                 RuleResult (*parse)(std::string_view),
                                 RuleResult (*parseWithUnits)(std::string_view,
                                                              std::span<const std::pair<std::string_view, Entry>>),
                                 std::span<const en::written_rows::Row> rows) {
  // An unordered_map cannot be shuffled, so its entries are copied into a vector, which also drops
  // the const from the keys so that pairs can be swapped.
  std::vector<std::pair<std::string_view, Entry>> shuffled(table.begin(), table.end());
  // Pins the exact number of units, so adding or removing one means changing the count passed
  // below. A failed assertion returns from this helper only, and the next language is still
  // checked.
  ASSERT_EQ(shuffled.size(), size) << language;
  const std::uint32_t seed = std::random_device{}();
  // The view need not end in a null byte, so its length is passed as the precision, which printf
  // requires to be an int.
  std::printf("%.*s unit order seed %u\n", static_cast<int>(language.size()), language.data(), seed);
  std::mt19937 shuffler(seed);
  for (int permutation = 0; permutation < 200; ++permutation) {
    // Each shuffle starts from the order the last one left, so repeating a failure means using its
    // seed from the first permutation on.
    std::shuffle(shuffled.begin(), shuffled.end(), shuffler);
    for (const en::written_rows::Row& row : rows) {
      ASSERT_EQ(parseWithUnits(row.input, shuffled), parse(row.input))
          << language << " " << row.input << ", seed " << seed;
    }
  }
}

TEST(SixLanguageMeasureUnits, EveryTableGivesTheSameAnswersInEveryOrder) {
  expectUnitOrderIsIrrelevant<UnitTable, UnitInfo>("de", de::measure::UNITS(), 45, de::measure::parse,
                                                   de::measure::parse_with_units, unit_date_rows::kGermanMeasureRows);
  expectUnitOrderIsIrrelevant<UnitTable, UnitInfo>("es", es::measure::UNITS(), 42, es::measure::parse,
                                                   es::measure::parse_with_units, unit_date_rows::kSpanishMeasureRows);
  expectUnitOrderIsIrrelevant<UnitTable, UnitInfo>("fr", fr::measure::UNITS.deref(), 47, fr::measure::parse,
                                                   fr::measure::parse_with_units, unit_date_rows::kFrenchMeasureRows);
  expectUnitOrderIsIrrelevant<UnitTable, UnitInfo>("hi", hi::measure::UNITS(), 44, hi::measure::parse,
                                                   hi::measure::parse_with_units, unit_date_rows::kHindiMeasureRows);
  // Japanese and Chinese units have one spoken form for every count, hence the other table and
  // entry types.
  expectUnitOrderIsIrrelevant<SpokenUnitTable, SpokenUnit>("ja", ja::measure::UNITS(), 45, ja::measure::parse,
                                                           ja::measure::parse_with_units,
                                                           unit_date_rows::kJapaneseMeasureRows);
  expectUnitOrderIsIrrelevant<SpokenUnitTable, SpokenUnit>("zh", zh::measure::UNITS(), 39, zh::measure::parse,
                                                           zh::measure::parse_with_units,
                                                           unit_date_rows::kChineseMeasureRows);
}

}  // namespace
}  // namespace oskeline::tn
