// The Russian string table ("ru.lproj/AppStrings"). It holds the texts that
// the application writes into record materials in Russian whatever the
// interface language; every other key falls back to English.
#include "domain/settings/string_tables.h"

namespace korvello {

const std::span<const LocalizedStringEntry> russianStringTable() {
  static constexpr LocalizedStringEntry kEntries[] = {
      {"newRecordTitle", "Новая запись"},
      {"summaryTab", "Саммари"},
      {"notesTab", "Заметки"},
      {"transcriptTab", "Транскрипт"},
      {"anonymousSpeakerLabel", "Спикер %lld"},
  };
  return kEntries;
}

}  // namespace korvello
