// The program's entry: no command-line arguments of its own.
#include <unistd.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/root/production_environment.h"
#include "core/log.h"
#include "platform/process/heap_memory.h"
#include "app/shell/korvello_app.h"
#include "services/summaries/summary_server_configuration.h"
#include "ui/qt_main_actor.h"

int main(int argc, char** argv) {
  // Before any thread allocates: large blocks go back to the system when
  // freed, so a long recording's memory stays that of what it holds.
  korvello::boundHeapRetention();
  // A background probe is refused before anything exists, whatever the
  // variable's value (an empty one too).
  try {
    korvello::SummaryAcceptanceConfiguration::validateBackgroundProbe();
  } catch (const korvello::BackgroundProbeError&) {
    constexpr std::string_view kLine = korvello::SummaryAcceptanceConfiguration::kBackgroundProbeRefusal;
    (void)!::write(STDERR_FILENO, kLine.data(), kLine.size());
    std::_Exit(1);
  }
  korvello::enableSystemJournalLogging("korvello");

  QApplication application(argc, argv);
  korvello::QtMainActor mainActor;
  korvello::ProductionEnvironment environment;
  korvello::KorvelloApp korvello(environment.startupEnvironment());
  korvello.handleTerminationSignals();
  // A running copy of this library showed its window: this launch is done.
  if (!korvello.launch()) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  const int status = application.exec();
  // The delegate has settled termination. Detached tasks of the shared pool
  // may still be suspended towards the main actor; ending here, without
  // tearing down what they might touch, is the safe way out.
  std::fflush(nullptr);
  std::_Exit(status);
}
