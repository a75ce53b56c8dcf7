// The program's entry: no command-line arguments of its own.
#include <QApplication>

#include <cstdio>
#include <cstdlib>

#include "app/root/production_environment.h"
#include "app/shell/korvello_app.h"
#include "app/shell/process_start.h"
#include "core/log.h"
#include "ui/qt_main_actor.h"

int main(int argc, char** argv) {
  korvello::beginApplicationProcess();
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
