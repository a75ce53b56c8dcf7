// `RecordDetailActionsMenu`: the title bar's "ellipsis" button of the record
// detail with the actions on the whole record: rename, generate or stop the
// summary, copy the materials, show the record in the file manager, move it
// to a folder, and (after a divider) delete it. The owner hands it the
// texts, the enabling flags and one callback per action; the menu decides
// only the order, labels, symbols and enabling of its items. An absent move
// or delete callback leaves its item out (a window without those commands).
//
// Main actor only.
#pragma once

#include <QToolButton>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/uuid.h"
#include "domain/settings/app_strings.h"
#include "presentation/sidebar_folder_tree.h"
#include "presentation/sidebar_menu.h"

class QMenu;

namespace korvello {

struct RecordDetailActionsMenuInputs {
  AppStrings strings{AppLanguage::en};
  std::string summaryTitle;
  bool isSummaryGenerating = false;
  bool isSummaryEnabled = false;
  bool isCopyEnabled = false;
  std::optional<Uuid> currentFolderID;
  std::vector<SidebarFolderDestination> folderDestinations;
  bool canDelete = false;
  std::function<void()> onSummary;
  std::function<void()> onCopy;
  std::function<void()> onShowInFileManager;
  std::function<void()> onRename;
  std::function<void(std::optional<Uuid>)> onMove;
  std::function<void()> onCreateFolder;
  std::function<void()> onDelete;
};

std::vector<SidebarMenuEntry> recordDetailActionsMenuEntries(const RecordDetailActionsMenuInputs& inputs);

class RecordDetailActionsMenu final : public QToolButton {
public:
  explicit RecordDetailActionsMenu(QWidget* parent = nullptr);

  // Builds the items again from the inputs (also on every opening).
  void setInputs(RecordDetailActionsMenuInputs inputs);
  const RecordDetailActionsMenuInputs& inputs() const { return inputs_; }
  QMenu* actionsMenu() const { return menu_; }

private:
  void rebuild();

  RecordDetailActionsMenuInputs inputs_;
  QMenu* menu_ = nullptr;
};

}  // namespace korvello
