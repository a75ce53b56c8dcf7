// A toy grammar as the runtime loads it, for the transducer tests: the
// member's bytes through the loader, a failure to load reported as the
// test's own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "libs/oskeline/src/fst/loader.h"
#include "libs/oskeline/testing/toy_grammar.h"

namespace oskeline::testing {

inline std::shared_ptr<const fst::Grammar> loaded(const ToyGrammar& toy) {
  const std::string member = memberBytes(toy);
  auto grammar = fst::load_grammar(reinterpret_cast<const unsigned char*>(member.data()), member.size());
  EXPECT_TRUE(grammar.has_value());
  return grammar ? *grammar : nullptr;
}

}  // namespace oskeline::testing
