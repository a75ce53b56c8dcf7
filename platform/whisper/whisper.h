/* Speech recognition with Whisper models and voice-activity detection with
 * the Silero model: the C interface of the whisper.cpp library, with the same
 * names and meaning, for the functions this application uses.
 *
 * Conventions: contexts are opaque and released with their free function;
 * parameters are plain structs obtained from a default-parameters function.
 * Failures are reported as NULL or a non-zero status, with a line in the
 * application's log; nothing crosses this border as an exception.
 *
 * Thread rule: a context is used by one call at a time; distinct contexts may
 * be used on distinct threads at once. Callbacks run on the library's worker
 * threads while the call that was given them runs.
 *
 * Built with KORVELLO_SYSTEM_WHISPER, this header forwards to an installed
 * whisper.cpp instead. */
#ifndef KORVELLO_PLATFORM_WHISPER_WHISPER_H
#define KORVELLO_PLATFORM_WHISPER_WHISPER_H

#ifdef KORVELLO_SYSTEM_WHISPER
#include <whisper.h>
#else

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WHISPER_SAMPLE_RATE 16000

/* Polled during a computation; returning true stops it. */
typedef bool (*ggml_abort_callback)(void* data);

struct whisper_context;
struct whisper_state; /* whisper.cpp's per-run state: there is none apart from the context here */
struct whisper_vad_context;
struct whisper_vad_segments;

typedef int32_t whisper_token;

/* A token a candidate has sampled, as a logits filter sees it. */
typedef struct whisper_token_data {
  whisper_token id;  /* token id */
  whisper_token tid; /* the most probable timestamp token at its step */
  float p;           /* probability of the token */
  float plog;        /* log probability of the token */
  float pt;          /* probability of the timestamp token tid */
  float ptsum;       /* sum of the probabilities of all timestamp tokens */
  int64_t t0;        /* with token_timestamps on a context with DTW alignment: start of the token in
                        hundredths of a second from the start of the audio; otherwise and while
                        decoding, 0 */
  int64_t t1;        /* its end, likewise; 0 */
  int64_t t_dtw;     /* the time the alignment gives the token (its start), likewise; -1 */
  float vlen;        /* 0 */
} whisper_token_data;

/* Called at every decoding step of every candidate, before a token is
 * sampled, with the n_tokens tokens the candidate sampled so far in this
 * window and temperature attempt, and the step's n_vocab logits: divided by
 * the temperature, with the blank (first step), non-speech (suppress_nst)
 * and special tokens and, with no_timestamps, the timestamps at -INFINITY.
 * The callback may change the logits; the timestamp rules and sampling then
 * work on what it leaves. `state` is NULL. Calls for distinct candidates
 * may run on distinct library threads at once. */
typedef void (*whisper_logits_filter_callback)(struct whisper_context* ctx, struct whisper_state* state,
                                               const whisper_token_data* tokens, int n_tokens, float* logits,
                                               void* user_data);

/* The cross-attention heads whose weights follow the speech: the published
 * ones of a model size, every head of the dtw_n_top last text layers, or a
 * list of one's own. A preset that does not fit the loaded model gives the
 * published heads of the size its shape shows, else those of its last
 * layers. */
enum whisper_alignment_heads_preset {
  WHISPER_AHEADS_NONE,
  WHISPER_AHEADS_N_TOP_MOST,
  WHISPER_AHEADS_CUSTOM,
  WHISPER_AHEADS_TINY_EN,
  WHISPER_AHEADS_TINY,
  WHISPER_AHEADS_BASE_EN,
  WHISPER_AHEADS_BASE,
  WHISPER_AHEADS_SMALL_EN,
  WHISPER_AHEADS_SMALL,
  WHISPER_AHEADS_MEDIUM_EN,
  WHISPER_AHEADS_MEDIUM,
  WHISPER_AHEADS_LARGE_V1,
  WHISPER_AHEADS_LARGE_V2,
  WHISPER_AHEADS_LARGE_V3,
  WHISPER_AHEADS_LARGE_V3_TURBO,
};

struct whisper_ahead {
  int n_text_layer;
  int n_head;
};

