/* The text-normalization interface as a C caller meets it: compiled as C11
 * and linked to liboskeline.so only. Prints each failed check and exits
 * nonzero when there was one. */
#include "libs/oskeline/oskeline.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <threads.h>

/* Not synchronized, so only the main thread may run checks; the worker threads just store their
   results. */
static int failures = 0;

/* A failed check is counted and the run goes on, so one run reports every failure it reaches. */
static void check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "FAIL: %s\n", what);
    ++failures;
  }
}

/* Checks a result against the expected text (NULL: a null result) and
 * releases it. */
static void expect_text(char* result, const char* expected, const char* what) {
  /* The null case is kept apart because strcmp must not see a null pointer; an unexpected text is
     printed before it is counted. */
  if (expected == NULL) {
    if (result != NULL) fprintf(stderr, "FAIL: %s: expected null, got \"%s\"\n", what, result);
    failures += result != NULL;
  } else if (result == NULL || strcmp(result, expected) != 0) {
    /* The conditional pieces put quotes around a real text and print a bare null otherwise, so
       that %s never receives a null pointer. */
    fprintf(stderr, "FAIL: %s: expected \"%s\", got %s%s%s\n", what, expected, result ? "\"" : "",
            result ? result : "null", result ? "\"" : "");
    ++failures;
  }
  /* Reached on success and failure alike, with null too, so callers can pass a call's result
     straight in and must not use it afterwards. */
  oskeline_free_string(result);
}

/* Two results equal (both text), each released. */
static void expect_same(char* a, char* b, const char* what) {
  /* The null tests come first and short-circuit, so two null results count as a failure instead of
     reaching strcmp. */
  check(a != NULL && b != NULL && strcmp(a, b) == 0, what);
  oskeline_free_string(a);
  oskeline_free_string(b);
}

/* An empty text is a valid input whose answer is an empty string, not null; null is left to mean
   failure. The options and spans vary to show that they make no difference here. */
static void empty_input_gives_empty_text(void) {
  expect_text(oskeline_normalize(""), "", "normalize of empty");
  expect_text(oskeline_normalize_with_options("", 1, 1), "", "normalize_with_options of empty");
  expect_text(oskeline_normalize_sentence(""), "", "normalize_sentence of empty");
  expect_text(oskeline_normalize_sentence_with_options("", 0, 0, 0), "",
              "normalize_sentence_with_options of empty");
  expect_text(oskeline_tn_normalize(""), "", "tn_normalize of empty");
  expect_text(oskeline_tn_normalize_lang("", "de"), "", "tn_normalize_lang of empty");
  expect_text(oskeline_tn_normalize_sentence(""), "", "tn_normalize_sentence of empty");
  expect_text(oskeline_tn_normalize_sentence_lang("", "fr"), "", "tn_normalize_sentence_lang of empty");
  expect_text(oskeline_tn_normalize_sentence_with_max_span("", 3), "", "tn ..._with_max_span of empty");
  expect_text(oskeline_tn_normalize_sentence_with_max_span_lang("", "es", 0), "", "tn ..._max_span_lang of empty");
  expect_text(oskeline_tn_fst("", "en"), "", "tn_fst of empty");
}

/* Unlike an unread text, which comes back unchanged, an unknown code gives null on this path. */
static void grammar_path_takes_exactly_the_seven_codes(void) {
  expect_text(oskeline_tn_fst("I have 23 dogs.", "en"), "I have twenty three dogs.", "tn_fst en");
  /* The match is exact: upper case, an empty code, a prefix, a longer form, an unknown pair and a
     region suffix are each refused. The code doubles as the message of its check. */
  const char* refused[] = {"EN", "", "e", "eng", "xx", "en-US"};
  for (size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
    expect_text(oskeline_tn_fst("I have 23 dogs.", refused[i]), NULL, refused[i]);
  }
  /* Past the grammars' length bound a text is read piece by piece; a word
   * longer than the bound is cut between its characters. */
  static char long_text[6000];
  static char long_spoken[6000 + 16];
  /* The text is 5,996 letters and then " 23" with its NUL, which fills the 6,000 bytes exactly.
     The expected text has the same letters and then " twenty three", 14 bytes with the NUL, ending
     at byte 6,010 of 6,016. */
  memset(long_text, 'a', sizeof long_text - 4);
  memcpy(long_text + sizeof long_text - 4, " 23", 4);
  memset(long_spoken, 'a', sizeof long_text - 4);
  memcpy(long_spoken + sizeof long_text - 4, " twenty three", 14);
  /* The letters must come back without a gap or an added space where the long word was cut, and
     the number after them must still be read. */
  expect_text(oskeline_tn_fst(long_text, "en"), long_spoken, "tn_fst of an over-long text");
  expect_text(oskeline_tn_fst(NULL, "en"), NULL, "tn_fst with a null input");
  expect_text(oskeline_tn_fst("23", NULL), NULL, "tn_fst with a null code");
}

