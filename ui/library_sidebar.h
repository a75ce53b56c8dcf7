// `LibrarySidebar`: the library column of the main window. From top to
// bottom: the header row (the orange recording group with the new-recording
// button and the import menu, the new-folder button), a one-line notice
// while the folder list needs repair, the list of the library (a tree view
// over `LibrarySidebarItemModel`: the unfiled header and rows, then the
// folder branches, each folder's records before its subfolders) and the
// settings button. Every row and header has its actions behind one ellipsis
// button (which follows the row under the pointer, else the current row)
// and as its context menu; renaming happens in place in the row.
//
// The widget renders `LibrarySidebarModel` and forwards what the user does
// to it. Main actor only. Ownership rule: the model and the palette must
// outlive the widget.
#pragma once

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QMenu>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "presentation/library_sidebar_model.h"
#include "ui/app_palette.h"
#include "ui/recording_audio_level_view.h"

class QAbstractButton;
class QLabel;
class QToolButton;

namespace korvello {

// What the sidebar's live views need: the running recording's input level
// and the clock its meter polls on (without either the recording row shows
// no meter), and whether motion is reduced (the processing indicator then
// stands still).
// No meter without a level source that is offered and a clock.
struct LibrarySidebarLiveViews {
  RecordingAudioLevelSource* levels = nullptr;
  MonotonicClock* clock = nullptr;
  bool reduceMotion = false;
};

struct WantedSidebarRow;

class LibrarySidebarItemModel final : public QAbstractItemModel {
public:
  enum class Kind { unfiledHeader, record, folder };
  enum Role { kKindRole = Qt::UserRole + 1, kObjectNameRole };

  explicit LibrarySidebarItemModel(LibrarySidebarModel& model, QObject* parent = nullptr);

  // Brings the items to the model's library: rows that stay keep their
  // indexes, and rows that go or come are removed or inserted.
  void rebuild();
  // Values the rows show changed (titles, durations): every row reports it.
  void refreshValues();

  struct Item {
    Kind kind = Kind::unfiledHeader;
    std::shared_ptr<Record> record;
    std::shared_ptr<RecordFolder> folder;
    std::string path;
    // The row list a record row belongs to (none: the unfiled rows) and
    // its offset there.
    std::optional<Uuid> listFolderID;
    std::size_t offset = 0;
    int parent = -1;
    int row = 0;
    std::vector<int> children;
    // False for a slot whose row was removed (it has no record or folder).
    bool live = false;
  };
  const Item* item(const QModelIndex& index) const;
  QModelIndex recordIndex(const Uuid& id) const;
  QModelIndex folderIndex(const Uuid& id) const;
  // Every slot, those of removed rows among them (see `live`).
  const std::vector<Item>& items() const { return items_; }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override { return parent.column() > 0 ? 0 : 1; }
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
  std::vector<int>& childrenOf(int parent);
  void renumber(int parent);
  int place(const WantedSidebarRow& wanted, int parent);
  void release(int slot);
  void removeUnwanted(int parent, const std::vector<WantedSidebarRow>& wanted);
  void insertWanted(int parent, const std::vector<WantedSidebarRow>& wanted);
  QModelIndex indexOf(int item) const;

  LibrarySidebarModel& model_;
  // Indexed by the model indexes' internal ids, which a row keeps while it
  // stays; a removed row's slot is reused.
  std::vector<Item> items_;
  std::vector<int> freeSlots_;
  std::vector<int> roots_;
  std::unordered_map<Uuid, int> recordItems_;
  std::unordered_map<Uuid, int> folderItems_;
};

// Paints rows, headers and the unfiled header; makes the in-place rename
// editors, which the sidebar places over their rows. The selected record row
// is filled orange with black ink. A record row's status line holds its date,
// its duration, the place of the recording's level meter (a widget the
// sidebar lays over it) and the processing indicator with its text.
class LibrarySidebarDelegate final : public QStyledItemDelegate {
public:
  LibrarySidebarDelegate(LibrarySidebarModel& model, const LibrarySidebarItemModel& items, const AppPalette& palette,
                         QObject* parent);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setEditorData(QWidget*, const QModelIndex&) const override {}
  void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

  struct RecordStatusLayout {
    struct Text {
      QRect rect;
      QString text;
    };
    // Date, duration and the processing text, as drawn.
    std::vector<Text> texts;
    // The date gave way to the job's state on a line too narrow for both.
    bool dateOmitted = false;
    // Null without a recording, or when the line has no room left.
    QRect meter;
    // Null while the record is not processed.
    QRect spinner;
  };
  RecordStatusLayout statusLayout(const QStyleOptionViewItem& option, const Record& record) const;
  // The tooltip at `position` of a row: a folder's path, the summary mark's
  // help, else a record's whole title and status.
  QString helpText(const QStyleOptionViewItem& option, const QModelIndex& index, const QPoint& position) const;
  static QRect summaryMarkRect(const QStyleOptionViewItem& option);

  // The processing indicator stands still.
  bool reduceMotion = false;
  // Runs whenever a processing indicator was painted: its animation goes on.
  std::function<void()> onProcessingPainted;

private:
  static QRect recordContent(const QStyleOptionViewItem& option);
  static QRect recordTitleLine(const QStyleOptionViewItem& option);
  void paintProcessingIndicator(QPainter* painter, const QRect& rect, const QColor& ink) const;

