// `UpdateInstallationGate`: the one token an installation holds while it
// runs, which keeps new recordings, imports and model installs from starting.
//
// Main actor only. Ownership rule: the coordinator shares it.
#pragma once

#include <optional>

#include "core/uuid.h"

namespace korvello {

struct UpdateInstallationToken {
  Uuid id;
  friend bool operator==(const UpdateInstallationToken&, const UpdateInstallationToken&) = default;
};

class UpdateInstallationGate {
public:
  virtual ~UpdateInstallationGate() = default;

  // None while the application may not let an installation begin.
  virtual std::optional<UpdateInstallationToken> acquire() = 0;
  // Gives back a token `acquire` handed out; another token does nothing.
  virtual void release(const UpdateInstallationToken& token) = 0;

protected:
  UpdateInstallationGate() = default;
  UpdateInstallationGate(const UpdateInstallationGate&) = default;
  UpdateInstallationGate& operator=(const UpdateInstallationGate&) = default;
};

}  // namespace korvello
