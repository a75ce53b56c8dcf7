/* A stand-in of the text-normalization library's C interface, exported by
 * the bridge's host test program so that the bridge finds it by name at run
 * time. Each text function answers "<tag>:<input>"; the input "invalid"
 * gives two bytes that are not UTF-8 before " ok". It counts the strings it
 * hands out and releases, and keeps a table of at most eight rules. Not
 * thread-safe: the test calls it from one thread. */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

enum { FAKE_OSKELINE_RULES = 8, FAKE_OSKELINE_RULE_SIZE = 64 };

static int fake_oskeline_live;
static int fake_oskeline_call_count;
static char fake_oskeline_rules[FAKE_OSKELINE_RULES][FAKE_OSKELINE_RULE_SIZE];
static size_t fake_oskeline_rule_total;

static char* fake_oskeline_answer(const char* tag, const char* input) {
  ++fake_oskeline_call_count;
  if (input == NULL) return NULL;
  if (strcmp(input, "null") == 0) return NULL;
  const char* body = strcmp(input, "invalid") == 0 ? "\xff\xfe ok" : input;
  size_t length = strlen(tag) + 1 + strlen(body) + 1;
  char* result = malloc(length);
  if (result == NULL) return NULL;
  strcpy(result, tag);
  strcat(result, ":");
  strcat(result, body);
  ++fake_oskeline_live;
  return result;
}

char* oskeline_normalize(const char* input) { return fake_oskeline_answer("N", input); }
char* oskeline_normalize_sentence(const char* input) { return fake_oskeline_answer("S", input); }
char* oskeline_tn_normalize(const char* input) { return fake_oskeline_answer("T", input); }
char* oskeline_tn_normalize_sentence(const char* input) { return fake_oskeline_answer("TS", input); }

void oskeline_free_string(char* s) {
  if (s == NULL) return;
  --fake_oskeline_live;
  free(s);
}

void oskeline_add_rule(const char* spoken, const char* written) {
  ++fake_oskeline_call_count;
  if (spoken == NULL || written == NULL || fake_oskeline_rule_total == FAKE_OSKELINE_RULES) return;
  strncpy(fake_oskeline_rules[fake_oskeline_rule_total], spoken, FAKE_OSKELINE_RULE_SIZE - 1);
  ++fake_oskeline_rule_total;
}

bool oskeline_remove_rule(const char* spoken) {
  ++fake_oskeline_call_count;
  for (size_t i = 0; spoken != NULL && i < fake_oskeline_rule_total; ++i) {
    if (strcmp(fake_oskeline_rules[i], spoken) == 0) {
      memmove(fake_oskeline_rules[i], fake_oskeline_rules[i + 1],
              (fake_oskeline_rule_total - i - 1) * FAKE_OSKELINE_RULE_SIZE);
      --fake_oskeline_rule_total;
      return true;
    }
  }
  return false;
}

void oskeline_clear_rules(void) { fake_oskeline_rule_total = 0; }
size_t oskeline_rule_count(void) { return fake_oskeline_rule_total; }
const char* oskeline_version(void) { return "0.3.0"; }

/* For the test: strings handed out and not yet released, and calls made. */
int fake_oskeline_live_strings(void) { return fake_oskeline_live; }
int fake_oskeline_calls(void) { return fake_oskeline_call_count; }
