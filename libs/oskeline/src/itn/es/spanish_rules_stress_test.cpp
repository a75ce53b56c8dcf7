// The Spanish spoken-to-written rules under the sanitizers: random texts of
// their vocabulary given to every rule, and eight threads that build the
// rules' tables together through the dispatcher.
#include "core/text/text.h"
#include "libs/oskeline/src/itn/es/cardinal.h"
#include "libs/oskeline/src/itn/es/date.h"
#include "libs/oskeline/src/itn/es/decimal.h"
#include "libs/oskeline/src/itn/es/electronic.h"
#include "libs/oskeline/src/itn/es/fraction.h"
#include "libs/oskeline/src/itn/es/measure.h"
#include "libs/oskeline/src/itn/es/money.h"
#include "libs/oskeline/src/itn/es/ordinal.h"
#include "libs/oskeline/src/itn/es/punctuation.h"
#include "libs/oskeline/src/itn/es/telephone.h"
#include "libs/oskeline/src/itn/es/time.h"
#include "libs/oskeline/src/itn/es/whitelist.h"
#include "libs/oskeline/src/normalize.h"
#include "libs/oskeline/testing/spanish_chain_rows.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace oskeline::itn::es {
namespace {

// The first test glues random words and joiners into texts and passes each one to the twelve rules
// and the number reader; it checks that an answer is valid UTF-8, not what it says. The second
// lets eight threads read the same rows through the dispatcher at once, then reads them again on
// one thread and compares. The tests share no data here, but the second needs a process in which
// the tables are still unbuilt, or its threads have nothing to race for.
constexpr auto kSpanishStressWords = std::to_array<std::string_view>({
    // Numbers and scales.
    "cero", "un", "uno", "una", "dos", "tres", "cinco", "nueve", "diez", "once", "quince", "dieciséis", "veinte",
    "veintiún", "veintiuno", "veintidós", "treinta", "noventa", "cien", "ciento", "doscientas", "quinientos",
    "novecientos", "mil", "millón", "millones", "millardo", "billón", "billones", "trillón", "trillones",
    "cuatrillón", "cuatrillones", "menos", "entre",
    // Ordinals and fractions.
    "primero", "primer", "tercera", "décimo", "decimoprimer", "vigésima", "centésimo", "medio", "media", "tercios",
    "cuartos", "onceavos", "vigésimos", "cientounavo", "treintaiunavos", "ciendosava",
    // Money and measures.
    "euros", "euro", "dólar", "dólares", "americanos", "estadounidenses", "peso", "pesos", "mexicanos", "yenes",
    "pesetas", "colón", "wones", "quetzales", "centavos", "céntimo", "céntimos", "chon", "chones", "kilómetros",
    "kilómetro", "por", "hora", "horas", "metros", "cúbicos", "kilos", "gramos", "mililitros", "litro", "segundos",
    "minutos", "grados", "celsius", "farenheit", "ciento", "porciento", "millas", "es", "igual", "a",
    // Dates and times.
    "enero", "mayo", "septiembre", "diciembre", "lunes", "miércoles", "sábado", "domingo", "siglo", "antes",
    "cristo", "el", "la", "las", "cuarto", "para", "tarde", "mañana", "pe", "eme", "u", "t", "c",
    // Addresses and letters.
    "arroba", "punto", "puntos", "barra", "guion", "guión", "doble", "ve", "signo", "interrogación", "te", "ese",
    "jota", "equis", "hache", "b", "5", "doctor", "doctora", "señorita", "estados", "unidos", "etcétera",
    // Joiners and marks.
    "coma", "y", "de", "con", "más", "extensión", "triple", "(a)", "(", ")", ",", ".", "?",
    // Capitals whose lowering changes their length or accent.
    "DÉCIMO", "MILLÓN", "Dólares", "SÁBADO", "Céntimos", "İ", "ẞ", "Cinco",
});
// The plain space is listed three times to be drawn more often, a third of the time. The others
// are wider or less usual blanks, and the empty joiner runs two words together, so "veinte" and
// "uno" can become "veinteuno".
constexpr auto kSpanishStressJoiners =
    std::to_array<std::string_view>({" ", " ", " ", "  ", "\u00A0", "\t", "\u2003", "\u3000", ""});

constexpr auto kSpanishStressRules = std::to_array<Rule>({
    whitelist::parse, punctuation::parse, time::parse, date::parse, money::parse, measure::parse,
    electronic::parse, ordinal::parse, fraction::parse, decimal::parse, cardinal::parse, telephone::parse,
});

std::string randomSpanishStressText(std::mt19937_64& random) {
  // The bounds of these distributions are inclusive, hence the minus one on each table size. A
  // text has one to eight words and therefore is never empty.
  std::uniform_int_distribution<std::size_t> length(1, 8);
  std::uniform_int_distribution<std::size_t> pickWord(0, kSpanishStressWords.size() - 1);
  std::uniform_int_distribution<std::size_t> pickJoiner(0, kSpanishStressJoiners.size() - 1);
  std::string text;
  const std::size_t count = length(random);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += kSpanishStressJoiners[pickJoiner(random)];
    text += kSpanishStressWords[pickWord(random)];
  }
  return text;
}

