// Test support: a `DurableFileSystem` that tells the steps of an artifact
// publication (records/artifacts/) apart, for tests that fail, count or end
// the process at one of them and leave the real work to the inner file
// system:
//   stage    writing a staged copy (".<name>.<UUID>.tmp") until it is synchronized,
//   capture  copying a former file to its backup (".<name>.<UUID>.backup") until it is synchronized,
//   replace  renaming a staged copy over its destination, then synchronizing the directory,
//   restore  renaming a backup back, or removing a file that had none, then synchronizing,
//   remove   removing a staged copy or a backup.
// A step begins at its first call (what `stepBegins` throws stops it before
// anything changed) and ends after its last (`stepEnds`); `renamed` comes
// between the rename of a replace or a restore and its synchronization. A
// capture of a missing destination makes no call and no step. Hidden
// siblings of hidden files (a publication record's temporary) are no step.
// One publication at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/testing/forwarding_durable_file_system.h"

namespace korvello::testing {

class ArtifactStepFileSystem : public ForwardingDurableFileSystem {
public:
  enum class Step { stage, capture, replace, restore, remove };

  explicit ArtifactStepFileSystem(std::shared_ptr<DurableFileSystem> inner = DurableFileSystem::production())
      : ForwardingDurableFileSystem(std::move(inner)) {}

  std::unique_ptr<WritableFile> createFile(const FileURL& file, std::uint32_t mode) override {
    if (auto step = siblingStep(file, Step::stage, Step::capture)) stepBegins(*step, file);
    return ForwardingDurableFileSystem::createFile(file, mode);
  }
  void synchronizeFile(const FileURL& file) override {
    ForwardingDurableFileSystem::synchronizeFile(file);
    if (auto step = siblingStep(file, Step::stage, Step::capture)) stepEnds(*step, file);
  }
  void rename(const FileURL& source, const FileURL& destination) override {
    std::optional<Step> step = siblingStep(source, Step::replace, Step::restore);
    if (step) stepBegins(*step, destination);
    ForwardingDurableFileSystem::rename(source, destination);
    if (!step) return;
    pending_ = {*step, destination};
    renamed(*step, destination);
  }
  void removeItem(const FileURL& url) override {
    const bool sibling = isSibling(url, ".tmp") || isSibling(url, ".backup");
    // Removing what was published at a name that had no file is a restore.
    const Step step = sibling ? Step::remove : Step::restore;
    stepBegins(step, url);
    ForwardingDurableFileSystem::removeItem(url);
    if (sibling) {
      stepEnds(step, url);
    } else {
      pending_ = {step, url};
    }
  }
  void synchronizeDirectory(const FileURL& directory) override {
    ForwardingDurableFileSystem::synchronizeDirectory(directory);
    if (!pending_) return;
    auto [step, subject] = *std::exchange(pending_, std::nullopt);
    stepEnds(step, subject);
  }

protected:
  virtual void stepBegins(Step, const FileURL&) {}
  virtual void renamed(Step, const FileURL&) {}
  virtual void stepEnds(Step, const FileURL&) {}

private:
  static bool isSibling(const FileURL& url, std::string_view suffix) {
    const std::string name = url.lastPathComponent();
    return name.size() > 2 && name[0] == '.' && name[1] != '.' && name.ends_with(suffix);
  }
  static std::optional<Step> siblingStep(const FileURL& url, Step ofStaged, Step ofBackup) {
    if (isSibling(url, ".tmp")) return ofStaged;
    if (isSibling(url, ".backup")) return ofBackup;
    return std::nullopt;
  }

  std::optional<std::pair<Step, FileURL>> pending_;
};

}  // namespace korvello::testing
