#include "app/shell/process_start.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/process/heap_memory.h"
#include "services/summaries/summary_server_configuration.h"

namespace korvello {

void beginApplicationProcess() {
  // Large blocks go back to the system when freed, so a long recording's
  // memory stays that of what it holds.
  boundHeapRetention();
  // A background probe is refused before anything exists, whatever the
  // variable's value (an empty one too).
  try {
    SummaryAcceptanceConfiguration::validateBackgroundProbe();
  } catch (const BackgroundProbeError&) {
    constexpr std::string_view kLine = SummaryAcceptanceConfiguration::kBackgroundProbeRefusal;
    (void)!::write(STDERR_FILENO, kLine.data(), kLine.size());
    std::_Exit(1);
  }
}

}  // namespace korvello
