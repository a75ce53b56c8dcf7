/*
 * Builds the record's actions as a plain list of entries and shows them from a flat title bar
 * button. A free function maps one set of inputs to ordered entries whose callbacks go straight to
 * the two ports, so the order and enabling can be checked without a widget. The button keeps the
 * latest inputs and refills its menu from that function, both when new inputs arrive while the
 * menu is closed and right before it opens. A command set that offers nothing stands in for
 * windows without a library.
 */
#include "ui/record_detail/record_detail_actions_menu.h"

#include "ui/sidebar_menu_builder.h"

#include <QMenu>
#include <QTimer>

#include "ui/icons.h"
#include "ui/main_window_titlebar.h"
#include "ui/qt_text.h"

namespace korvello {

namespace {

// Answers both offer questions with false, so the entry builder leaves out the move submenu, the
// divider and the delete item, and the empty overrides stay unreached through the menu.
class NoLibraryCommands final : public RecordDetailLibraryCommands {
public:
  std::vector<SidebarFolderDestination> folderDestinations() const override { return {}; }
  bool offersMoves() const override { return false; }
  void moveToFolder(std::optional<Uuid>) override {}
  void createFolder() override {}
  bool offersDeletion() const override { return false; }
  void deleteRecord() override {}
};

}  // namespace

std::shared_ptr<RecordDetailLibraryCommands> RecordDetailLibraryCommands::none() {
  // One instance serves all callers. It has no state, so sharing it is harmless, and the static
  // pointer keeps it alive for ports held by reference.
  static const std::shared_ptr<RecordDetailLibraryCommands> commands = std::make_shared<NoLibraryCommands>();
  return commands;
}

// The first four entries have fixed positions: rename 0, summary 1, copy 2, file manager 3. What
// follows depends on the library's offers. The callbacks hold pointers to the ports, so a returned
// list must not be used after the ports are gone.
std::vector<SidebarMenuEntry> recordDetailActionsMenuEntries(const RecordDetailActionsMenuInputs& inputs,
                                                             RecordDetailMenuActions& actions,
                                                             RecordDetailLibraryCommands& library) {
  const AppStrings& strings = inputs.strings;
  std::vector<SidebarMenuEntry> entries;
  entries.push_back(
      menuAction(strings.text(StringKey::renameRecord), "pencil", [actions = &actions] { actions->rename(); }));
  SidebarMenuEntry summary = menuAction(inputs.summaryTitle, inputs.isSummaryGenerating ? "stop.circle" : "sparkles",
                                        [actions = &actions] { actions->performSummaryAction(); });
  summary.isEnabled = inputs.isSummaryEnabled;
  summary.helpText = inputs.summaryHelp;
  entries.push_back(std::move(summary));
  SidebarMenuEntry copy = menuAction(strings.text(StringKey::copyRecordMaterials), "doc.on.doc",
                                     [actions = &actions] { actions->copyMaterials(); });
  copy.isEnabled = inputs.isCopyEnabled;
  entries.push_back(std::move(copy));
  entries.push_back(menuAction(strings.text(StringKey::openInFileManager), "folder",
                               [actions = &actions] { actions->showInFileManager(); }));
  if (library.offersMoves()) {
    // The destinations come from the inputs, not from the library port, so the submenu shows the
    // folders as they were when the inputs were last set.
    entries.push_back(recordMoveMenu(
        inputs.currentFolderID, inputs.folderDestinations, strings,
        [library = &library](std::optional<Uuid> folderID) { library->moveToFolder(folderID); },
        [library = &library] { library->createFolder(); }));
  }
  if (library.offersDeletion()) {
    // The divider is added inside this branch so that a menu without deletion does not end in a
    // stray separator.
    entries.push_back(menuDivider());
    SidebarMenuEntry remove =
        menuAction(strings.text(StringKey::delete_), "trash", [library = &library] { library->deleteRecord(); });
    remove.isDestructive = true;
    remove.isEnabled = inputs.canDelete;
    entries.push_back(std::move(remove));
  }
  return entries;
}

RecordDetailActionsMenu::RecordDetailActionsMenu(RecordDetailMenuActions& actions, RecordDetailLibraryCommands& library,
                                                 QWidget* parent)
    : QToolButton(parent), actions_(actions), library_(library) {
  setObjectName("record-titlebar-actions");
  setAutoRaise(true);
  setFixedSize(32, 32);
  setIconSize(QSize(16, 16));
  // Opened on a click, a turn later: a press from assistive technology
  // gets its answer before the menu's own loop runs. As a split button
  // (its arrow part hidden) it lists the open menu as its child, where
  // assistive technology finds the items.
  setPopupMode(QToolButton::MenuButtonPopup);
  QObject::connect(this, &QToolButton::clicked, this, [this] {
    // The button is the timer's context object, so a button destroyed before the next turn cancels
    // the opening.
    QTimer::singleShot(0, this, [this] { showMenu(); });
  });
  setToolButtonStyle(Qt::ToolButtonIconOnly);
  setStyleSheet("QToolButton::menu-indicator { image: none; width: 0; }"
                " QToolButton::menu-button { width: 0; border: none; }"
                " QToolButton::menu-arrow { image: none; }");
  // Not mirrored in right-to-left languages.
  setLayoutDirection(Qt::LeftToRight);
  new MainWindowTitlebarControlMarker(this, MainWindowTitlebarControlShape::rectangle);
  menu_ = new QMenu(this);
  menu_->setObjectName("record-titlebar-actions-menu");
  setMenu(menu_);
  // The items follow the state at the moment the menu opens.
  QObject::connect(menu_, &QMenu::aboutToShow, this, [this] { rebuild(); });
}

// Label and icon are set here because they depend on the language and the current palette; the
// constructor leaves the button without either.
void RecordDetailActionsMenu::setInputs(RecordDetailActionsMenuInputs inputs) {
  inputs_ = std::move(inputs);
  const QString label = qtText(inputs_.strings, StringKey::recordActions);
  setToolTip(label);
  setAccessibleName(label);
  setIcon(symbolIcon("ellipsis", palette().color(QPalette::ButtonText)));
  // An open menu keeps its items; the next opening takes the new ones.
  if (!menu_->isVisible()) rebuild();
}

std::vector<SidebarMenuEntry> RecordDetailActionsMenu::entries() const {
  return recordDetailActionsMenuEntries(inputs_, actions_, library_);
}

void RecordDetailActionsMenu::rebuild() { buildSidebarMenu(*menu_, entries()); }

}  // namespace korvello
