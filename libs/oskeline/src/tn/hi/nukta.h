// The eight precomposed Devanagari nukta consonants (U+0958 to U+095F) and
// the consonant each decomposes to, followed by U+093C: one list for every
// rule and grammar that writes them in canonical form.
#pragma once

namespace oskeline::tn::hi {

struct NuktaPair {
  char32_t precomposed;
  char32_t consonant;
};

inline constexpr char32_t kNukta = 0x093C;
inline constexpr NuktaPair kNuktaPairs[8] = {
    {0x0958, 0x0915}, {0x0959, 0x0916}, {0x095A, 0x0917}, {0x095B, 0x091C},
    {0x095C, 0x0921}, {0x095D, 0x0922}, {0x095E, 0x092B}, {0x095F, 0x092F},
};

}  // namespace oskeline::tn::hi
