// The main window's ports over the root's objects, where no object below
// is the port itself: the activation's plug-in check over the plug-in
// connection and the job queue, and the sidebar's renames over the record directory
// coordinator and the folder actions. The update coordinator, the
// meeting-title coordinator and the session controller are their ports
// themselves.
//
// Main actor only. Ownership rule: the adapters share what they read; the
// record directory coordinator is held weakly. The root must outlive them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/root/window_recording_services.h"
#include "presentation/content_view_state.h"

namespace korvello {

namespace store {
class ModelContext;
}

class CodexPluginConnection;
class JobQueueControl;
class RecordDirectoryCoordinating;
class RecordEditCoordinating;
class ProductionApplicationRoot;

class RootActivationReconciliation final : public ActivationReconciliation {
public:
  // Neither may be null.
  RootActivationReconciliation(std::shared_ptr<CodexPluginConnection> connection,
                               std::shared_ptr<JobQueueControl> queue);
  bool isJobQueueStartupSuspended() const override;
  void reconcileCodexPlugin() override;

private:
  std::shared_ptr<CodexPluginConnection> connection_;
  std::shared_ptr<JobQueueControl> queue_;
};

// Runs the record directory coordinator's renames (a folder's through the
// folder actions) on the main actor and reports whether they succeeded; a
// failure itself is kept in the coordinator's failures. Holds the
// coordinator weakly; the context must outlive this.
class CoordinatorLibraryRenaming final : public LibraryRenaming {
public:
  // `records` and `folders` are the same coordinator's faces.
  CoordinatorLibraryRenaming(store::ModelContext& context, std::weak_ptr<RecordEditCoordinating> records,
                             std::weak_ptr<RecordDirectoryCoordinating> folders)
      : context_(context), records_(std::move(records)), folders_(std::move(folders)) {}
  bool offersRenames() const override { return true; }
  void renameRecord(const std::shared_ptr<Record>& record, std::string title,
                    std::function<void(bool)> done) override;
  void renameFolder(const Uuid& folderID, std::string name, std::function<void(bool)> done) override;

private:
  store::ModelContext& context_;
  std::weak_ptr<RecordEditCoordinating> records_;
  std::weak_ptr<RecordDirectoryCoordinating> folders_;
};

// All of the window's ports over the root, made once for every window.
class RootWindowPorts {
public:
  // The languages may not be null; the root must outlive this.
  RootWindowPorts(ProductionApplicationRoot& root, std::shared_ptr<const PreferredLanguages> preferredLanguages);
  RootWindowPorts(const RootWindowPorts&) = delete;
  RootWindowPorts& operator=(const RootWindowPorts&) = delete;

  // An environment with the ports alone. Its recording services are
  // these ports' own: the window's environment sets them.
  ContentViewPorts environment();

private:
  ProductionApplicationRoot& root_;
  std::shared_ptr<const PreferredLanguages> languages_;
  RootActivationReconciliation activation_;
  CoordinatorLibraryRenaming renaming_;
  MainWindowRecordingServices recording_;
  // The library's launch settlement; held only here, so that a settlement
  // in flight begins no step once the ports are gone.
  std::shared_ptr<LibrarySettlement> settlement_;
  RootWindowSummaryHandOff summaries_;
};

}  // namespace korvello
