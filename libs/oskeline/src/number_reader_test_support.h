// A listener's ear for the numbers of a reading: a small reader of each
// language's number words, written apart from the library's own tables,
// gives back the numbers a reading says, so that a test can hold them to
// the numbers written.
#pragma once

#include "libs/oskeline/src/text_routines.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oskeline::number_reader {

// A number as a listener takes it: an integer and the digits after its
// decimal mark, trailing zeros dropped.
struct Value {
  // Holds no sign, not even for a negative number; `negative` carries it, since a whole part of 0
  // could not show the minus of "-0.5".
  std::int64_t whole = 0;
  std::string fraction;
  bool negative = false;
  // The zeros a code's digits say before its value ("null acht eins fuenf"
  // is "0815").
  std::string zeros;

  // Trims a copy, so the stored fraction keeps its zeros. Whole 3 with fraction "50" gives "3.5",
  // and with "00" it gives "3", without a point. This makes readings of 3.5 and 3.50 compare
  // equal.
  std::string text() const {
    std::string f = fraction;
    while (!f.empty() && f.back() == '0') f.pop_back();
    return (negative ? "-" : "") + zeros + std::to_string(whole) + (f.empty() ? "" : "." + f);
  }
};

// A `unit` is added or appended as a digit, and covers words up to the Spanish hundreds. A
// `multiplier` multiplies the units just before it, and a `scale` multiplies everything gathered
// since the last scale. `major` and `minor` are the two parts of a currency. The other kinds steer
// the parsing, and their entries carry an unused 0.
enum class Kind { unit, multiplier, scale, point, sign, joiner, major, minor };

struct Entry {
  std::int64_t value;
  Kind kind;
};

struct Reader {
  // `std::less<>` lets `find` take a `string_view`, so cutting a word at many places builds no
  // temporary strings.
  std::map<std::string, Entry, std::less<>> words;
  // Whether a word is cut into the pieces of the table ("fuenfundzwanzig").
  bool compounds = false;
  // A unit word after a tens word adds to it ("twenty three").
  bool tensTakeUnits = false;
};