struct whisper_aheads {
  size_t n_heads;
  const struct whisper_ahead* heads;
};

struct whisper_context_params {
  bool use_gpu;    /* no GPU here: accepted and ignored */
  bool flash_attn; /* attention is always computed exactly: accepted and ignored */
  int gpu_device;
  bool dtw_token_timestamps; /* align tokens to the audio by DTW over the alignment heads */
  enum whisper_alignment_heads_preset dtw_aheads_preset;
  int dtw_n_top;
  struct whisper_aheads dtw_aheads;
  size_t dtw_mem_size;
};

enum whisper_sampling_strategy {
  WHISPER_SAMPLING_GREEDY,
  WHISPER_SAMPLING_BEAM_SEARCH, /* not offered: whisper_full fails with it */
};

struct whisper_full_params {
  enum whisper_sampling_strategy strategy;

  int n_threads;
  int n_max_text_ctx; /* tokens of earlier text given as prompt, at most */
  int offset_ms;      /* start of the audio to recognize */
  int duration_ms;    /* length of the audio to recognize; 0 = to the end */

  bool translate;
  bool no_context;    /* do not prompt a window with the text of the previous ones */
  bool no_timestamps; /* one segment per 30 s window, no timestamp tokens */
  bool single_segment;
  bool print_special;
  bool print_progress;
  bool print_realtime;
  bool print_timestamps;

  bool token_timestamps; /* time each token (t0, t1, t_dtw): needs a context with dtw_token_timestamps */

  const char* initial_prompt;
  bool carry_initial_prompt; /* prompt every window, not only the first, with it */
  const int32_t* prompt_tokens;
  int prompt_n_tokens;

  const char* language; /* code such as "en", or "auto" to detect */
  bool detect_language; /* detect the language and stop */

  bool suppress_blank; /* no blank or end at the start of a window */
  bool suppress_nst;   /* no non-speech tokens (symbols, brackets) */

  float temperature;
  float max_initial_ts; /* seconds: latest first timestamp of a window */
  float length_penalty; /* -1: score by mean log-probability */

  /* Fallback: a window whose decoding looks like a failure is decoded again
   * with the temperature raised by temperature_inc, up to 1.0. */
  float temperature_inc;
  float entropy_thold;   /* repetitive text: token entropy below this fails */
  float logprob_thold;   /* mean token log-probability below this fails */
  float no_speech_thold; /* no-speech probability above this (and a failing
                            log-probability) makes a window silent */

  struct {
    int best_of; /* candidates sampled at a temperature above 0 */
  } greedy;

  struct {
    int beam_size;
    float patience;
  } beam_search;

  ggml_abort_callback abort_callback;
  void* abort_callback_user_data;

  whisper_logits_filter_callback logits_filter_callback;
  void* logits_filter_callback_user_data;

  bool vad; /* voice-activity detection inside whisper_full: not offered, must stay false */
  const char* vad_model_path;
};

struct whisper_context_params whisper_context_default_params(void);
/* Loads a ggml Whisper model file (tensors in f32, f16, q8_0 or q5_0). NULL
 * when the file is missing, truncated, corrupt or not a Whisper model, or
 * when memory ran short: errno is then ENOMEM (the file may be sound), and
 * after any other failure it is not. */
struct whisper_context* whisper_init_from_file_with_params(const char* path_model,
                                                           struct whisper_context_params params);
void whisper_free(struct whisper_context* ctx);
/* Tokens of the model's vocabulary: the length of a logits row. */
int whisper_n_vocab(struct whisper_context* ctx);

/* Results of whisper_full. */
enum whisper_full_status {
  WHISPER_FULL_OK = 0,
  WHISPER_FULL_INVALID_ARGUMENT = -1,   /* no context, bad samples, a prompt token outside the
                                           vocabulary, best_of outside 1..8 */
  WHISPER_FULL_UNSUPPORTED = -2,        /* beam search, voice-activity cutting, or token timestamps
                                           on a context without alignment */
  WHISPER_FULL_UNKNOWN_LANGUAGE = -3,
  WHISPER_FULL_ABORTED = -6,            /* the abort callback answered true */
  WHISPER_FULL_DECODE_FAILED = -7,
  WHISPER_FULL_INTERNAL_ERROR = -8,     /* another unexpected failure */
  WHISPER_FULL_OUT_OF_MEMORY = -9,      /* memory (or a thread) that the computation needed was refused */
};