TEST(SpanishRandomTexts, EveryRuleAnswersValidUtf8OrNothing) {
#if defined(__SANITIZE_THREAD__)
  // The skip returns from the test, so under the thread sanitizer the rest is compiled but not
  // run.
  GTEST_SKIP() << "one thread: the address and undefined-behaviour builds cover it";
#endif
  std::uint64_t seed = std::random_device{}();
  // A given seed replaces the random one. It is read as decimal, and text that is no number gives
  // seed 0.
  if (const char* given = std::getenv("OSKELINE_SPANISH_SEED")) seed = std::strtoull(given, nullptr, 10);
  SCOPED_TRACE("OSKELINE_SPANISH_SEED=" + std::to_string(seed));
  std::mt19937_64 random(seed);
  for (int i = 0; i < 20000 && !::testing::Test::HasFailure(); ++i) {
    const std::string text = randomSpanishStressText(random);
    // Failures are looked at between texts, not between rules, so a text that breaks one rule is
    // still given to the others before the loop ends.
    for (const Rule rule : kSpanishStressRules) {
      if (const RuleResult answer = rule(text); answer && !korvello::text::isValidUtf8(*answer)) {
        ADD_FAILURE() << "\"" << text << "\" gave invalid UTF-8";
      }
    }
    // The result is a number, with no text to check; the call is made so that the sanitizers see
    // the reader work on the same input.
    static_cast<void>(cardinal::words_to_number(text));
  }
}

TEST(SpanishThreads, EightThreadsBuildingTheTablesTogetherAgreeWithOne) {
  // CTest runs each test in a process of its own, so the threads below are
  // the first to use every Spanish table and build it together.
  constexpr int kThreads = 8;
  const auto& rows = testing::kSpanishChainRows;
  // The outer vector gets its full size before any thread starts, and each thread appends to its
  // own element alone, so no lock is needed.
  std::vector<std::vector<std::string>> answers(kThreads);
  // Each thread waits here until all eight have arrived, so that their first calls overlap instead
  // of running one after another.
  std::latch start(kThreads);
  {
    // The threads join when this vector is destroyed at the end of the block. All answers are
    // complete before they are read below, and the latch outlives its users.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The index is captured by value because the loop goes on changing it while the threads run.
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (const testing::SpanishChainRow& row : rows) {
          answers[static_cast<std::size_t>(t)].push_back(normalize_with_lang(row.spoken, "es"));
        }
      });
    }
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // This reading comes after the threads and uses the tables they left behind. Comparing it with
    // the written form catches a table that is wrong for everyone, which agreement alone would not
    // show.
    const std::string alone = normalize_with_lang(rows[i].spoken, "es");
    EXPECT_EQ(alone, rows[i].written) << rows[i].spoken;
    // Every thread pushes one answer per row in row order, so index i means the same row in each
    // list.
    for (const auto& threadAnswers : answers) EXPECT_EQ(threadAnswers[i], alone) << rows[i].spoken;
  }
}

}  // namespace
}  // namespace oskeline::itn::es
