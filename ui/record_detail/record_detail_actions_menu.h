// `RecordDetailActionsMenu`: the title bar's "ellipsis" button of the record
// detail with the actions on the whole record: rename, generate or stop the
// summary, copy the materials, show the record in the file manager, move it
// to a folder, and (after a divider) delete it. The owner hands it the
// texts and the enabling flags, and the ports that perform the actions; the
// menu decides only the order, labels, symbols and enabling of its items. A
// move or delete the window does not offer leaves its item out.
//
// Main actor only. Ownership rule: the ports must outlive the menu.
#pragma once

#include <QToolButton>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/uuid.h"
#include "domain/settings/app_strings.h"
#include "presentation/sidebar_folder_tree.h"
#include "presentation/sidebar_menu.h"

class QMenu;

namespace korvello {

// The window's library commands for the shown record.
class RecordDetailLibraryCommands {
public:
  virtual ~RecordDetailLibraryCommands() = default;
  // A window without library commands: none offered, no destinations.
  static std::shared_ptr<RecordDetailLibraryCommands> none();

  // The library's folders the record may move to; none without a library.
  virtual std::vector<SidebarFolderDestination> folderDestinations() const = 0;
  // Whether `moveToFolder` and `createFolder` do anything.
  virtual bool offersMoves() const = 0;
  virtual void moveToFolder(std::optional<Uuid> folderID) = 0;
  virtual void createFolder() = 0;
  virtual bool offersDeletion() const = 0;
  virtual void deleteRecord() = 0;
};

// The detail's own actions on the whole record.
class RecordDetailMenuActions {
public:
  virtual ~RecordDetailMenuActions() = default;
  // Generates, regenerates or stops the summary.
  virtual void performSummaryAction() = 0;
  virtual void copyMaterials() = 0;
  virtual void showInFileManager() = 0;
  virtual void rename() = 0;
};

struct RecordDetailActionsMenuInputs {
  AppStrings strings{AppLanguage::en};
  std::string summaryTitle;
  bool isSummaryGenerating = false;
  bool isSummaryEnabled = false;
  // Why the summary entry cannot be chosen; empty while it can.
  std::string summaryHelp;
  bool isCopyEnabled = false;
  std::optional<Uuid> currentFolderID;
  std::vector<SidebarFolderDestination> folderDestinations;
  bool canDelete = false;
};

std::vector<SidebarMenuEntry> recordDetailActionsMenuEntries(const RecordDetailActionsMenuInputs& inputs,
                                                             RecordDetailMenuActions& actions,
                                                             RecordDetailLibraryCommands& library);

class RecordDetailActionsMenu final : public QToolButton {
public:
  RecordDetailActionsMenu(RecordDetailMenuActions& actions, RecordDetailLibraryCommands& library,
                          QWidget* parent = nullptr);

  // Builds the items again from the inputs (also on every opening).
  void setInputs(RecordDetailActionsMenuInputs inputs);
  const RecordDetailActionsMenuInputs& inputs() const { return inputs_; }
  // The items as the menu builds them now.
  std::vector<SidebarMenuEntry> entries() const;
  QMenu* actionsMenu() const { return menu_; }

private:
  void rebuild();

  RecordDetailMenuActions& actions_;
  RecordDetailLibraryCommands& library_;
  RecordDetailActionsMenuInputs inputs_;
  QMenu* menu_ = nullptr;
};

}  // namespace korvello