/* Bad bytes must give the failure value of each function's own kind: null for texts, no effect for
   add_rule, false for remove_rule. */
static void invalid_utf8_fails_every_function(void) {
  const char* invalid[] = {"\x80", "\xC0\xAF", "\xED\xA0\x80"};
  /* The rules are shared by the whole process, so the table is emptied first; the counts below are
     compared with 0. */
  oskeline_clear_rules();
  for (size_t i = 0; i < sizeof invalid / sizeof invalid[0]; ++i) {
    const char* bad = invalid[i];
    expect_text(oskeline_normalize(bad), NULL, "normalize of invalid UTF-8");
    expect_text(oskeline_normalize_with_options(bad, 0, 0), NULL, "normalize_with_options of invalid UTF-8");
    expect_text(oskeline_normalize_sentence(bad), NULL, "normalize_sentence of invalid UTF-8");
    expect_text(oskeline_normalize_sentence_with_options(bad, 0, 0, 0), NULL, "sentence_with_options, invalid");
    expect_text(oskeline_tn_normalize(bad), NULL, "tn_normalize of invalid UTF-8");
    expect_text(oskeline_tn_normalize_lang(bad, "en"), NULL, "tn_normalize_lang of invalid UTF-8");
    /* Here the text is valid and only the code is bad, which shows that the code is validated as
       well. */
    expect_text(oskeline_tn_normalize_lang("12", bad), NULL, "tn_normalize_lang with an invalid code");
    expect_text(oskeline_tn_normalize_sentence(bad), NULL, "tn_normalize_sentence of invalid UTF-8");
    expect_text(oskeline_tn_normalize_sentence_lang(bad, "en"), NULL, "tn_normalize_sentence_lang, invalid");
    expect_text(oskeline_tn_normalize_sentence_with_max_span(bad, 16), NULL, "tn ..._with_max_span, invalid");
    expect_text(oskeline_tn_normalize_sentence_with_max_span_lang(bad, "en", 16), NULL, "tn ..._lang, invalid");
    expect_text(oskeline_tn_fst(bad, "en"), NULL, "tn_fst of invalid UTF-8");
    /* Each argument is bad in turn while the other is valid, so checking just one of them would
       leave a rule behind and show in the count. */
    oskeline_add_rule("hello", bad);
    oskeline_add_rule(bad, "hello");
    check(oskeline_rule_count() == 0, "add_rule with invalid UTF-8 leaves the count unchanged");
    check(!oskeline_remove_rule(bad), "remove_rule of invalid UTF-8 is false");
  }
  oskeline_add_rule(NULL, "x");
  oskeline_add_rule("x", NULL);
  check(oskeline_rule_count() == 0, "add_rule with a null argument does nothing");
  expect_text(oskeline_normalize(NULL), NULL, "normalize of null");
  expect_text(oskeline_tn_normalize_lang("12", NULL), NULL, "tn_normalize_lang with a null code");
}

/* Covers the rule table's life from empty to empty, so the functions that run later find no rule
   left over. */
static void rules_count_remove_and_clear(void) {
  oskeline_clear_rules();
  check(!oskeline_remove_rule(NULL), "remove_rule of null is false");
  check(!oskeline_remove_rule("absent"), "remove_rule of an absent form is false");
  oskeline_add_rule("one", "1");
  oskeline_add_rule("two", "2");
  check(oskeline_rule_count() == 2, "two rules counted");
  /* The rule was added as "one", so this also shows that removal ignores case. */
  check(oskeline_remove_rule("ONE"), "remove_rule of a present form is true");
  /* One rule, "two", is still present at this point, so the clear has something to remove. */
  oskeline_clear_rules();
  check(oskeline_rule_count() == 0, "clear_rules leaves no rule");
}

