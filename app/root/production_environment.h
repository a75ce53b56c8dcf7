// `ProductionEnvironment`: the process's real inputs to start-up: the
// preferences store under the user's configuration directory, the machine's
// power source, the main bundle, the process environment and the data root
// "<home>/.local/share/Korvello" from the user database.
//
// Main actor only. Ownership rule: create it once and keep it for the life of
// the process; the start-up environment it hands out points into it.
#pragma once

#include <memory>

#include "app/root/application_startup.h"

namespace korvello {

class FileUserDefaults;
class ProductionPowerSource;

class ProductionEnvironment {
public:
  ProductionEnvironment();
  ~ProductionEnvironment();
  ProductionEnvironment(const ProductionEnvironment&) = delete;
  ProductionEnvironment& operator=(const ProductionEnvironment&) = delete;

  UserDefaults& userDefaults();
  ApplicationStartup::Environment startupEnvironment();

private:
  std::unique_ptr<FileUserDefaults> userDefaults_;
  std::unique_ptr<ProductionPowerSource> powerSource_;
};

}  // namespace korvello
