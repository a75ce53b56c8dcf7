// Test-only: how well each reference sound is found in a recording, for the
// real-window tests that check what a recording holds. Prints one line per
// reference, its median piece match (0 to 1; see speech_match.h).
//
//   korvello_speech_match <recording> <reference>...
#include <cstdio>

#include "platform/audio/testing/speech_match.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <recording> <reference>...\n", argv[0]);
    return 2;
  }
  const std::vector<float> recorded = korvello::testing::decodedMonoAt4k(argv[1]);
  for (int i = 2; i < argc; ++i) {
    const double match = korvello::testing::medianPieceMatch(recorded, korvello::testing::decodedMonoAt4k(argv[i]));
    std::printf("%.3f %s\n", match, argv[i]);
  }
  return 0;
}