static void custom_rules_reach_the_spoken_to_written_forms(void) {
  oskeline_clear_rules();
  oskeline_add_rule("Hello World", "HW");
  /* The spaces around the input are not part of the rule, yet the whole text still matches and
     they are gone from the result. */
  expect_text(oskeline_normalize("  Hello World "), "HW", "normalize with a custom rule");
  const char* sentence = "say hello world now";
  /* The third argument is the span. Both calls run with the rule in place, so they agree on a text
     that the rule changes. */
  expect_same(oskeline_normalize_sentence_with_options(sentence, 0, 0, 0), oskeline_normalize_sentence(sentence),
              "span 0 means the default span");
  /* The rule was added with capitals and the sentence has none, so matching ignores case here as
     well. */
  expect_text(oskeline_normalize_sentence(sentence), "say HW now", "normalize_sentence with a custom rule");
  /* The rule needs "hello world" in one span; with single words neither half matches and the
     sentence stays as it was. */
  expect_text(oskeline_normalize_sentence_with_options(sentence, 0, 1, 0), sentence,
              "with span 1 no span covers the rule's two words");
  expect_text(oskeline_tn_normalize("Hello World"), "Hello World", "written-to-spoken ignores custom rules");
  /* Leaves the shared table empty, or the rule would still apply to spoken-to-written calls made
     later in the process. */
  oskeline_clear_rules();
}

/* The number is five groups separated by spaces, so whether it is read as a telephone number
   depends on how many words one span may cover. */
static void french_telephone_numbers_need_the_span(void) {
  const char* number = "01 23 45 67 89";
  /* Here 0 is raised to 1, unlike the spoken-to-written sentence call, where 0 selects the default
     span. */
  expect_same(oskeline_tn_normalize_sentence_with_max_span_lang(number, "fr", 0),
              oskeline_tn_normalize_sentence_with_max_span_lang(number, "fr", 1), "span 0 is span 1");
  expect_text(oskeline_tn_normalize_sentence_with_max_span_lang(number, "fr", 1),
              "zero un vingt-trois quarante-cinq soixante-sept quatre-vingt-neuf",
              "with span 1 each group is read alone, the first with its zero");
  /* With all five groups in one span the digits are read singly and each pair is set off by a
     comma: "23" is "deux trois", not "vingt-trois". */
  expect_text(oskeline_tn_normalize_sentence_with_max_span_lang(number, "fr", 16),
              "zero un, deux trois, quatre cinq, six sept, huit neuf", "the telephone reading");
  expect_text(oskeline_tn_normalize_sentence_lang(number, "fr"),
              "zero un, deux trois, quatre cinq, six sept, huit neuf", "the default span is 16");
  /* Compares two calls without a language code, so it holds whatever reading that path gives the
     number. */
  expect_same(oskeline_tn_normalize_sentence_with_max_span(number, 16), oskeline_tn_normalize_sentence(number),
              "tn_normalize_sentence uses span 16");
}

static void version_and_free(void) {
  const char* version = oskeline_version();
  check(strcmp(version, "0.3.0") == 0, "version is 0.3.0");
  /* Compares pointers, not contents: repeated calls must return the same string, which is not
     handed to oskeline_free_string here. */
  check(version == oskeline_version(), "version at one address");
  /* Releasing null must do nothing; expect_text relies on this whenever a null result is expected. */
  oskeline_free_string(NULL);
}

/* Whole texts reach the first written-to-spoken rule of the chain that
 * answers them; a text no rule reads comes back unchanged. */
