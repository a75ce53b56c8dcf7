// What the library sidebar's model reaches of the main window: the header
// row's commands, the selection, the records' processing state and the
// deletion of records, each decided once when the sidebar is built.
//
// Main actor only. Ownership rule: held by the window, which outlives it;
// it holds the library operations it hands on.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "presentation/library_sidebar_ports.h"
#include "ui/content_view.h"

namespace korvello {

class ContentView::SidebarPorts final : public SidebarWindowCommands,
                                        public SidebarFolderExpansion,
                                        public SidebarRecordDeletion {
public:
  explicit SidebarPorts(ContentView& view);

  // The library operations' folder commands, or none without them.
  SidebarFolderCommands& folderCommands();
  // The library operations' expansion, or the library's own without them.
  SidebarFolderExpansion& folderExpansion();

  bool offersNewRecording() const override { return offersNewRecording_; }
  void startNewRecording() override;
  bool offersRecordingImport() const override { return offersImport_; }
  void startRecordingImport() override;
  void openSettings() override;
  void select(std::optional<SidebarDestination> selection) override;
  bool isProcessing(const Record& record) const override;
  bool waitsForModels(const Record& record) const override;

  void setFolderExpanded(const Uuid& folderID, bool isExpanded) override;

  bool offersRecordDeletion() const override { return offersDeletion_; }
  void deleteRecord(const std::shared_ptr<Record>& record) override;
  void deleteRecords(std::vector<Uuid> recordIDs) override;

private:
  ContentView& view_;
  std::shared_ptr<WindowLibraryOperations> operations_;
  bool offersNewRecording_;
  bool offersImport_;
  bool offersDeletion_;
};

}  // namespace korvello
