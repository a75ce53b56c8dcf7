#include "libs/oskeline/src/tn/en/address.h"

namespace oskeline::tn::en::address {

namespace {

TextTable buildStreetSuffixes(const void*) {
  return makeTextTable({{"st", "Street"}, {"ave", "Avenue"}, {"blvd", "Boulevard"}, {"rd", "Road"},
                        {"dr", "Drive"}, {"ln", "Lane"}, {"ct", "Court"}, {"pl", "Place"}, {"ter", "Terrace"},
                        {"cir", "Circle"}, {"way", "Way"}, {"pkwy", "Parkway"}, {"hwy", "Highway"},
                        {"expy", "Expressway"}, {"sq", "Square"}, {"trl", "Trail"}});
}

TextTable buildDirections(const void*) {
  return makeTextTable({{"N", "North"}, {"S", "South"}, {"E", "East"}, {"W", "West"}, {"NE", "Northeast"},
                        {"NW", "Northwest"}, {"SE", "Southeast"}, {"SW", "Southwest"}});
}

TextTable buildStates(const void*) {
  return makeTextTable({
      {"AL", "Alabama"},        {"AK", "Alaska"},       {"AZ", "Arizona"},       {"AR", "Arkansas"},
      {"CA", "California"},     {"CO", "Colorado"},     {"CT", "Connecticut"},   {"DE", "Delaware"},
      {"FL", "Florida"},        {"GA", "Georgia"},      {"HI", "Hawaii"},        {"ID", "Idaho"},
      {"IL", "Illinois"},       {"IN", "Indiana"},      {"IA", "Iowa"},          {"KS", "Kansas"},
      {"KY", "Kentucky"},       {"LA", "Louisiana"},    {"ME", "Maine"},         {"MD", "Maryland"},
      {"MA", "Massachusetts"},  {"MI", "Michigan"},     {"MN", "Minnesota"},     {"MS", "Mississippi"},
      {"MO", "Missouri"},       {"MT", "Montana"},      {"NE", "Nebraska"},      {"NV", "Nevada"},
      {"NH", "New Hampshire"},  {"NJ", "New Jersey"},   {"NM", "New Mexico"},    {"NY", "New York"},
      {"NC", "North Carolina"}, {"ND", "North Dakota"}, {"OH", "Ohio"},          {"OK", "Oklahoma"},
      {"OR", "Oregon"},         {"PA", "Pennsylvania"}, {"RI", "Rhode Island"},  {"SC", "South Carolina"},
      {"SD", "South Dakota"},   {"TN", "Tennessee"},    {"TX", "Texas"},         {"UT", "Utah"},
      {"VT", "Vermont"},        {"VA", "Virginia"},     {"WA", "Washington"},    {"WV", "West Virginia"},
      {"WI", "Wisconsin"},      {"WY", "Wyoming"},
  });
}

}  // namespace

const Lazy<TextTable> SUFFIX(buildStreetSuffixes);
const Lazy<TextTable> DIRECTIONAL(buildDirections);
const Lazy<TextTable> STATE(buildStates);

}  // namespace oskeline::tn::en::address