static void english_written_rules_through_the_chain(void) {
  /* Each row is an input and its expected reading. The last one, "1,2,3", is no grouped number
     like "12,345" and comes back unchanged. */
  static const char* const rows[][2] = {
      {"Dr.", "doctor"},
      {"2+3=5", "two plus three equals five"},
      {"Chapter IV", "Chapter four"},
      {"$5/hr", "five dollars per hour"},
      {"5 km", "five kilometers"},
      {"January 5, 2024", "january fifth, twenty twenty four"},
      {"10:15 pm EST", "ten fifteen PM EST"},
      {"3/4", "three quarters"},
      {"5-10", "five to ten"},
      {"22nd", "twenty second"},
      {"3.14", "three point one four"},
      {"12,345", "twelve thousand three hundred and forty five"},
      {"1,2,3", "1,2,3"},
  };
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    expect_text(oskeline_tn_normalize(rows[i][0]), rows[i][1], rows[i][0]);
  }
  /* The columns are input, language code and expected reading; each abbreviation is sent to the
     chain of its own language. */
  static const char* const whitelist_rows[][3] = {
      {"GmbH", "de", "gesellschaft mit beschraenkter haftung"},
      {"p.ej.", "es", "por ejemplo"},
      {"Mlle", "fr", "mademoiselle"},
      {"Rs.", "hi", "rupaye"},
      {"Inc.", "ja", "kabushiki gaisha"},
      {"Ltd.", "zh", "youxian gongsi"},
  };
  for (size_t i = 0; i < sizeof whitelist_rows / sizeof whitelist_rows[0]; ++i) {
    expect_text(oskeline_tn_normalize_lang(whitelist_rows[i][0], whitelist_rows[i][1]), whitelist_rows[i][2],
                whitelist_rows[i][0]);
  }
  /* Only the span "10:15 pm EST" is rewritten; the words around it keep their spelling and case. */
  expect_text(oskeline_tn_normalize_sentence("Call me at 10:15 pm EST today"), "Call me at ten fifteen PM EST today",
              "a time inside a sentence");
}

enum { kThreads = 8 };
/* Each thread writes only the slot of its own index and the main thread reads after joining, so no
   lock is needed. */
static char* thread_results[kThreads];

static int normalize_on_a_thread(void* index) {
  const int i = *(const int*)index;
  /* Odd indices take the grammar path and even ones the German chain, so four threads run each
     kind at the same time. */
  thread_results[i] =
      (i % 2) ? oskeline_tn_fst("I have 23 dogs.", "en") : oskeline_tn_normalize_lang("Dr. 5", "de");
  return 0;
}

/* A result must stay valid after the thread that made it has ended, and another thread must be
   able to release it. */
static void results_of_threads_are_freed_on_the_main_thread(void) {
  thrd_t threads[kThreads];
  int indices[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    /* Each thread gets its own element because i changes while the threads start; the array
       outlives them since they are joined below. */
    indices[i] = i;
    check(thrd_create(&threads[i], normalize_on_a_thread, &indices[i]) == thrd_success, "thread started");
  }
  for (int i = 0; i < kThreads; ++i) thrd_join(threads[i], NULL);
  for (int i = 0; i < kThreads; ++i) {
    /* The parity repeats the worker's choice. "Dr. 5" is a text that the German chain leaves as it
       is. */
    expect_text(thread_results[i], (i % 2) ? "I have twenty three dogs." : "Dr. 5", "a thread's result");
  }
}

/* Numbers of the other languages, and English addresses, telephone numbers,
 * codes and words with digits, as the chains reach them. */
