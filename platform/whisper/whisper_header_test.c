/* Compiles the interface as C and calls it once from C. */
#include "platform/whisper/whisper.h"

int korvello_whisper_header_compiles_as_c(void);

int korvello_whisper_header_compiles_as_c(void) {
  struct whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  struct whisper_vad_params vad = whisper_vad_default_params();
  return params.greedy.best_of == 5 && vad.speech_pad_ms == 30 && WHISPER_FULL_ABORTED < WHISPER_FULL_OK;
}
