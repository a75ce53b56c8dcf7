// The mark-up that joins the two grammars of a language through the
// classify-verbalize driver: the classify grammar writes a token as
//   tokens { <class> { <field>: "<value>" ... preserve_order: true } }
// and the driver hands the verbalize grammar the token's one candidate text
//   ' tokens {  <class> { <field>: "<value>" ... preserve_order: true  }  } '
// (a token without preserve_order has its fields tried in every order). Both
// sides are built from the functions here, so that they agree byte for byte.
#pragma once

#include "libs/oskeline/tools/grammar_builder/sketch.h"

#include <string>
#include <string_view>

namespace oskeline::grammar_builder {

// Weights that rank a text's readings: each piece passed through as a name
// costs one, a class token less whatever it covers, so the cheapest path
// reads as much as it can; among classes that read the same text, the one
// the rules try first is the cheapest.
inline constexpr float kNameWeight = 1.0f;
float classWeight(int order);

// --- The classify side: what it writes ---------------------------------------

std::string nameToken(std::string_view value);
std::string classOpen(std::string_view className);       // "tokens { money { "
inline constexpr std::string_view kClassClose = "} } ";
std::string fieldOpen(std::string_view field);            // "major: \""
inline constexpr std::string_view kFieldClose = "\" ";
inline constexpr std::string_view kPreserveOrder = "preserve_order: true ";

// --- The verbalize side: what it reads ----------------------------------------

inline constexpr std::string_view kNameCandidateOpen = " tokens { name: \"";
inline constexpr std::string_view kNameCandidateClose = "\"  } ";
std::string classCandidateOpen(std::string_view className);  // " tokens {  money { "
inline constexpr std::string_view kClassCandidateClose = " }  } ";
// A field's opening is the same text on both sides.

}  // namespace oskeline::grammar_builder
