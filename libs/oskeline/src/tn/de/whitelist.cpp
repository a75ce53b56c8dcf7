#include "libs/oskeline/src/tn/de/whitelist.h"

#include <deque>
#include <string>

namespace oskeline::tn::de::whitelist {

namespace {

constexpr std::pair<std::string_view, std::string_view> kGermanWeekdays[] = {
    {"Mo", "montag"}, {"Di", "dienstag"}, {"Mi", "mittwoch"}, {"Do", "donnerstag"},
    {"Fr", "freitag"}, {"Sa", "samstag"},  {"So", "sonntag"},
};

// "Mo.–Fr.", "Mo-Fr", "Di. bis Sa.": a range of two weekdays, read with
// "bis". "Fr." alone is the title "Frau"; only in a range is it the day.
void addWeekdayRanges(TextTable& table) {
  static std::deque<std::string> texts;  // the keys and readings live as long as the table
  static constexpr std::string_view kJoints[] = {"\u2013", "-", " \u2013 ", " - ", " bis "};
  for (const auto& [first, firstDay] : kGermanWeekdays) {
    for (const auto& [last, lastDay] : kGermanWeekdays) {
      if (first == last) continue;
      const std::string_view spoken = texts.emplace_back(std::string(firstDay) + " bis " + std::string(lastDay));
      for (const std::string_view stop : {"", "."}) {
        for (const std::string_view joint : kJoints) {
          const std::string_view written = texts.emplace_back(std::string(first) + std::string(stop) +
                                                              std::string(joint) + std::string(last) +
                                                              std::string(stop));
          table.insert_or_assign(written, spoken);
        }
      }
    }
  }
}

TextTable buildGermanWrittenWhitelist(const void*) {
  TextTable table = makeTextTable({
    {"Dr.", "doktor"}, {"Dr", "doktor"}, {"Hr.", "herr"}, {"Hr", "herr"}, {"Fr.", "frau"}, {"Fr", "frau"},
    {"Prof.", "professor"}, {"Prof", "professor"}, {"St.", "sankt"}, {"St", "sankt"}, {"Jr.", "junior"},
    {"Sr.", "senior"}, {"z.B.", "zum beispiel"}, {"d.h.", "das heisst"}, {"usw.", "und so weiter"},
    {"etc.", "et cetera"}, {"bzw.", "beziehungsweise"}, {"evtl.", "eventuell"}, {"ca.", "circa"},
    {"Nr.", "nummer"}, {"Str.", "strasse"}, {"GmbH", "gesellschaft mit beschraenkter haftung"},
    {"AG", "aktiengesellschaft"}, {"Abt.", "abteilung"}, {"Tel.", "telefon"},
    // As German writes them, with a space after each stop.
    {"z. B.", "zum beispiel"}, {"d. h.", "das heisst"}, {"u. a.", "unter anderem"}, {"z. T.", "zum teil"},
    {"v. a.", "vor allem"}, {"u. U.", "unter umstaenden"}, {"o. \u00C4.", "oder aehnliches"}, {"u.a.", "unter anderem"},
    {"ggf.", "gegebenenfalls"},
    // Opening a sentence.
    {"Z. B.", "zum beispiel"}, {"D. h.", "das heisst"},
    {"inkl.", "inklusive"}, {"zzgl.", "zuzueglich"}, {"bzgl.", "bezueglich"}, {"Jh.", "jahrhundert"},
    {"Mo.", "montag"}, {"Di.", "dienstag"}, {"Mi.", "mittwoch"}, {"Do.", "donnerstag"}, {"Sa.", "samstag"},
    {"So.", "sonntag"},
    // Scale words and months as a document shortens them.
    {"\u00D7", "mal"}, {"Tsd.", "tausend"}, {"Mio.", "millionen"}, {"Mrd.", "milliarden"},
    {"Jan.", "januar"}, {"Feb.", "februar"}, {"Apr.", "april"}, {"Aug.", "august"}, {"Sept.", "september"},
    {"Sep.", "september"}, {"Okt.", "oktober"}, {"Nov.", "november"}, {"Dez.", "dezember"},
  });
  addWeekdayRanges(table);
  return table;
}

}  // namespace

const Lazy<TextTable> WHITELIST(buildGermanWrittenWhitelist);

}  // namespace oskeline::tn::de::whitelist
