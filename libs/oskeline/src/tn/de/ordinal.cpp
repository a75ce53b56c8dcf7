#include "libs/oskeline/src/tn/de/ordinal.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/de/number_words.h"

#include <algorithm>
#include <array>

namespace oskeline::tn::de::ordinal {

namespace {

constexpr std::array<std::string_view, 9> kGermanFixedOrdinals = {
    "", "erste", "zweite", "dritte", "vierte", "fuenfte", "sechste", "siebte", "achte"};

// Dative and accusative articles, the prepositions that hold one, and the
// possessives and indefinite articles in the cases that take the ending
// "-en" ("ihren 40. Geburtstag").
constexpr std::string_view kGermanEnWords[] = {
    "den",    "dem",    "des",    "am",     "im",     "vom",     "zum",    "zur",    "beim",  "einen",
    "einem",  "eines",  "ihren",  "ihrem",  "ihres",  "seinen",  "seinem", "seines", "meinen", "meinem",
    "meines", "deinen", "deinem", "unseren", "unserem", "unseres", "euren",  "eurem",
    // A feminine dative or genitive ("in einer 2. Runde", "zu unserer 3. Reise").
    "einer",  "ihrer",  "seiner", "meiner", "deiner", "unserer", "eurer"};
// Prepositions that take a date without an article ("bis 31. Maerz"); before
// a bare number ("bis 67.") the full stop is the sentence's.
constexpr std::string_view kGermanDateWords[] = {"bis", "ab", "seit", "vor", "nach"};
// The nominative articles: the weak ending "-e".
constexpr std::string_view kGermanEWords[] = {"der", "die", "das"};
// The indefinite article and the possessives without an ending, before a
// masculine noun in the nominative: the strong ending "-er" ("Ihr 21.
// Geburtstag" is "einundzwanzigster").
constexpr std::string_view kGermanErWords[] = {"ein", "kein", "mein", "dein", "sein", "ihr", "unser", "euer"};
// Common neuter nouns, after which those words take "-es" ("Sein 3. Kind"
// is "drittes"): the noun tells the gender, which the article does not.
constexpr std::string_view kGermanNeuterNouns[] = {
    "Kind",     "Enkelkind", "Baby",     "Mal",      "Jahr",     "Lebensjahr", "Schuljahr", "Semester",
    "Quartal",  "Jahrzehnt", "Jahrhundert", "Buch",  "Album",    "Kapitel",    "Lied",      "Konzert",
    "Spiel",    "Tor",       "Rennen",   "Turnier",  "Treffen",  "Gespr\u00E4ch", "Interview", "Projekt",
    "Auto",     "Haus",      "Zimmer",   "Stockwerk", "Geschoss", "Glas",      "Bier",      "Bild",
    "Foto",     "Video",     "Mitglied", "Team",     "Land",     "Programm",   "Modell",    "Produkt",
    "Angebot",  "Ergebnis",  "Level",    "Paar",     "St\u00FCck", "Date",    "Training",  "Update"};

// The ordinal of 1 to 19.
std::string germanSmallOrdinal(std::uint32_t value) {
  if (value <= 8) return std::string(kGermanFixedOrdinals[value]);
  return number_to_words(value) + "te";
}

// "3." alone.
RuleResult bareOrdinal(std::string_view text) {
  if (text.size() < 2 || text.back() != '.') return std::nullopt;
  const std::string_view digits = text.substr(0, text.size() - 1);
  if (!text_routines::all_ascii_digits(digits)) return std::nullopt;
  const std::optional<std::uint32_t> value = text_routines::parse_u32(digits);
  if (!value || *value == 0) return std::nullopt;
  return ordinal_words(*value);
}

}  // namespace

std::span<const std::string_view> en_words() { return kGermanEnWords; }
std::span<const std::string_view> e_words() { return kGermanEWords; }
std::span<const std::string_view> er_words() { return kGermanErWords; }
std::span<const std::string_view> neuter_nouns() { return kGermanNeuterNouns; }

std::span<const std::string_view> date_words() { return kGermanDateWords; }

Ending ending_after(std::string_view word, bool date) {
  std::string lowered(word);
  if (!lowered.empty() && lowered[0] >= 'A' && lowered[0] <= 'Z') lowered[0] = static_cast<char>(lowered[0] - 'A' + 'a');
  const auto listed = [&](std::span<const std::string_view> words) {
    return std::find(words.begin(), words.end(), lowered) != words.end();
  };
  if (listed(kGermanEnWords) || (date && listed(kGermanDateWords))) return Ending::en;
  if (listed(kGermanEWords)) return Ending::e;
  return Ending::none;
}

std::string ordinal_words(std::uint32_t value) {
  if (value < 20) return germanSmallOrdinal(value);
  const std::string words = number_to_words(value);
  // A hundred and more ending in 1 to 19 takes that ending's ordinal
  // ("einhunderterste", not "einhunderteinsste").
  const std::uint32_t rest = value % 100;
  if (value >= 100 && rest >= 1 && rest <= 19) {
    const std::string restWords = number_to_words(rest);
    if (words.ends_with(restWords)) {
      return words.substr(0, words.size() - restWords.size()) + germanSmallOrdinal(rest);
    }
  }
  return words + "ste";
}

RuleResult parse(std::string_view text) {
  text = text_routines::trim(text);
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return bareOrdinal(text);
  const std::string_view word = text.substr(0, space);
  const Ending ending = ending_after(word, false);
  const std::string_view rest = text_routines::trim(text.substr(space + 1));
  if (ending == Ending::none) {
    std::string lowered(word);
    if (lowered[0] >= 'A' && lowered[0] <= 'Z') lowered[0] = static_cast<char>(lowered[0] - 'A' + 'a');
    if (std::find(std::begin(kGermanErWords), std::end(kGermanErWords), lowered) == std::end(kGermanErWords)) {
      return std::nullopt;
    }
    if (const std::size_t gap = rest.find(' '); gap != std::string_view::npos) {
      const std::string_view noun = text_routines::trim(rest.substr(gap + 1));
      const RuleResult ordinal = bareOrdinal(rest.substr(0, gap));
      if (!ordinal || std::find(std::begin(kGermanNeuterNouns), std::end(kGermanNeuterNouns), noun) ==
                          std::end(kGermanNeuterNouns)) {
        return std::nullopt;
      }
      return std::string(word) + " " + *ordinal + "s " + std::string(noun);
    }
    const RuleResult ordinal = bareOrdinal(rest);
    if (!ordinal) return std::nullopt;
    return std::string(word) + " " + *ordinal + "r";
  }
  const std::string suffix = ending == Ending::en ? "n" : "";
  // "am 3. und 4.": both agree with the word before the first.
  if (const std::size_t join = rest.find(" und "); join != std::string_view::npos) {
    const RuleResult first = bareOrdinal(rest.substr(0, join));
    const RuleResult second = bareOrdinal(text_routines::trim(rest.substr(join + 5)));
    if (!first || !second) return std::nullopt;
    return std::string(word) + " " + *first + suffix + " und " + *second + suffix;
  }
  const RuleResult ordinal = bareOrdinal(rest);
  if (!ordinal) return std::nullopt;
  return std::string(word) + " " + *ordinal + suffix;
}

}  // namespace oskeline::tn::de::ordinal
