// `WhisperModelResolving` turns a record's whisper.cpp model choice into the
// file of the installed, verified model; `WhisperModelResolver` asks the model
// installer for it.
//
// Thread rule: stateless; `resolve` may be awaited from any task and resumes
// on the caller's executor. Ownership rule: the resolver shares the checker,
// which must outlive every call in flight.
#pragma once

#include <memory>
#include <string_view>

#include "core/concurrency/task.h"
#include "core/file_url.h"
#include "domain/languages/recognition_models.h"

namespace korvello {

class ModelResourceChecking;

class WhisperModelResolving {
public:
  virtual ~WhisperModelResolving() = default;
  // The model file; throws the resource's `ModelResourceProblem` when it is
  // missing or invalid, or `CancellationError`.
  virtual Task<FileURL> resolve(WhisperModel model) = 0;
};

// The model resource that holds a model's GGML file.
std::string_view whisperModelResourceID(WhisperModel model);

class WhisperModelResolver final : public WhisperModelResolving {
public:
  explicit WhisperModelResolver(std::shared_ptr<ModelResourceChecking> modelResourceChecker)
      : modelResourceChecker_(std::move(modelResourceChecker)) {}

  Task<FileURL> resolve(WhisperModel model) override;

private:
  std::shared_ptr<ModelResourceChecking> modelResourceChecker_;
};

}  // namespace korvello
