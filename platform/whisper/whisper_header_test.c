/* Compiles the interface as C and calls it once from C. */
#include "platform/whisper/whisper.h"

int korvello_whisper_header_compiles_as_c(void);

/* The parameter list has to match the header's callback type, so the assignment below checks that
   type from C. */
static void keepLogits(struct whisper_context* ctx, struct whisper_state* state, const whisper_token_data* tokens,
                       int n_tokens, float* logits, void* user_data) {
  (void)ctx;
  (void)state;
  (void)logits;
  *(int*)user_data += n_tokens > 0 ? tokens[n_tokens - 1].id : 0;
}

int korvello_whisper_header_compiles_as_c(void) {
  struct whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  struct whisper_vad_params vad = whisper_vad_default_params();
  int seen = 0;
  params.logits_filter_callback = keepLogits;
  params.logits_filter_callback_user_data = &seen;
  /* Gives 1 only if all four conditions hold, else 0. The callback is stored but not run here, so
     seen stays 0. */
  return params.greedy.best_of == 5 && vad.speech_pad_ms == 30 && WHISPER_FULL_ABORTED < WHISPER_FULL_OK &&
         params.logits_filter_callback != NULL;
}