// A language code not listed here gets the English table. The words are lower case, as `wordsOf`
// delivers them, and a later entry for the same word would replace an earlier one.
inline Reader makeReader(std::string_view lang) {
  Reader r;
  auto units = [&](std::initializer_list<std::pair<const char*, std::int64_t>> list) {
    for (const auto& [word, value] : list) r.words[word] = {value, Kind::unit};
  };
  auto kinds = [&](Kind kind, std::initializer_list<std::pair<const char*, std::int64_t>> list) {
    for (const auto& [word, value] : list) r.words[word] = {value, kind};
  };
  if (lang == "de") {
    // German leaves `tensTakeUnits` off: its units come before the tens inside one compound, so a
    // separate unit word after "zwanzig" is a new number.
    r.compounds = true;
    units({{"null", 0},       {"ein", 1},       {"eins", 1},       {"eine", 1},      {"einer", 1},     {"einem", 1},     {"einen", 1},     {"zwei", 2},
           {"zwo", 2},        {"drei", 3},      {"vier", 4},       {"fuenf", 5},     {"f\u00FCnf", 5},
           {"sechs", 6},      {"sieben", 7},    {"acht", 8},       {"neun", 9},      {"zehn", 10},
           {"elf", 11},       {"zwoelf", 12},   {"zw\u00F6lf", 12}, {"dreizehn", 13},  {"vierzehn", 14},
           {"fuenfzehn", 15}, {"sechzehn", 16}, {"siebzehn", 17},  {"achtzehn", 18}, {"neunzehn", 19},
           {"zwanzig", 20},   {"dreissig", 30}, {"drei\u00DFig", 30}, {"vierzig", 40}, {"fuenfzig", 50},
           {"sechzig", 60},   {"siebzig", 70},  {"achtzig", 80},   {"neunzig", 90}});
    kinds(Kind::multiplier, {{"hundert", 100}});
    kinds(Kind::scale, {{"tausend", 1000}, {"million", 1000000}, {"millionen", 1000000}, {"milliarde", 1000000000},
                        {"milliarden", 1000000000}});
    kinds(Kind::point, {{"komma", 0}});
    kinds(Kind::sign, {{"minus", 0}});
    kinds(Kind::joiner, {{"und", 0}});
    kinds(Kind::major, {{"euro", 0}, {"dollar", 0}});
    kinds(Kind::minor, {{"cent", 0}});
  } else if (lang == "es") {
    // The hundreds are units with their full value here, not multipliers, so "doscientos" is 200
    // by itself. The words that follow are added through the hundreds case in `tensBefore`.
    units({{"cero", 0},          {"un", 1},            {"uno", 1},          {"una", 1},          {"dos", 2},
           {"tres", 3},          {"cuatro", 4},        {"cinco", 5},        {"seis", 6},         {"siete", 7},
           {"ocho", 8},          {"nueve", 9},         {"diez", 10},        {"once", 11},        {"doce", 12},
           {"trece", 13},        {"catorce", 14},      {"quince", 15},      {"dieciseis", 16},   {"diecis\u00E9is", 16},
           {"diecisiete", 17},   {"dieciocho", 18},    {"diecinueve", 19},  {"veinte", 20},      {"veintiuno", 21},
           {"veintiuna", 21},    {"veinti\u00FAn", 21}, {"veintiun", 21}, {"veintidos", 22},  {"veintid\u00F3s", 22}, {"veintitres", 23},
           {"veintitr\u00E9s", 23}, {"veinticuatro", 24}, {"veinticinco", 25}, {"veintiseis", 26}, {"veintis\u00E9is", 26},
           {"veintisiete", 27},  {"veintiocho", 28},   {"veintinueve", 29}, {"treinta", 30},     {"cuarenta", 40},
           {"cincuenta", 50},    {"sesenta", 60},      {"setenta", 70},     {"ochenta", 80},     {"noventa", 90},
           {"cien", 100},        {"ciento", 100},      {"doscientos", 200}, {"doscientas", 200}, {"trescientos", 300},
           {"trescientas", 300}, {"cuatrocientos", 400}, {"quinientos", 500}, {"seiscientos", 600},
           {"setecientos", 700}, {"ochocientos", 800}, {"novecientos", 900}, {"cuatrocientas", 400},
           {"quinientas", 500}, {"seiscientas", 600}, {"setecientas", 700}, {"ochocientas", 800},
           {"novecientas", 900}});
    kinds(Kind::scale, {{"mil", 1000}, {"millon", 1000000}, {"mill\u00F3n", 1000000}, {"millones", 1000000}});
    kinds(Kind::point, {{"coma", 0}});
    kinds(Kind::sign, {{"menos", 0}});
    // "con" stands between an amount and its minor units, "y" between tens and units; both are
    // skipped where the number goes on after them.
    kinds(Kind::joiner, {{"y", 0}, {"con", 0}});
    kinds(Kind::major, {{"euro", 0}, {"euros", 0}, {"dolar", 0}, {"dolares", 0}, {"d\u00F3lares", 0}});
    kinds(Kind::minor, {{"centimo", 0}, {"centimos", 0}, {"c\u00E9ntimo", 0}, {"c\u00E9ntimos", 0}, {"centavos", 0}});
    r.tensTakeUnits = true;
  } else if (lang == "fr") {
    // There is no word for 70 or 90: "soixante-dix" is 60 plus 10. The entries "quatrevingt" and
    // "quatrevingts" match the spelling that `numbersOf` makes before the text is split at
    // hyphens.
    units({{"zero", 0},      {"z\u00E9ro", 0}, {"un", 1},        {"une", 1},          {"deux", 2},
           {"trois", 3},     {"quatre", 4},    {"cinq", 5},      {"six", 6},          {"sept", 7},
           {"huit", 8},      {"neuf", 9},      {"dix", 10},      {"onze", 11},        {"douze", 12},
           {"treize", 13},   {"quatorze", 14}, {"quinze", 15},   {"seize", 16},       {"vingt", 20},
           {"vingts", 20},   {"trente", 30},   {"quarante", 40}, {"cinquante", 50},   {"soixante", 60},
           {"quatrevingt", 80}, {"quatrevingts", 80}});
    kinds(Kind::multiplier, {{"cent", 100}, {"cents", 100}});
    kinds(Kind::scale, {{"mille", 1000}, {"million", 1000000}, {"millions", 1000000}});
    kinds(Kind::point, {{"virgule", 0}});
    kinds(Kind::sign, {{"moins", 0}});
    kinds(Kind::joiner, {{"et", 0}});
    kinds(Kind::major, {{"euro", 0}, {"euros", 0}, {"dollar", 0}, {"dollars", 0}});
    kinds(Kind::minor, {{"centime", 0}, {"centimes", 0}});
    r.tensTakeUnits = true;
  } else if (lang == "hi") {
    // `tensTakeUnits` stays off for Hindi, where a number such as 24 is one word ("chaubees") and
    // not tens followed by units.
    units({{"shunya", 0},  {"ek", 1},      {"do", 2},      {"teen", 3},     {"chaar", 4},   {"paanch", 5},
           {"chhah", 6},   {"chhe", 6},    {"saat", 7},    {"aath", 8},     {"nau", 9},     {"das", 10},
           {"gyaarah", 11}, {"baarah", 12}, {"terah", 13},  {"chaudah", 14}, {"pandrah", 15}, {"solah", 16},
           {"satrah", 17}, {"athaarah", 18}, {"bees", 20},  {"chaubees", 24}, {"pachchees", 25}, {"tees", 30},
           {"chaalees", 40},
           {"pachaas", 50}, {"saath", 60}, {"sattar", 70}, {"assi", 80},    {"nabbe", 90}});
    kinds(Kind::multiplier, {{"sau", 100}});
    kinds(Kind::scale, {{"hazaar", 1000}, {"lakh", 100000}, {"crore", 10000000}});
    kinds(Kind::point, {{"dashmlav", 0}, {"point", 0}});
    kinds(Kind::sign, {{"minus", 0}, {"rin", 0}});
    kinds(Kind::joiner, {{"aur", 0}});
    kinds(Kind::major, {{"rupaye", 0}, {"rupaya", 0}});
    kinds(Kind::minor, {{"paise", 0}, {"paisa", 0}});
  } else if (lang == "ja") {
    units({{"zero", 0}, {"rei", 0}, {"ichi", 1}, {"ni", 2},    {"san", 3},  {"yon", 4},  {"shi", 4}, {"go", 5},
           {"roku", 6}, {"nana", 7}, {"shichi", 7}, {"hachi", 8}, {"kyuu", 9}, {"ku", 9}});
    // Fused forms carry their complete value: "sanbyaku" has nothing pending before it, counts
    // once, and so gives 300. "ni juu san" is 2 times 10 plus 3.
    kinds(Kind::multiplier, {{"juu", 10},       {"hyaku", 100},  {"byaku", 100}, {"pyaku", 100},
                             {"sanbyaku", 300}, {"roppyaku", 600}, {"happyaku", 800}, {"sen", 1000},
                             {"zen", 1000},     {"sanzen", 3000}, {"hassen", 8000}});
    kinds(Kind::scale, {{"man", 10000}, {"oku", 100000000}});
    // The same letters are the number 10 in the English table; here they are the decimal mark.
    kinds(Kind::point, {{"ten", 0}});
    kinds(Kind::sign, {{"mainasu", 0}});
    kinds(Kind::major, {{"en", 0}});
  } else if (lang == "zh") {
    units({{"ling", 0}, {"yi", 1}, {"er", 2}, {"liang", 2}, {"san", 3}, {"si", 4}, {"wu", 5}, {"liu", 6},
           {"qi", 7},   {"ba", 8}, {"jiu", 9}});
    // Tens are built by multiplying: "er shi san" is 2 times 10 plus 3. A "ling" inside a number
    // adds 0, so "yi bai ling wu" comes to 105.
    kinds(Kind::multiplier, {{"shi", 10}, {"bai", 100}, {"qian", 1000}});
    kinds(Kind::scale, {{"wan", 10000}});
    kinds(Kind::point, {{"dian", 0}});
    kinds(Kind::sign, {{"fu", 0}});
    kinds(Kind::major, {{"yuan", 0}});
  } else {
    units({{"zero", 0},      {"oh", 0},       {"one", 1},       {"two", 2},       {"three", 3},    {"four", 4},
           {"five", 5},      {"six", 6},      {"seven", 7},     {"eight", 8},     {"nine", 9},     {"ten", 10},
           {"eleven", 11},   {"twelve", 12},  {"thirteen", 13}, {"fourteen", 14}, {"fifteen", 15}, {"sixteen", 16},
           {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19}, {"twenty", 20},  {"thirty", 30},  {"forty", 40},
           {"fifty", 50},    {"sixty", 60},   {"seventy", 70},  {"eighty", 80},   {"ninety", 90}});
    kinds(Kind::multiplier, {{"hundred", 100}});
    kinds(Kind::scale, {{"thousand", 1000}, {"million", 1000000}, {"billion", 1000000000}});
    kinds(Kind::point, {{"point", 0}});
    kinds(Kind::sign, {{"minus", 0}});
    kinds(Kind::joiner, {{"and", 0}});
    kinds(Kind::major, {{"dollar", 0}, {"dollars", 0}, {"euro", 0}, {"euros", 0}});
    kinds(Kind::minor, {{"cent", 0}, {"cents", 0}});
    r.tensTakeUnits = true;
  }
  return r;
}