static void number_rules_and_english_addresses_through_the_chain(void) {
  /* A space groups thousands in "1 234", a comma marks decimals in "3,14", and the final period
     makes "101." an ordinal. */
  static const char* const german[][2] = {
      {"1 234", "eintausend zweihundertvierunddreissig"},
      {"-42", "minus zweiundvierzig"},
      {"101.", "einhunderterste"},
      {"3,14", "drei komma eins vier"},
      {"+49 30 1234567", "plus vier neun, drei null, eins zwei drei vier fuenf sechs sieben"},
  };
  for (size_t i = 0; i < sizeof german / sizeof german[0]; ++i) {
    expect_text(oskeline_tn_normalize_lang(german[i][0], "de"), german[i][1], german[i][0]);
  }
  /* The comma groups thousands in this row, so the text is read as one thousand. */
  expect_text(oskeline_tn_normalize_lang("1,000", "ja"), "sen", "ja 1,000");
  expect_text(oskeline_tn_normalize_lang("03-1234-5678", "ja"), "zero san, ichi ni san yon, go roku nana hachi",
              "ja telephone");
  /* A comma followed by a single digit is not read as a number by this chain, so the text comes
     back unchanged. */
  expect_text(oskeline_tn_normalize_lang("1,5", "zh"), "1,5", "zh 1,5");
  expect_text(oskeline_tn_normalize_lang("+86 10 1234 5678", "zh"), "jia ba liu, yi ling, yi er san si, wu liu qi ba",
              "zh telephone");
  expect_text(oskeline_tn_normalize("jane.doe@example.com"), "jane dot doe at example dot com", "e-mail");
  expect_text(oskeline_tn_normalize("(555) 123-4567"), "five five five, one two three, four five six seven",
              "telephone");
  /* The digits 800 are read as a number and the letters stay words, while the telephone number
     above is read digit by digit. */
  expect_text(oskeline_tn_normalize("1-800-CALL-NOW"), "one, eight hundred, CALL NOW", "lettered telephone");
  /* One sentence shows several readings: the house number in pairs like a year, the abbreviations
     in full, and the postal code digit by digit. */
  expect_text(oskeline_tn_normalize_sentence("1905 N Main St, Springfield, IL 62704"),
              "nineteen zero five North Main Street, Springfield, Illinois six two seven zero four", "address");
  expect_text(oskeline_tn_normalize_sentence("ABC123"), "ABC one two three", "serial");
  expect_text(oskeline_tn_normalize_sentence("x^2"), "x circumflex two", "word");
}

/* One row of each class: the chain reaches the named rule first. */
static void six_language_units_dates_and_addresses_through_the_chain(void) {
  /* The columns are language code, input and expected reading, so the code comes first here,
     unlike in whitelist_rows. Some literals are split after an escape because a hex escape takes
     in every hex digit that follows: "\xB9" directly followed by "1.50" would be read as \xB91. */
  static const char* const rows[][3] = {
      {"de", "1.000 \xE2\x82\xAC", "eintausend euro"},
      {"de", "1.000 km", "eintausend kilometer"},
      {"de", "5. Januar", "fuenfter januar"},
      {"de", "14 Uhr 30", "vierzehn uhr dreissig"},
      {"es", "a.b@xy.es", "a punto b arroba x y punto e s"},
      {"es", "21 km", "veintiun kilometros"},
      {"fr", "14h30", "quatorze heures trente"},
      {"hi", "\xE2\x82\xB9" "1.50", "ek rupaya aur pachaas paise"},
      {"hi", "15 August 2024", "pandrah agast do hazaar chaubees"},
      {"ja", "\xC2\xA5" "1,000", "sen en"},
      {"ja", "April 1st", "shi gatsu tsuitachi"},
      {"ja", "14\xE6\x99\x82" "30\xE5\x88\x86", "juu yo ji san juppun"},
      {"zh", "\xC2\xA5" "12.34", "shi er yuan san jiao si fen"},
      {"zh", "2024\xE5\xB9\xB4" "8\xE6\x9C\x88" "15\xE6\x97\xA5", "er ling er si nian ba yue shi wu ri"},
      {"zh", "14\xE7\x82\xB9" "30\xE5\x88\x86", "shi si dian san shi fen"},
  };
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    expect_text(oskeline_tn_normalize_lang(rows[i][1], rows[i][0]), rows[i][2], rows[i][1]);
  }
  /* The amount spans two words, the number and the sign; both are replaced together and the rest
     of the sentence is kept. */
  expect_text(oskeline_tn_normalize_sentence_lang("Es kostet 1.000 \xE2\x82\xAC heute", "de"),
              "Es kostet eintausend euro heute", "sentence with an amount of money");
}

/* The functions that use custom rules clear the table themselves, and none of them leaves a rule
   for the next. */
int main(void) {
  empty_input_gives_empty_text();
  grammar_path_takes_exactly_the_seven_codes();
  invalid_utf8_fails_every_function();
  rules_count_remove_and_clear();
  custom_rules_reach_the_spoken_to_written_forms();
  french_telephone_numbers_need_the_span();
  version_and_free();
  english_written_rules_through_the_chain();
  number_rules_and_english_addresses_through_the_chain();
  six_language_units_dates_and_addresses_through_the_chain();
  results_of_threads_are_freed_on_the_main_thread();
  if (failures == 0) printf("C interface: all checks passed\n");
  return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