  LibrarySidebarModel& model_;
  const LibrarySidebarItemModel& items_;
  const AppPalette& palette_;
  QElapsedTimer spinnerClock_;
};

// The list: Delete and Backspace delete the current record row (never the
// row being recorded), Return and Space open or close a folder.
class LibrarySidebarListView final : public QTreeView {
public:
  LibrarySidebarListView(LibrarySidebarModel& model, QWidget* parent);
  LibrarySidebarItemModel* items() const { return static_cast<LibrarySidebarItemModel*>(model()); }
  // Tells assistive technology that the row of `index` is now selected, as
  // a selection made by the list itself does.
  void announceSelected(const QModelIndex& index);
  // The rows as shown, top to bottom (an open folder's rows under it):
  // how many, the one at a place (invalid past the end), and the place of
  // one (-1 for a row not shown).
  int shownRowCount() const;
  QModelIndex shownRow(int row) const;
  int shownRowOf(const QModelIndex& index) const;

protected:
  void keyPressEvent(QKeyEvent* event) override;
  void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;

private:
  LibrarySidebarModel& model_;
};

class LibrarySidebar final : public QWidget {
public:
  LibrarySidebar(LibrarySidebarModel& model, const AppPalette& palette, QWidget* parent = nullptr);
  ~LibrarySidebar() override;

  // The model's inputs changed: the list is rebuilt.
  void reload();
  // Only row states changed: rows are redrawn and editors follow.
  void refresh();
  // The records' values changed, not the lists: rows show the new values.
  void valuesChanged();

  LibrarySidebarListView* list() const { return list_; }
  LibrarySidebarItemModel* items() const { return items_; }
  QWidget* recordingGroup() const { return recordingGroup_; }
  QToolButton* newRecordingButton() const { return newRecording_; }
  QToolButton* importMenuButton() const { return importMenu_; }
  QAbstractButton* newFolderButton() const { return newFolder_; }
  QToolButton* settingsButton() const { return settings_; }
  QToolButton* rowActionsButton() const { return rowActions_; }
  QLabel* repairNotice() const { return repairNotice_; }
  QSize minimumSizeHint() const override;
  // The width the header row needs to show its controls whole, which the
  // window gives the pane at least.
  int headerWidth() const;
  // The menu of a row (record or folder), as the ellipsis and the context
  // menu show it; null for the unfiled header.
  std::vector<SidebarMenuEntry> menuEntries(const QModelIndex& index);
  // The row the actions button serves now.
  QModelIndex actionsRow() const { return actionsRow_; }
  // The sources must outlive the sidebar.
  void setLiveViews(LibrarySidebarLiveViews views);
  // The level meter laid over the recording row; null without one.
  RecordingAudioLevelView* levelMeter() const { return levelMeter_; }
  // Whether the processing indicators are being animated.
  bool isAnimatingProcessing() const { return processingAnimation_.isActive(); }
  LibrarySidebarDelegate* delegate() const { return delegate_; }
  // The list's options for painting one of its rows.
  QStyleOptionViewItem rowOption(const QModelIndex& index) const;
  // The menu shown last (ellipsis or context menu), while it is open.
  QMenu* shownMenu() const { return shownMenu_; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  void renderTexts();
  void syncSelection();
  void syncExpansion();
  void syncEditors();
  void placeActionsButton(const QModelIndex& index);
  void syncLevelMeter();
  void showMenu(const QModelIndex& index, const QPoint& globalPosition);

  LibrarySidebarModel& model_;
  const AppPalette& palette_;
  QWidget* recordingGroup_ = nullptr;
  QWidget* header_ = nullptr;
  QToolButton* newRecording_ = nullptr;
  QToolButton* importMenu_ = nullptr;
  QMenu* importEntries_ = nullptr;
  QAbstractButton* newFolder_ = nullptr;
  QLabel* repairNotice_ = nullptr;
  LibrarySidebarListView* list_ = nullptr;
  LibrarySidebarItemModel* items_ = nullptr;
  LibrarySidebarDelegate* delegate_ = nullptr;
  QToolButton* settings_ = nullptr;
  LibrarySidebarLiveViews liveViews_;
  QPointer<RecordingAudioLevelView> levelMeter_;
  QTimer processingAnimation_;
  // A processing indicator was painted since the last animation step.
  bool processingPainted_ = false;
  QToolButton* rowActions_ = nullptr;
  QMenu* rowMenu_ = nullptr;
  QPersistentModelIndex actionsRow_;
  QPointer<QMenu> shownMenu_;
  QPersistentModelIndex hoveredRow_;
  void placeEditors();
  static void closeEditor(const QPointer<QWidget>& editor);
  // Editors open, by record or folder identity.
  struct OpenEditor {
    QPersistentModelIndex index;
    QPointer<QWidget> widget;
  };
  std::map<Uuid, OpenEditor> openEditors_;
  bool syncing_ = false;
  std::string rowHeightSignature_;
};

}  // namespace korvello
