// Texts of one mebibyte for the tests that bound how long the text rules of
// the speech-synthesis front ends take on outside text, and the check they
// share. A megabyte of any text takes about a second on one core; the bound
// sits far above that, for a loaded machine, and far below the minutes or
// hours a rule that is quadratic or worse in its input takes.
//
// Header-only, for test programs; any thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace sondrel::testing {

inline constexpr std::size_t kMegabyte = std::size_t{1} << 20;
inline constexpr std::chrono::seconds kMegabyteTimeBound{20};

// `unit` repeated to exactly `bytes` bytes (the last copy cut).
inline std::string repeatedTo(std::string_view unit, std::size_t bytes = kMegabyte) {
  std::string text;
  text.reserve(bytes + unit.size());
  while (text.size() < bytes) text += unit;
  text.resize(bytes);
  return text;
}

struct NamedText {
  const char* name;
  std::string text;
};

// Expects `transform` (text to the size of what it made of it) to take less
// than the bound on each text, and to make something of it.
template <class Transform>
void expectEachWithinTheTimeBound(const std::vector<NamedText>& texts, Transform transform) {
  for (const NamedText& entry : texts) {
    std::size_t made = 0;
    const auto start = std::chrono::steady_clock::now();
    made = transform(entry.text);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kMegabyteTimeBound) << entry.name;
    EXPECT_GT(made, 0u) << entry.name;
  }
}

}  // namespace sondrel::testing
