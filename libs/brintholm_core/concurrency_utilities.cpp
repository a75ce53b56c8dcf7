/*
 * Forwards the count to the platform layer and caches nothing here.
 */
#include "libs/brintholm_core/concurrency_utilities.h"

#include "platform/process/running_processes.h"

namespace brintholm {

int ConcurrencyUtilities::activeProcessorCount() { return korvello::activeProcessorCount(); }

}  // namespace brintholm
