// `LogitsFiltering`: a filter that masks a decoding step's logits in place;
// a recognition configuration may hand extra filters to the text decoder.
// It has no operations yet.
//
// Thread rule: an implementation says where its members run. Ownership
// rule: filters are shared references (`std::shared_ptr`).
#pragma once

namespace lomarind {

class LogitsFiltering {
public:
  virtual ~LogitsFiltering() = default;
};

}  // namespace lomarind
