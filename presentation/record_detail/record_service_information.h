// What the record detail copies and shows about a record: the rows of its
// service information (audio origin, transcription mode, engine and model,
// recording engine, language), the dates of the information popover and
// of the copies, and the plain texts the copy actions put on the clipboard.
//
// The copied dates and the service-information copy are always Russian,
// whatever the interface language: they are meant for pasting into notes
// kept in one language.
//
// Main actor only (the rows read the record's stored values); the text
// builders are plain functions.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "core/date.h"
#include "domain/settings/app_strings.h"
#include "presentation/record_row_model.h"

namespace korvello {

class Record;

// The engine and model texts of a record's transcription configuration, or
// the message that it cannot be read.
struct TranscriptionConfigurationNames {
  struct Named {
    std::string engine;
    std::string model;
    bool operator==(const Named&) const = default;
  };
  struct Invalid {
    std::string message;
    bool operator==(const Invalid&) const = default;
  };
  std::variant<Named, Invalid> value;
  bool operator==(const TranscriptionConfigurationNames&) const = default;
};

TranscriptionConfigurationNames transcriptionConfigurationNames(const Record& record, const AppStrings& strings);
// Never fails: a stored value that cannot be read gives a row that says so.
std::vector<RecordServiceInformationParameter> serviceInformationParameters(const Record& record,
                                                                            const AppStrings& strings);

// Two-digit day and month, year, hour and minute in the language's locale.
std::string serviceInformationDateText(Date date, AppLanguage language);
// The same fields in "ru_RU".
std::string serviceInformationCopyDateText(Date date);
// Day, full month name, year, hour and minute in "ru_RU".
std::string materialCopyDateText(Date date);

// "# title", an empty line, the date, an empty line, the material; the title
// is the trimmed `titleDraft` ("newRecordTitle" when blank).
std::string materialCopyText(const std::string& titleDraft, Date date, const std::string& material,
                             const AppStrings& strings);
// The service-information copy: title, "date, HH:MM:SS", then one
// "label: value" line per row, all in Russian.
std::string serviceInformationCopyText(const Record& record, const std::string& titleDraft, double duration);

}  // namespace korvello
