// Test support: a SentencePiece model made by hand with one piece per
// printable ASCII character (the space excepted) and "▁", all of equal
// score, so that a text of n ASCII scalars encodes to n + 1 tokens and
// other scalars are skipped.
#pragma once

#include <string>

namespace sondrel::testing {

std::string pocketFixtureTokenizerBytes();

}  // namespace sondrel::testing
