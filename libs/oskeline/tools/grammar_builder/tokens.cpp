#include "libs/oskeline/tools/grammar_builder/tokens.h"

namespace oskeline::grammar_builder {

// Class tokens cost from 0.5 up, a hundredth more for each later class; a
// name costs 1, so a class token covering a piece always wins over it.
float classWeight(int order) { return 0.5f + 0.01f * static_cast<float>(order); }

std::string nameToken(std::string_view value) { return "tokens { name: \"" + std::string(value) + "\" } "; }

std::string classOpen(std::string_view className) { return "tokens { " + std::string(className) + " { "; }

std::string fieldOpen(std::string_view field) { return std::string(field) + ": \""; }

std::string classCandidateOpen(std::string_view className) { return " tokens {  " + std::string(className) + " { "; }

}  // namespace oskeline::grammar_builder
