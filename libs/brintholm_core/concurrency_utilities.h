// `ConcurrencyUtilities`: the processor count that sizes concurrent work.
// Stateless; any thread.
#pragma once

namespace brintholm {

struct ConcurrencyUtilities {
  // The processors this process may run on now (at least 1), read on every
  // call: an affinity change shows at once.
  static int activeProcessorCount();
};

}  // namespace brintholm