// Looks at the whole character that starts at `at`, not at one byte, and sets `size` for both
// results so that the caller can step over it. Accepted are ASCII letters and digits and the Latin
// letters from U+00C0 to U+024F, without the multiplication and division signs found among them. A
// letter of another script counts as a mark.
inline bool isWordByte(std::string_view text, std::size_t at, std::size_t& size) {
  const text_routines::CodePoint c = text_routines::decode_at(text, at);
  size = c.size;
  const char32_t v = c.value;
  return (v >= U'a' && v <= U'z') || (v >= U'A' && v <= U'Z') || (v >= U'0' && v <= U'9') ||
         (v >= 0xC0 && v <= 0x24F && v != 0xD7 && v != 0xF7);
}

// The words of a reading, lower case; every other character ends a word.
inline std::vector<std::string> wordsOf(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t size = 1;
    if (isWordByte(text, at, size)) {
      current += text_routines::unicode_lower(text.substr(at, size));
      at += size;
      continue;
    }
    if (!current.empty()) {
      words.push_back(std::move(current));
      current.clear();
    }
    // A mark ends a number as a word does: ", 3" is a number of its own.
    if (text[at] != ' ' && text[at] != '-') words.push_back(std::string(text.substr(at, size)));
    at += size;
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

// A compound cut into the reader's pieces, longest first, or nothing.
inline std::optional<std::vector<Entry>> pieces(const Reader& r, std::string_view word) {
  // Reached when a compound has been used up completely; an empty list here means success, while
  // `nullopt` means that the word cannot be cut.
  if (word.empty()) return std::vector<Entry>{};
  if (const auto whole = r.words.find(word); whole != r.words.end()) return std::vector<Entry>{whole->second};
  if (!r.compounds) return std::nullopt;
  // The longest head goes first, so "dreizehnhundert" starts with 13 and not with 3. If the
  // remainder cannot be cut, a shorter head is tried. "fuenfundzwanzig" ends as 5, the joiner and
  // 20.
  for (std::size_t length = word.size() - 1; length >= 2; --length) {
    const auto head = r.words.find(word.substr(0, length));
    if (head == r.words.end()) continue;
    const Kind k = head->second.kind;
    // Marks, signs and currency words may not start a compound. The last piece is found by the
    // whole-word lookup and can be of any kind, so callers check the kinds again.
    if (k != Kind::unit && k != Kind::multiplier && k != Kind::scale && k != Kind::joiner) continue;
    if (auto rest = pieces(r, word.substr(length))) {
      rest->insert(rest->begin(), head->second);
      return rest;
    }
  }
  return std::nullopt;
}

// An ordinal's word as the cardinal word it is made from ("vierzigsten" is
// "vierzig", "pandrahveen" "pandrah"), or nothing.
inline std::optional<std::string> ordinalStem(std::string_view lang, std::string_view word) {
  // Stems that differ from their cardinal. German looks them up after the ending is cut off
  // ("dritten" leaves "drit", which is "drei"), Hindi by the whole word.
  static const std::map<std::string_view, std::string_view, std::less<>> kOwn = {
      {"ers", "eins"}, {"drit", "drei"}, {"sieb", "sieben"}, {"ach", "acht"},
      {"pehli", "ek"}, {"doosri", "do"}, {"teesri", "teen"}, {"chauthi", "chaar"}, {"chhathi", "chhah"}};
  if (lang == "hi") {
    if (const auto own = kOwn.find(word); own != kOwn.end()) return std::string(own->second);
    for (const std::string_view suffix : {"veen", "vaan", "ven"}) {
      if (word.size() > suffix.size() && word.ends_with(suffix)) return std::string(word.substr(0, word.size() - suffix.size()));
    }
    return std::nullopt;
  }
  if (lang != "de") return std::nullopt;
  // "sten" must be tried before "ten", or "vierzigsten" would leave "vierzigs". The first ending
  // that fits decides, and the size check keeps the stem from being empty.
  for (const std::string_view suffix : {"sten", "ster", "stes", "stem", "ste", "ten", "ter", "tes", "tem", "te"}) {
    if (word.size() <= suffix.size() || !word.ends_with(suffix)) continue;
    const std::string_view stem = word.substr(0, word.size() - suffix.size());
    if (const auto own = kOwn.find(stem); own != kOwn.end()) return std::string(own->second);
    return std::string(stem);
  }
  return std::nullopt;
}

// The numbers of a reading, in order. Digits left as written count as
// their value; single digits in a row are one number read digit by digit;
// an amount and its minor units ("drei euro fuenfzig") are one value.
inline std::vector<std::string> numbersOf(std::string_view lang, std::string_view reading) {
  const Reader r = makeReader(lang);
  std::string text(reading);
  // Has to happen before `wordsOf`, which drops the hyphen and would leave 4 and 20 as separate
  // words.
  if (lang == "fr") text = text_routines::replace_all(text, "quatre-vingt", "quatrevingt");
  // At most one of `number`, `digits` and `kind` is set. A word that is unknown sets none of them
  // but is kept as a token, because it still ends a number.
  struct Token {
    std::vector<Entry> number;  // the pieces of a number word
    std::optional<std::int64_t> digits;
    std::optional<Kind> kind;  // a word of the table that is no number
    std::string word;
  };
  std::vector<Token> tokens;
  for (std::string& word : wordsOf(text)) {
    Token token;
    if (word.find_first_not_of("0123456789") == std::string::npos) {
      // Only a word that the table cannot explain is tried as an ordinal, so a cardinal that
      // happens to end like one keeps its own value.
      token.digits = text_routines::parse_i64(word);
    } else if (auto cut = pieces(r, word); !cut || cut->empty()) {
      // An ordinal is heard as its number.
      if (const std::optional<std::string> stem = ordinalStem(lang, word)) {
        if (auto ordinal = pieces(r, *stem)) {
          const bool number = !ordinal->empty() && std::all_of(ordinal->begin(), ordinal->end(), [](const Entry& e) {
            return e.kind == Kind::unit || e.kind == Kind::multiplier || e.kind == Kind::scale || e.kind == Kind::joiner;
          });
          if (number) token.number = std::move(*ordinal);
        }
      }
    } else if (cut) {
      const bool number = std::all_of(cut->begin(), cut->end(), [](const Entry& e) {
        return e.kind == Kind::unit || e.kind == Kind::multiplier || e.kind == Kind::scale || e.kind == Kind::joiner;
      });
      // A joiner by itself says no number and is passed on as a kind; inside a compound it is a
      // harmless piece.
      if (number && !(cut->size() == 1 && cut->front().kind == Kind::joiner)) token.number = std::move(*cut);
      else if (cut->size() == 1) token.kind = cut->front().kind;
    }
    token.word = std::move(word);
    tokens.push_back(std::move(token));
  }
  // Has a value, a kind, or neither for an unknown word. The empty ones matter: they keep a sign
  // or a currency from reaching a number that is not next to it.
  struct Item {
    std::optional<Value> value;
    std::optional<Kind> kind;
  };
  std::vector<Item> items;
  // `pending` holds units not yet multiplied, `small` the products below the current scale,
  // `total` the finished scales. "two hundred thirty four thousand five" goes from pending 2 to
  // small 200, then pending 34, then total 234000 and pending 5, which makes 234005.
  std::int64_t total = 0, small = 0, pending = 0, lastUnit = -1;
  std::size_t zerosFirst = 0;  // the zeros that begin a run of digits
  // `digitRun` stays true while just single digits have been heard, the one case in which a digit
  // is appended instead of added.
  bool active = false, digitRun = true;
  auto flush = [&] {
    if (active) {
      const std::int64_t whole = total + small + pending;
      // For a value of 0, one of the counted zeros is the value itself: "null" gives "0" and "null
      // null" gives "00". For "null acht eins fuenf" the one zero stands before 815.
      const std::size_t zeros = digitRun && zerosFirst > 0 ? zerosFirst - (whole == 0 ? 1 : 0) : 0;
      items.push_back({Value{whole, "", false, std::string(zeros, '0')}, std::nullopt});
    }
    zerosFirst = 0;
    total = small = pending = 0;
    lastUnit = -1;
    active = false;
    digitRun = true;
  };
  auto take = [&](const Entry& e) {
    if (e.kind == Kind::unit) {
      if (e.value == 0 && digitRun && pending == 0 && small == 0 && total == 0) ++zerosFirst;
      // "eins zwei" becomes 1 * 10 + 2 = 12. Once a larger word, a multiplier or a scale has been
      // heard, units are added instead.
      if (digitRun && active && e.value <= 9 && lastUnit <= 9 && small == 0 && total == 0) {
        pending = pending * 10 + e.value;
      } else {
        pending += e.value;
      }
      if (e.value > 9) digitRun = false;
      lastUnit = e.value;
    } else if (e.kind == Kind::multiplier) {
      // A multiplier with nothing before it counts once, so "hundert" is 100. The scale below does
      // the same for "tausend".
      small += (pending == 0 ? 1 : pending) * e.value;
      pending = 0;
      digitRun = false;
    } else if (e.kind == Kind::scale) {
      total += (small + pending == 0 ? 1 : small + pending) * e.value;
      small = pending = 0;
      digitRun = false;
    }
    active = true;
  };
  // Whether a unit word after the tens adds to them ("twenty three",
  // "soixante-dix-sept").
  auto tensBefore = [&](std::int64_t v) {
    // Zero never completes a tens word, so "twenty zero" stays two numbers.
    if (!r.tensTakeUnits || v <= 0) return false;
    const std::int64_t tens = pending % 100;
    if (lang == "fr") {
      // 60 and 80 take words up to 19: "quatre-vingt-onze" is 80 + 11. The next line then lets 70
      // or 90 take a last digit, but only straight after "dix": "soixante-dix-sept" is 60 + 10 +
      // 7.
      if (tens == 60 || tens == 80) return v < 20;
      if ((tens == 70 || tens == 90) && lastUnit == 10) return v < 10;
    }
    // A hundreds word takes the words below a hundred ("ciento veintiuno").
    if (lastUnit >= 100 && lastUnit % 100 == 0 && tens == 0 && v < 100) return true;
    // `lastUnit` must be the tens word itself. In "twenty three four" it is 3 when "four" arrives,
    // so 23 is closed and 4 begins a new number.
    return lastUnit >= 20 && tens % 10 == 0 && tens >= 20 && v < 10;
  };
  // Whether a number word goes on the number so far.
  auto goesOn = [&](const Entry& e) {
    if (!active || e.kind != Kind::unit) return true;
    if (digitRun && e.value <= 9 && lastUnit <= 9 && small == 0 && total == 0) return true;
    if (pending == 0) return true;
    return tensBefore(e.value);
  };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.digits) {
      flush();
      items.push_back({Value{*t.digits, "", false}, std::nullopt});
      continue;
    }
    if (!t.number.empty()) {
      // A compound cannot extend units that are still pending: "zwanzig dreiundvierzig" is 20 and
      // 43. After "hundert" nothing is pending, so "hundert dreiundvierzig" is 143.
      if (!goesOn(t.number.front()) || (t.number.size() > 1 && active && pending != 0)) flush();
      for (const Entry& e : t.number) take(e);
      if (t.number.size() > 1) digitRun = false;
      continue;
    }
    // Skips the joiner when the next unit belongs to the same number, as in "treinta y uno" (31)
    // or "one hundred and five" (105). In "two and three" neither condition holds, so the joiner
    // falls through and separates 2 from 3.
    if (t.kind == Kind::joiner && active && i + 1 < tokens.size() && tokens[i + 1].number.size() == 1 &&
        tokens[i + 1].number.front().kind == Kind::unit &&
        (tensBefore(tokens[i + 1].number.front().value) || (pending == 0 && small + total > 0))) {
      continue;
    }
    if (t.kind == Kind::point && active) {
      std::size_t j = i + 1;
      std::string fraction;
      while (j < tokens.size() && tokens[j].number.size() == 1 && tokens[j].number.front().kind == Kind::unit &&
             tokens[j].number.front().value <= 9) {
        fraction += std::to_string(tokens[j].number.front().value);
        ++j;
      }
      // A multiplier after the digits means that they begin another number: "three point two
      // hundred" is not read as 3.2 but as 3 and 200.
      const bool multiplied = j < tokens.size() && !tokens[j].number.empty() &&
                              tokens[j].number.front().kind == Kind::multiplier;
      if (!fraction.empty() && !multiplied) {
        Value value{total + small + pending, fraction, false};
        // A scale word after the fraction scales the whole amount ("2,5 lakh").
        if (j < tokens.size() && tokens[j].number.size() == 1 && tokens[j].number.front().kind == Kind::scale) {
          // For 2.5 lakh the whole part becomes 200000, and the digit 5 is worth 10000 each,
          // giving 250000. Digits beyond the scale stay a fraction: 1.2345 thousand is 1234.5.
          // Working in integers avoids rounding.
          std::int64_t scale = tokens[j].number.front().value;
          value.whole *= scale;
          std::string rest;
          for (const char digit : fraction) {
            scale /= 10;
            if (scale >= 1) value.whole += (digit - '0') * scale;
            else rest += digit;
          }
          value.fraction = rest;
          ++j;
        }
        // The whole part is already in `value`; clearing the flag makes `flush` reset the counters
        // without adding that part a second time.
        active = false;
        flush();
        items.push_back({value, std::nullopt});
        // `j` is the first token not used, and the loop's own increment brings `i` to it.
        i = j - 1;
        continue;
      }
    }
    // Anything else, such as a comma, a sign, a currency or an unknown word, closes the number
    // before it and leaves an item in its place.
    flush();
    items.push_back({std::nullopt, t.kind});
  }
  flush();
  // A sign before a number, and an amount with its minor units.
  std::vector<std::string> out;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (!items[k].value) continue;
    Value v = *items[k].value;
    // The sign has to be the item directly before the number; a word in between cancels it.
    if (k > 0 && items[k - 1].kind == Kind::sign) v.negative = true;
    std::size_t m = k + 1;
    if (m < items.size() && items[m].kind == Kind::major && v.fraction.empty()) {
      ++m;
      if (m < items.size() && items[m].kind == Kind::joiner) ++m;
      // The second number counts as minor units if it is below 100 and no other kind than a minor
      // unit follows it. In "three euros five dollars" the 5 has its own currency and remains a
      // separate amount.
      if (m < items.size() && items[m].value && items[m].value->fraction.empty() && items[m].value->whole < 100 &&
          (m + 1 >= items.size() || !items[m + 1].kind || items[m + 1].kind == Kind::minor)) {
        const std::int64_t minor = items[m].value->whole;
        // Two digits are written so that 5 cents become "05": "three euros five cents" is 3.05,
        // not 3.5.
        v.fraction = std::string(1, static_cast<char>('0' + minor / 10)) + static_cast<char>('0' + minor % 10);
        // Skips the number just used as minor units. The word for the unit has no value and is
        // passed over by the next round.
        k = m;
      }
    }
    out.push_back(v.text());
  }
  return out;
}

}  // namespace oskeline::number_reader
