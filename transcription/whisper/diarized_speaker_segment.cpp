#include "transcription/whisper/diarized_speaker_segment.h"

#include "core/text/text.h"

namespace korvello {

int compareSpeakerIDs(std::string_view a, std::string_view b) {
  // UTF-8 byte order is code point order.
  return text::normalizedNFC(a).compare(text::normalizedNFC(b));
}

}  // namespace korvello
