#!/usr/bin/env bash
# liboskeline.so exports exactly the seventeen functions of oskeline.h, and
# the application neither loads the library nor carries any oskeline_
# symbol, so a run-time lookup by name in the application finds nothing.
# Usage: check_exports.sh <liboskeline.so> <korvello executable>
set -uo pipefail
library=$1
program=$2
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

expected=$(printf '%s\n' oskeline_normalize oskeline_normalize_with_options oskeline_normalize_sentence \
  oskeline_normalize_sentence_with_options oskeline_tn_normalize oskeline_tn_normalize_lang \
  oskeline_tn_normalize_sentence oskeline_tn_normalize_sentence_lang oskeline_tn_normalize_sentence_with_max_span \
  oskeline_tn_normalize_sentence_with_max_span_lang oskeline_tn_fst oskeline_add_rule oskeline_remove_rule \
  oskeline_clear_rules oskeline_rule_count oskeline_free_string oskeline_version | sort)
exported=$(nm -D --defined-only "$library" | awk '{ print $NF }' | sort)
[ -n "$exported" ] || fail "no dynamic symbols read from $library"
if [ "$exported" != "$expected" ]; then
  fail "the library's dynamic symbols differ from the interface (< missing, > extra):"
  diff <(echo "$expected") <(echo "$exported") | grep '^[<>]'
fi

needed=$(readelf -d "$program" | grep -F '(NEEDED)')
[ -n "$needed" ] || fail "no NEEDED entries read from $program"
if grep -q 'liboskeline' <<<"$needed"; then fail "$program loads liboskeline"; fi
if nm -D "$program" | grep -q 'oskeline_'; then fail "$program exports an oskeline_ symbol"; fi
if nm "$program" 2>/dev/null | grep -q 'oskeline_'; then fail "$program carries an oskeline_ symbol"; fi

[ "$failures" -eq 0 ] && echo "exports: as expected"
exit $((failures > 0))