struct whisper_full_params whisper_full_default_params(enum whisper_sampling_strategy strategy);
/* Recognizes n_samples of 16 kHz mono audio. WHISPER_FULL_OK (0) on success;
 * one of the negative whisper_full_status values on failure or when the abort
 * callback stopped it. The segments of the last successful call are read with
 * the functions below; segment times are not clamped to the audio. The
 * context keeps the working memory of its most demanding call for the next
 * ones, until whisper_free or a call that ends in WHISPER_FULL_OUT_OF_MEMORY
 * or WHISPER_FULL_INTERNAL_ERROR. */
int whisper_full(struct whisper_context* ctx, struct whisper_full_params params, const float* samples,
                 int n_samples);
int whisper_full_n_segments(struct whisper_context* ctx);
/* Start and end of a segment in hundredths of a second from the start of the audio. */
int64_t whisper_full_get_segment_t0(struct whisper_context* ctx, int i_segment);
int64_t whisper_full_get_segment_t1(struct whisper_context* ctx, int i_segment);
/* UTF-8 text, owned by the context until the next whisper_full or whisper_free;
 * NULL for an index out of range. */
const char* whisper_full_get_segment_text(struct whisper_context* ctx, int i_segment);
/* The text tokens of a segment (timestamps and other special tokens are not
 * kept); 0, NULL or a zeroed token for an index out of range. */
int whisper_full_n_tokens(struct whisper_context* ctx, int i_segment);
const char* whisper_full_get_token_text(struct whisper_context* ctx, int i_segment, int i_token);
whisper_token whisper_full_get_token_id(struct whisper_context* ctx, int i_segment, int i_token);
whisper_token_data whisper_full_get_token_data(struct whisper_context* ctx, int i_segment, int i_token);
/* The end-of-text token: tokens from it on are special. */
whisper_token whisper_token_eot(struct whisper_context* ctx);

struct whisper_vad_context_params {
  int n_threads;
  bool use_gpu;
  int gpu_device;
};

struct whisper_vad_params {
  float threshold;             /* speech probability threshold */
  int min_speech_duration_ms;  /* shorter speech is dropped */
  int min_silence_duration_ms; /* shorter silence does not end speech */
  float max_speech_duration_s; /* longer speech is split */
  int speech_pad_ms;           /* added to both ends of each segment */
  float samples_overlap;       /* seconds; used when whisper_full cuts audio by segments */
};

struct whisper_vad_context_params whisper_vad_default_context_params(void);
struct whisper_vad_params whisper_vad_default_params(void);
/* Loads the Silero voice-activity model (ONNX, version 5): a ".onnx" file or
 * a compiled-model folder holding "model.onnx". NULL when it does not load;
 * errno is then ENOMEM when memory (or its threads) ran short, and after any
 * other failure it is not. */
struct whisper_vad_context* whisper_vad_init_from_file_with_params(const char* path_model,
                                                                   struct whisper_vad_context_params params);
/* Speech segments of n_samples of 16 kHz mono audio; NULL on failure. */
struct whisper_vad_segments* whisper_vad_segments_from_samples(struct whisper_vad_context* vctx,
                                                               struct whisper_vad_params params,
                                                               const float* samples, int n_samples);
int whisper_vad_segments_n_segments(struct whisper_vad_segments* segments);
/* Start and end of a segment in hundredths of a second. */
float whisper_vad_segments_get_segment_t0(struct whisper_vad_segments* segments, int i_segment);
float whisper_vad_segments_get_segment_t1(struct whisper_vad_segments* segments, int i_segment);
void whisper_vad_free_segments(struct whisper_vad_segments* segments);
void whisper_vad_free(struct whisper_vad_context* ctx);

#ifdef __cplusplus
}
#endif

#endif /* KORVELLO_SYSTEM_WHISPER */
#endif /* KORVELLO_PLATFORM_WHISPER_WHISPER_H */
