// `RecordMaterialsMarkdownFormatter`: one record's materials (title, start,
// duration, summary, notes, transcript) as a single Markdown text for the
// clipboard. Date and time follow the formatter's locale and time zone; the
// section headings are always the Russian record-material texts.
//
// Pure value code, reads no files; any thread.
#pragma once

#include <string>

#include "core/date.h"
#include "core/time_zone.h"
#include "core/uuid.h"

namespace korvello {

struct RecordMaterialsSnapshot {
  Uuid recordID;
  std::string title;
  Date startDate;
  double duration = 0;  // seconds
  std::string summary;
  std::string notes;
  std::string transcript;

  friend bool operator==(const RecordMaterialsSnapshot&, const RecordMaterialsSnapshot&) = default;
};

struct RecordMaterialsMarkdownFormatter {
  std::string locale;  // ICU locale identifier, such as "ru_RU" or "en_US"
  TimeZone timeZone;

  // The user's current locale and the machine's zone, read now.
  static RecordMaterialsMarkdownFormatter current();

  // Lines joined by "\n", without a final newline.
  std::string markdown(const RecordMaterialsSnapshot& snapshot) const;
};

}  // namespace korvello
