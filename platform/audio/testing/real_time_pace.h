// Test support: whether this build keeps the pace of real time. The
// sound-server tests play and record in real time. Under a sanitizer our
// code runs many times slower, and on a busy machine the captures then fall
// behind the server: how much of a tone a recording holds, how played speech
// lines up in it and which health events the capture's timeouts give say
// nothing about the code there. Those builds still run every capture path
// end to end, which is what they are for (the races), and their tests assert
// only what holds at any pace; an optimized build asserts everything.
#pragma once

namespace korvello::testing {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr bool kKeepsRealTimePace = false;
#else
inline constexpr bool kKeepsRealTimePace = true;
#endif

}  // namespace korvello::testing
