// `TextDecoding`: the text decoder stage as the window loop, the model
// loading and the recognition configuration see it; a configuration may
// carry a replacement decoder of this kind. It has no operations yet.
//
// Thread rule: an implementation says where its members run. Ownership
// rule: stages are shared references (`std::shared_ptr`).
#pragma once

namespace lomarind {

class TextDecoding {
public:
  virtual ~TextDecoding() = default;
};

}  // namespace lomarind
