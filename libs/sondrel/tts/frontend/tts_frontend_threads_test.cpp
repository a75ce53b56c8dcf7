// The front end's once-built tables, expressions and shared models under
// first use from eight threads at once (thread sanitizer): every thread gets
// the single-thread result.
#include <gtest/gtest.h>

#include <array>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "libs/sondrel/tts/frontend/g2p_model.h"
#include "libs/sondrel/tts/frontend/multilingual_g2p_model.h"
#include "libs/sondrel/tts/frontend/say_as_interpreter.h"
#include "libs/sondrel/tts/frontend/ssml_processor.h"
#include "libs/sondrel/tts/frontend/text_normalizers.h"

namespace sondrel {
namespace {

// What one thread gets from each part of the front end. The two models are kept as addresses, so
// equality means that the threads share the very same object, not just equal ones.
struct FrontEndFirstUse {
  std::string sayAs;
  std::string english;
  std::string oskeline;
  std::string ssml;
  const void* g2p = nullptr;
  const void* multilingual = nullptr;
  friend bool operator==(const FrontEndFirstUse&, const FrontEndFirstUse&) = default;
};

FrontEndFirstUse frontEndResults() {
  FrontEndFirstUse result;
  result.sayAs = SayAsInterpreter::interpret("12/25/2023", "date", std::nullopt);
  result.english = EnglishTextNormalizer::applyRules("Meet at 3:30 pm in 1999");
  result.oskeline = OskelineTextNormalizer::normalize("42", OskelineTextNormalizer::Language::german);
  // Uses two kinds of element in one text, so more than one of the processor's expressions is
  // exercised.
  result.ssml = SSMLProcessor::process("I say <phoneme ph='a b'>x</phoneme> <say-as interpret-as='ordinal'>21</say-as>").text;
  result.g2p = &G2PModel::shared();
  result.multilingual = &MultilingualG2PModel::shared();
  return result;
}

TEST(TtsFrontEndThreads, FirstUseFromEightThreadsAgrees) {
  constexpr int kThreads = 8;
  std::array<FrontEndFirstUse, kThreads> results;
  // Holds every thread until the eighth has arrived, so that the first uses fall together;
  // otherwise an early thread could finish building before the others begin.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // `i` is captured by value because the loop goes on changing it. Each thread writes only its
    // own slot, so the array needs no lock.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      results[static_cast<std::size_t>(i)] = frontEndResults();
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Computed after the joins on purpose: done earlier, it would build the tables before the
  // threads could race for them.
  const FrontEndFirstUse single = frontEndResults();
  EXPECT_EQ(single.sayAs, "December twenty-fifth twenty twenty-three");
  EXPECT_EQ(single.english, "Meet at three thirty p m in nineteen ninety nine");
  EXPECT_EQ(single.ssml, "I say x twenty-first");
  for (const FrontEndFirstUse& result : results) EXPECT_EQ(result, single);
}

}  // namespace
}  // namespace sondrel
