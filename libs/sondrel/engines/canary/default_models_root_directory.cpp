#include "libs/sondrel/engines/canary/default_models_root_directory.h"

#include "libs/sondrel/runtime/user_directories.h"

namespace sondrel {

std::filesystem::path defaultModelsRootDirectory() {
  if (auto support = applicationSupportDirectory()) return *support / "Sondrel" / "Models";
  return temporaryDirectory() / "Sondrel" / "Models";
}

}  // namespace sondrel
