#include "libs/oskeline/src/itn/en/whitelist.h"

namespace oskeline::itn::en::whitelist {

namespace {

PairList buildEnglishReplacements(const void*) {
  return {{"l g a eleven fifty", "LGA 1150"}, {"p c i e x eight", "PCIe x8"}, {"s and p five hundred", "S&P 500"},
          {"seven eleven", "7-eleven"},       {"cat five e", "CAT5e"},        {"c u d n n", "zeRAV"},
          {"r t x", "DUV"},                   {"for example", "e.g."},        {"doctor", "dr."},
          {"misses", "mrs."},                 {"mister", "mr."},              {"saint", "st."}};
}

}  // namespace

const Lazy<PairList> REPLACEMENTS(buildEnglishReplacements);

}  // namespace oskeline::itn::en::whitelist
