// What the model installer tells the rest of the application: the observable
// state of the one installation that may run (`ModelInstallationState`), why
// an installation failed (`ModelInstallationFailure`), and the outcomes of an
// installation (`ModelInstallationResult`) and of the launch maintenance
// (`ModelInstallationCleanupResult`).
//
// Every state but `idle` carries the operation ID of its installation, so
// states of two installations never compare equal. The texts shown for a
// failure are the interface's: `modelInstallationFailureView` gives it the
// cases and payloads it tells apart.
//
// Immutable, shareable value types; equality is case-wise and field-wise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/uuid.h"
#include "domain/settings/model_installation_failure_view.h"
#include "model_resources/model_installation_lock.h"
#include "model_resources/model_resource_catalog.h"
#include "model_resources/model_resource_downloading.h"
#include "model_resources/model_resource_file_system.h"
#include "model_resources/model_resource_problem.h"

namespace korvello {

struct ModelInstallationFailure {
  struct Download {
    std::string resourceID;
    std::string file;  // the catalog relative path
    ModelResourceDownloadError error;
    friend bool operator==(const Download&, const Download&) = default;
  };
  struct Unexpected {
    std::string description;
    // Memory (or a thread) that the installation needed was refused: not a
    // fault of the catalog or the files, and trying again may pass.
    bool outOfMemory = false;
    friend bool operator==(const Unexpected&, const Unexpected&) = default;
  };
  struct ApplicationTerminating {
    friend bool operator==(const ApplicationTerminating&, const ApplicationTerminating&) = default;
  };
  struct InstallationInAnotherProcess {
    friend bool operator==(const InstallationInAnotherProcess&, const InstallationInAnotherProcess&) = default;
  };

  // In the cases' order: catalog, resource, download, fileSystem, lock,
  // unexpected, applicationTerminating, installationInAnotherProcess.
  std::variant<ModelResourceCatalogError, ModelResourceProblem, Download, ModelResourceFileSystemError,
               ModelInstallationLockError, Unexpected, ApplicationTerminating, InstallationInAnotherProcess>
      value;

  static ModelInstallationFailure catalog(ModelResourceCatalogError error) { return {std::move(error)}; }
  static ModelInstallationFailure resource(ModelResourceProblem problem) { return {std::move(problem)}; }
  static ModelInstallationFailure download(std::string resourceID, std::string file, ModelResourceDownloadError error) {
    return {Download{std::move(resourceID), std::move(file), std::move(error)}};
  }
  static ModelInstallationFailure fileSystem(ModelResourceFileSystemError error) { return {std::move(error)}; }
  static ModelInstallationFailure lock(ModelInstallationLockError error) { return {std::move(error)}; }
  static ModelInstallationFailure unexpected(std::string description, bool outOfMemory = false) {
    return {Unexpected{std::move(description), outOfMemory}};
  }
  static ModelInstallationFailure applicationTerminating() { return {ApplicationTerminating{}}; }
  static ModelInstallationFailure installationInAnotherProcess() { return {InstallationInAnotherProcess{}}; }

  // For logs: the case and its payload.
  std::string description() const;

  friend bool operator==(const ModelInstallationFailure&, const ModelInstallationFailure&) = default;
};

struct ModelInstallationState {
  struct Preparing {
    Uuid operationID;
    friend bool operator==(const Preparing&, const Preparing&) = default;
  };
  struct Checking {
    Uuid operationID;
    std::string resourceID;
    friend bool operator==(const Checking&, const Checking&) = default;
  };
  // The byte counts cover the whole installation.
  struct Downloading {
    Uuid operationID;
    std::string resourceID;
    std::string file;
    std::int64_t completedBytes = 0;
    std::int64_t totalBytes = 0;
    friend bool operator==(const Downloading&, const Downloading&) = default;
  };
  struct Verifying {
    Uuid operationID;
    std::string resourceID;
    friend bool operator==(const Verifying&, const Verifying&) = default;
  };
  struct Publishing {
    Uuid operationID;
    std::string resourceID;
    friend bool operator==(const Publishing&, const Publishing&) = default;
  };
  struct Completed {
    Uuid operationID;
    friend bool operator==(const Completed&, const Completed&) = default;
  };
  struct Cancelled {
    Uuid operationID;
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };
  struct Failed {
    Uuid operationID;
    ModelInstallationFailure failure;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
  };

  std::variant<Preparing, Checking, Downloading, Verifying, Publishing, Completed, Cancelled, Failed, Idle> value =
      Idle{};

  // None for `idle`.
  std::optional<Uuid> operationID() const;
  // `completed`, `cancelled` or `failed`.
  bool isTerminal() const;

  friend bool operator==(const ModelInstallationState&, const ModelInstallationState&) = default;
};

struct ModelInstallationResult {
  enum class Case { failed, completed, cancelled };
  Case resultCase = Case::completed;
  std::optional<ModelInstallationFailure> failure;  // only with `failed`

  static ModelInstallationResult failed(ModelInstallationFailure failure) { return {Case::failed, std::move(failure)}; }
  static ModelInstallationResult completed() { return {Case::completed, std::nullopt}; }
  static ModelInstallationResult cancelled() { return {Case::cancelled, std::nullopt}; }

  friend bool operator==(const ModelInstallationResult&, const ModelInstallationResult&) = default;
};

struct ModelInstallationCleanupResult {
  enum class Case { failed, completed, installationInAnotherProcess };
  Case resultCase = Case::completed;
  std::optional<ModelInstallationFailure> failure;  // only with `failed`

  static ModelInstallationCleanupResult failed(ModelInstallationFailure failure) {
    return {Case::failed, std::move(failure)};
  }
  static ModelInstallationCleanupResult completed() { return {Case::completed, std::nullopt}; }
  static ModelInstallationCleanupResult installationInAnotherProcess() {
    return {Case::installationInAnotherProcess, std::nullopt};
  }

  friend bool operator==(const ModelInstallationCleanupResult&, const ModelInstallationCleanupResult&) = default;
};

// The cases and payloads that the interface's failure texts tell apart.
ModelInstallationFailureView modelInstallationFailureView(const ModelInstallationFailure& failure);

}  // namespace korvello
