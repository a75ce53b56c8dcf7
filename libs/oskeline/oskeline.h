/* The text-normalization library's C interface: seventeen functions that
 * rewrite text between spoken and written forms.
 *
 *   char* spoken = oskeline_tn_fst("I have 23 dogs.", "en");
 *   // "I have twenty three dogs."
 *   oskeline_free_string(spoken);
 *
 * Conventions, for every function:
 *  - Texts are NUL-terminated UTF-8, read up to their first NUL. A null
 *    pointer or a text that is not valid UTF-8 fails the call: a text
 *    function gives NULL, oskeline_remove_rule false, oskeline_add_rule does
 *    nothing. A failure inside the library does the same; nothing unwinds
 *    into the caller.
 *  - Every text result is a new string the caller owns and releases exactly
 *    once with oskeline_free_string, from any thread. NULL is the only
 *    failure signal; text no rule changes is no failure.
 *  - oskeline_version's text is static: never release it.
 *  - Language codes: oskeline_tn_fst takes exactly "en", "de", "es", "fr",
 *    "hi", "ja" or "zh" (NULL for anything else); the _lang functions treat
 *    every other code as English.
 *  - max_span is the most sentence pieces one span may hold: 16 by default,
 *    32 at most (a larger value counts as 32); aviation and keep_second_word
 *    are on when nonzero. Every sentence function takes time linear in its
 *    input: the span search tries at most max_span spans per piece.
 *  - Only the spoken-to-written functions (oskeline_normalize*) consult the
 *    custom rules; oskeline_tn_fst uses the grammars, loaded for a language
 *    on its first call (which blocks meanwhile).
 *
 * Thread rule: any function from any thread, also at once; the custom rules
 * are guarded by a reader-writer lock. No initialization call is needed.
 */
#ifndef OSKELINE_H
#define OSKELINE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Spoken to written, English, the whole text as one expression. */
char* oskeline_normalize(const char* input);
char* oskeline_normalize_with_options(const char* input, int aviation, int keep_second_word);
/* Spoken to written, English, span by span; a max_span of 0 means 16. */
char* oskeline_normalize_sentence(const char* input);
char* oskeline_normalize_sentence_with_options(const char* input, int aviation, uint32_t max_span,
                                               int keep_second_word);

/* Written to spoken with the rules; the sentence forms search span by span,
 * max_span passed on as given (0 and 1 both mean one piece). */
char* oskeline_tn_normalize(const char* input);
char* oskeline_tn_normalize_lang(const char* input, const char* lang);
char* oskeline_tn_normalize_sentence(const char* input);
char* oskeline_tn_normalize_sentence_lang(const char* input, const char* lang);
char* oskeline_tn_normalize_sentence_with_max_span(const char* input, uint32_t max_span);
char* oskeline_tn_normalize_sentence_with_max_span_lang(const char* input, const char* lang, uint32_t max_span);

/* Written to spoken with the language's grammars. NULL also when they
 * failed to load. A text above 4,096 bytes is read sentence by sentence: it
 * is cut after each full stop, question or exclamation mark (Latin,
 * Devanagari or ideographic) that ends a sentence and at each line break,
 * and a sentence still above 4,096 bytes at its last white space below
 * them; the white space between the pieces is kept as it stands. Time then
 * grows linearly with the text. */
char* oskeline_tn_fst(const char* input, const char* lang);

/* The custom rules: when a whole text, lower-cased and trimmed, is a rule's
 * spoken form, it is written as the rule's written form. The spoken form is
 * stored lower-cased, not trimmed. */
void oskeline_add_rule(const char* spoken, const char* written);
/* True when at least one rule was removed. */
bool oskeline_remove_rule(const char* spoken);
void oskeline_clear_rules(void);
size_t oskeline_rule_count(void);

/* Releases a text result; NULL is ignored. */
void oskeline_free_string(char* s);
/* "0.3.0", the same address on every call. */
const char* oskeline_version(void);

#ifdef __cplusplus
}
#endif

#endif /* OSKELINE_H */
