// libFuzzer target of the decoders of "catalog.json" and "writer-state.json":
// every input ends in a decoded value or a `MeetingAccessFormatError`;
// anything else escapes and fails the run. A date the application accepts
// must mean the instant its text names, so it is written back to the same
// text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "records/meeting_access_format/meeting_access_catalog.h"

namespace {

using korvello::MeetingAccessCatalog;

void checkDateText(const std::string& text) {
  std::optional<korvello::Date> date = korvello::decodeCatalogDate(text);
  if (!date || korvello::encodeCatalogDate(*date) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    korvello::MeetingAccessCatalogDecoding decoded =
        korvello::decodeMeetingAccessCatalogParts(bytes, korvello::MeetingAccessReading::application);
    if (decoded.catalog) {
      if (!decoded.header) std::abort();
      for (const MeetingAccessCatalog::Meeting& meeting : decoded.catalog->records) {
        checkDateText(meeting.date);
        if (meeting.readyAt) checkDateText(*meeting.readyAt);
      }
    }
  } catch (const korvello::MeetingAccessFormatError&) {
  }
  try {
    (void)korvello::decodeMeetingAccessCatalogParts(bytes, korvello::MeetingAccessReading::server);
  } catch (const korvello::MeetingAccessFormatError&) {
  }
  try {
    for (const auto& [record, readyAt] : korvello::decodeMeetingAccessWriterState(bytes)) {
      if (readyAt && korvello::decodeCatalogDate(korvello::encodeCatalogDate(*readyAt)) != readyAt) std::abort();
    }
  } catch (const korvello::MeetingAccessFormatError&) {
  }
  return 0;
}
