/*
 * Shows the record library as a tree between a header of buttons and a settings button, and keeps
 * it in step with LibrarySidebarModel. reload() merges the library into the item model, then
 * restores expansion, layout, selection and editors in that order; refresh() updates what depends
 * on state alone. The delegate paints the rows, while name editors, the level meter and the
 * actions button are widgets laid over them and placed again whenever the rows move. User input
 * goes to LibrarySidebarModel, whose callback leads back to refresh(). syncing_ marks selection
 * changes made by the sidebar itself.
 */
#include "ui/library_sidebar.h"

#include "ui/sidebar_menu_builder.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHelpEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyleOptionToolButton>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "presentation/sidebar_menu.h"
#include "ui/button_styles.h"
#include "ui/icons.h"
#include "ui/library_sidebar_accessibility.h"
#include "ui/menu_button_accessibility.h"
#include "ui/open_folder_symbol.h"
#include "ui/qt_text.h"

namespace korvello {

namespace {


// The side of the actions button, and also the space that rows and editors keep free for it. Rows
// reserve 8 more, so their text ends 40 pixels before the trailing edge.
constexpr int kActionsWidth = 32;
// Made up of a 4 pixel margin, the 19 pixel title line, the 17 pixel status line and another 4
// pixel margin: 44. Changing one of these means changing the others in recordContent(),
// recordTitleLine() and statusLayout().
constexpr int kRecordRowHeight = 44;
constexpr int kFolderRowHeight = 32;
// Added to a row whose change could not be saved: a record row grows from 44 to 66 pixels, a
// folder row from 32 to 54.
constexpr int kFailureLineHeight = 22;
constexpr int kLevelMeterSize = 18;
constexpr int kSpinnerSize = 11;

// Runs `handler` for the events of one widget; returns what it returns.
class EventHook final : public QObject {
public:
  // The target is the parent, so the hook is destroyed with the widget it watches and needs no
  // removal. A handler that returns true keeps the event from the widget.
  EventHook(QObject* target, std::function<bool(QEvent*)> handler) : QObject(target), handler_(std::move(handler)) {
    target->installEventFilter(this);
  }

protected:
  bool eventFilter(QObject*, QEvent* event) override { return handler_(event); }

private:
  std::function<bool(QEvent*)> handler_;
};

// The recording group's plate: a rounded rectangle in the platform's orange.
class RecordingGroup final : public QWidget {
public:
  // The palette is kept by reference, so it has to outlive the widget.
  RecordingGroup(const AppPalette& palette, QWidget* parent) : QWidget(parent), palette_(palette) {}

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath plate;
    plate.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(plate, palette_.highlight());
  }

private:
  const AppPalette& palette_;
};

// A plain button whose symbol and text sit together at the leading edge,
// on the right in right-to-left languages too (the styles put a wide tool
// button's text at the left whatever the direction); text that does not fit
// (only ever in a pane narrower than the button asks) is cut at its end.
class LeadingLabelButton final : public QToolButton {
public:
  LeadingLabelButton(int leading, int trailing, int vertical, QWidget* parent)
      : QToolButton(parent), leading_(leading), trailing_(trailing), vertical_(vertical) {}
  // With margins of 12 and 6, a 16 pixel icon and a text 50 pixels wide, the width is 12 + 16 + 6
  // + 51 + 6 = 91.
  QSize sizeHint() const override {
    // One pixel more: an exact advance may still elide.
    int textWidth = fontMetrics().horizontalAdvance(text()) + 1;
    return {leading_ + iconSize().width() + kGap + textWidth + trailing_,
            std::max(iconSize().height(), fontMetrics().height()) + 2 * vertical_};
  }
  // It keeps its natural width: the sidebar is made wide enough for it.
  QSize minimumSizeHint() const override { return sizeHint(); }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QStyleOptionToolButton panel;
    initStyleOption(&panel);
    // The style draws the button's panel with its hover and pressed look but without text or icon;
    // both are painted below at places of our own.
    panel.text.clear();
    panel.icon = QIcon();
    style()->drawComplexControl(QStyle::CC_ToolButton, &panel, &p, this);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // The leading and trailing margins change sides in right-to-left layouts. The icon is then
    // aligned within this rectangle, and the label takes what is left after the icon and the gap.
    QRect content = rect().adjusted(rtl ? trailing_ : leading_, 0, rtl ? -leading_ : -trailing_, 0);
    QRect iconRect = QStyle::alignedRect(layoutDirection(), Qt::AlignLeft | Qt::AlignVCenter, iconSize(), content);
    icon().paint(&p, iconRect, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    int skip = iconSize().width() + kGap;
    QRect label = rtl ? content.adjusted(0, 0, -skip, 0) : content.adjusted(skip, 0, 0, 0);
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    // drawText() takes left and right literally, so the alignment is mirrored by hand.
    p.drawText(label, static_cast<int>(QStyle::visualAlignment(layoutDirection(), Qt::AlignLeft | Qt::AlignVCenter)),
               fontMetrics().elidedText(text(), Qt::ElideRight, label.width()));
  }

private:
  static constexpr int kGap = 6;
  int leading_;
  int trailing_;
  int vertical_;
};

// Sizes are given in device-independent pixels, the unit the design's
// points stand for.
QFont sizedFont(const QFont& base, double points, QFont::Weight weight = QFont::Normal) {
  // The weight is set even when the caller gives none, so a bold base font comes out normal.
  QFont font = base;
  font.setPixelSize(qRound(points));
  font.setWeight(weight);
  return font;
}

}  // namespace

// ---- LibrarySidebarItemModel -----------------------------------------------------

LibrarySidebarItemModel::LibrarySidebarItemModel(LibrarySidebarModel& model, QObject* parent)
    : QAbstractItemModel(parent), model_(model) {}

// The rows of one rebuild, before they are merged into the model's.
struct WantedSidebarRow {
  // The nesting lives in children here. The item's own slot fields (parent, row, children, live)
  // get their values when place() moves it into the model.
  LibrarySidebarItemModel::Item item;
  std::vector<WantedSidebarRow> children;
};

namespace {

// The unfiled header stands for neither a record nor a folder, so it has no id.
std::optional<Uuid> sidebarRowID(const LibrarySidebarItemModel::Item& item) {
  if (item.record) return item.record->id();
  if (item.folder) return item.folder->id();
  return std::nullopt;
}

// Identity, not equality of content: a renamed record is still the same row. Two headers match
// because both ids are empty.
bool sameSidebarRow(const LibrarySidebarItemModel::Item& a, const LibrarySidebarItemModel::Item& b) {
  return a.kind == b.kind && sidebarRowID(a) == sidebarRowID(b);
}

WantedSidebarRow wantedSidebarBranch(const SidebarFolderNode& node, const SidebarLibrary& library) {
  WantedSidebarRow branch;
  branch.item.kind = LibrarySidebarItemModel::Kind::folder;
  branch.item.folder = node.destination.folder;
  branch.item.path = node.destination.path;
  // The folder's records come before its subfolders.
  const auto& records = library.groups.records(node.destination.folder->id());
  for (std::size_t i = 0; i < records.size(); ++i) {
    WantedSidebarRow row;
    row.item.kind = LibrarySidebarItemModel::Kind::record;
    row.item.record = records[i];
    row.item.listFolderID = node.destination.folder->id();
    // The position within its own list, not the row in the tree. Together with listFolderID it
    // tells deleteRows() which record is meant.
    row.item.offset = i;
    branch.children.push_back(std::move(row));
  }
  for (const auto& child : node.children) branch.children.push_back(wantedSidebarBranch(child, library));
  return branch;
}

}  // namespace

// A negative parent stands for the top level. The reference may point into items_, which place()
// can enlarge, so callers fetch it again after placing a row.
std::vector<int>& LibrarySidebarItemModel::childrenOf(int parent) {
  return parent < 0 ? roots_ : items_[static_cast<std::size_t>(parent)].children;
}

// Each item stores its row so that indexOf() needs no search. This has to run after a change to a
// child list, or indexes would carry old row numbers.
void LibrarySidebarItemModel::renumber(int parent) {
  const std::vector<int>& children = childrenOf(parent);
  for (std::size_t i = 0; i < children.size(); ++i) items_[static_cast<std::size_t>(children[i])].row = static_cast<int>(i);
}

// Copies a wanted row and its subtree into the model and returns its slot. The caller adds the
// slot to the parent's list and renumbers that list. Slots are reused but not moved, because model
// indexes carry the slot number as their internal id.
int LibrarySidebarItemModel::place(const WantedSidebarRow& wanted, int parent) {
  int slot = 0;
  if (!freeSlots_.empty()) {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    slot = static_cast<int>(items_.size());
    items_.emplace_back();
  }
  Item item = wanted.item;
  item.parent = parent;
  item.live = true;
  item.children.clear();
  items_[static_cast<std::size_t>(slot)] = std::move(item);
  if (const Item& placed = items_[static_cast<std::size_t>(slot)]; placed.record) {
    recordItems_[placed.record->id()] = slot;
  } else if (placed.folder) {
    folderItems_[placed.folder->id()] = slot;
  }
  // The children are collected in a local list: the recursion may enlarge items_ and so invalidate
  // references into it. The item is reached again by its slot afterwards.
  std::vector<int> children;
  for (const WantedSidebarRow& child : wanted.children) children.push_back(place(child, slot));
  items_[static_cast<std::size_t>(slot)].children = std::move(children);
  renumber(slot);
  return slot;
}

// Frees a slot and its whole subtree, children first. The caller has already taken the slot out of
// its parent's list.
void LibrarySidebarItemModel::release(int slot) {
  Item& item = items_[static_cast<std::size_t>(slot)];
  for (int child : item.children) release(child);
  const auto forget = [slot](std::unordered_map<Uuid, int>& slots, const Uuid& id) {
    // The entry is erased only while it points at this slot; if the same id has been placed in
    // another slot, that row stays findable.
    if (auto found = slots.find(id); found != slots.end() && found->second == slot) slots.erase(found);
  };
  if (item.record) forget(recordItems_, item.record->id());
  if (item.folder) forget(folderItems_, item.folder->id());
  item = Item{};
  freeSlots_.push_back(slot);
}

void LibrarySidebarItemModel::removeUnwanted(int parent, const std::vector<WantedSidebarRow>& wanted) {
  // Kept: the most rows still under this parent whose order the wanted
  // rows share (a longest increasing run of their wanted places); the rest
  // go, each with its subtree.
  std::vector<int>& children = childrenOf(parent);
  // Records and folders get separate maps, so an id is compared within its own kind. emplace()
  // keeps the first place if an id occurs twice.
  std::unordered_map<Uuid, std::size_t> recordPlaces;
  std::unordered_map<Uuid, std::size_t> folderPlaces;
  std::optional<std::size_t> headerPlace;
  for (std::size_t j = 0; j < wanted.size(); ++j) {
    const Item& row = wanted[j].item;
    if (row.record) {
      recordPlaces.emplace(row.record->id(), j);
    } else if (row.folder) {
      folderPlaces.emplace(row.folder->id(), j);
    } else if (row.kind == Kind::unfiledHeader && !headerPlace) {
      headerPlace = j;
    }
  }
  const auto placeOf = [&](const Item& item) -> std::optional<std::size_t> {
    const auto in = [](const std::unordered_map<Uuid, std::size_t>& places, const Uuid& id) {
      auto found = places.find(id);
      return found == places.end() ? std::nullopt : std::optional<std::size_t>(found->second);
    };
    if (item.record) return in(recordPlaces, item.record->id());
    if (item.folder) return in(folderPlaces, item.folder->id());
    return item.kind == Kind::unfiledHeader ? headerPlace : std::nullopt;
  };
  std::vector<std::optional<std::size_t>> places;
  places.reserve(children.size());
  for (int child : children) places.push_back(placeOf(items_[static_cast<std::size_t>(child)]));
  // Patience sorting: ends[k] is the child ending the best run of k + 1.
  std::vector<std::size_t> ends;
  std::vector<std::optional<std::size_t>> before(children.size());
  // Example: the rows are A B C D and the wanted order is C A B, so the places are 1, 2, 0 and
  // none. A and B form a run of two, C replaces A as the best run of one, and D is skipped. A and
  // B are kept; C is removed here and inserted again by insertWanted().
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (!places[i]) continue;
    // The places of the run ends rise with the length of the run, which makes the binary search
    // possible. Searching for the first place that is not smaller keeps the runs strictly
    // increasing.
    auto at = std::lower_bound(ends.begin(), ends.end(), *places[i],
                               [&](std::size_t child, std::size_t place) { return *places[child] < place; });
    if (at != ends.begin()) before[i] = *(at - 1);
    if (at == ends.end()) {
      ends.push_back(i);
    } else {
      *at = i;
    }
  }
  std::vector<bool> kept(children.size(), false);
  std::vector<const WantedSidebarRow*> keptWanted(children.size(), nullptr);
  // The longest run is read backwards from its last child through the before links.
  for (std::optional<std::size_t> i = ends.empty() ? std::nullopt : std::optional(ends.back()); i; i = before[*i]) {
    kept[*i] = true;
    keptWanted[*i] = &wanted[*places[*i]];
  }
  const QModelIndex parentIndex = indexOf(parent);
  // Going from the end keeps the earlier positions equal to those in kept while rows disappear.
  // The parent's own row does not change meanwhile, so parentIndex stays good for the whole loop.
  for (std::size_t i = children.size(); i-- > 0;) {
    if (kept[i]) continue;
    beginRemoveRows(parentIndex, static_cast<int>(i), static_cast<int>(i));
    const int slot = childrenOf(parent)[i];
    childrenOf(parent).erase(childrenOf(parent).begin() + static_cast<std::ptrdiff_t>(i));
    release(slot);
    // Rows are renumbered before endRemoveRows(), since views may ask for indexes as soon as they
    // hear of the removal.
    renumber(parent);
    endRemoveRows();
  }
  // Subtrees are treated after this level is done, when the kept rows have their final numbers.
  // row counts the survivors, while i still runs over the old positions.
  std::size_t row = 0;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (!kept[i]) continue;
    removeUnwanted(childrenOf(parent)[row++], keptWanted[i]->children);
  }
}

// Needs removeUnwanted() to have run with the same wanted rows: what is left then appears in
// wanted order, so at each place either the right row is present or a new one belongs there. With
// A B left and C A B wanted, C goes in at 0, and A and B then match at 1 and 2.
void LibrarySidebarItemModel::insertWanted(int parent, const std::vector<WantedSidebarRow>& wanted) {
  const QModelIndex parentIndex = indexOf(parent);
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const std::vector<int>& children = childrenOf(parent);
    if (i < children.size() && sameSidebarRow(items_[static_cast<std::size_t>(children[i])], wanted[i].item)) {
      // The same row: it shows the new values, then its own rows follow.
      const int slot = children[i];
      // Slot, parent and children are left alone, so existing indexes and the row's expansion
      // survive. The reference is not used after the recursion, which may enlarge items_. The new
      // values are announced later by refreshValues().
      Item& item = items_[static_cast<std::size_t>(slot)];
      item.record = wanted[i].item.record;
      item.folder = wanted[i].item.folder;
      item.path = wanted[i].item.path;
      item.listFolderID = wanted[i].item.listFolderID;
      item.offset = wanted[i].item.offset;
      insertWanted(slot, wanted[i].children);
      continue;
    }
    beginInsertRows(parentIndex, static_cast<int>(i), static_cast<int>(i));
    const int slot = place(wanted[i], parent);
    // Fetched after place(), which may have moved the items and with them the parent's child list.
    std::vector<int>& into = childrenOf(parent);
    into.insert(into.begin() + static_cast<std::ptrdiff_t>(i), slot);
    renumber(parent);
    endInsertRows();
  }
}

// The wanted top level is the header, then the unfiled records, then the root folders. Without a
// folder presentation the folders are left out and the records still show.
void LibrarySidebarItemModel::rebuild() {
  const SidebarLibrary& library = model_.library();
  std::vector<WantedSidebarRow> wanted;
  wanted.emplace_back();  // the unfiled rows' header
  const auto& unfiled = library.groups.unfiledRecords;
  for (std::size_t i = 0; i < unfiled.size(); ++i) {
    WantedSidebarRow row;
    row.item.kind = Kind::record;
    row.item.record = unfiled[i];
    row.item.offset = i;
    wanted.push_back(std::move(row));
  }
  if (library.presentation) {
    for (const auto& node : library.presentation->roots) wanted.push_back(wantedSidebarBranch(node, library));
  }
  // True for the first build alone: the wanted rows include at least the header, so the top level
  // is not empty afterwards.
  if (roots_.empty()) {
    beginResetModel();
    items_.clear();
    freeSlots_.clear();
    recordItems_.clear();
    folderItems_.clear();
    for (const WantedSidebarRow& row : wanted) roots_.push_back(place(row, -1));
    // place() numbers the rows below the one it places; the top level is numbered here.
    renumber(-1);
    endResetModel();
    return;
  }
  // Rows that stay keep their place in the model: a reset would end every
  // row assistive technology was told of, and one it asks about a moment
  // later would be gone. Only rows that go, come or move are announced.
  removeUnwanted(-1, wanted);
  insertWanted(-1, wanted);
  refreshValues();
}

// A dataChanged range has to lie under one parent, so one is sent for the top level and one for
// each item with children. Released slots have no children and are passed over.
void LibrarySidebarItemModel::refreshValues() {
  if (items_.empty()) return;
  Q_EMIT dataChanged(index(0, 0), index(static_cast<int>(roots_.size()) - 1, 0));
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const Item& it = items_[i];
    if (it.children.empty()) continue;
    QModelIndex parent = indexOf(static_cast<int>(i));
    Q_EMIT dataChanged(index(0, 0, parent), index(static_cast<int>(it.children.size()) - 1, 0, parent));
  }
}

// The gate for the other lookups: an invalid index, one of another model or one whose slot has
// been released gives null, which callers have to test. The pointer is good until the items
// change.
const LibrarySidebarItemModel::Item* LibrarySidebarItemModel::item(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != this) return nullptr;
  auto i = static_cast<std::size_t>(index.internalId());
  return i < items_.size() && items_[i].live ? &items_[i] : nullptr;
}

QModelIndex LibrarySidebarItemModel::indexOf(int item) const {
  if (item < 0) return {};
  return createIndex(items_[static_cast<std::size_t>(item)].row, 0, static_cast<quintptr>(item));
}

QModelIndex LibrarySidebarItemModel::recordIndex(const Uuid& id) const {
  auto it = recordItems_.find(id);
  return it == recordItems_.end() ? QModelIndex() : indexOf(it->second);
}

QModelIndex LibrarySidebarItemModel::folderIndex(const Uuid& id) const {
  auto it = folderItems_.find(id);
  return it == folderItems_.end() ? QModelIndex() : indexOf(it->second);
}

// An invalid parent means the top level. Columns other than 0 and rows out of range give an
// invalid index, which loops such as those over indexBelow() end on.
QModelIndex LibrarySidebarItemModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  const std::vector<int>* children = &roots_;
  if (parent.isValid()) {
    const Item* p = item(parent);
    if (!p) return {};
    children = &p->children;
  }
  if (row >= static_cast<int>(children->size())) return {};
  return indexOf((*children)[static_cast<std::size_t>(row)]);
}

QModelIndex LibrarySidebarItemModel::parent(const QModelIndex& child) const {
  const Item* c = item(child);
  // A top-level item has a negative parent, which indexOf() turns into the invalid index Qt
  // expects for it.
  return c ? indexOf(c->parent) : QModelIndex();
}

int LibrarySidebarItemModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return static_cast<int>(roots_.size());
  // By Qt's convention, children hang from the first column alone.
  if (parent.column() > 0) return 0;
  const Item* p = item(parent);
  return p ? static_cast<int>(p->children.size()) : 0;
}

QVariant LibrarySidebarItemModel::data(const QModelIndex& index, int role) const {
  const Item* it = item(index);
  if (!it) return {};
  const AppStrings& strings = model_.strings();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      switch (it->kind) {
        case Kind::unfiledHeader: return qtText(strings, StringKey::unfiledRecords);
        case Kind::record: return qtText(it->record->title());
        case Kind::folder: return qtText(it->folder->name());
      }
      break;
    case Qt::ToolTipRole:
      if (it->kind == Kind::folder) return qtText(it->path);
      // The row may elide its title or leave out its date: the whole of both.
      if (it->kind == Kind::record) {
        return qtText(it->record->title()) + QLatin1Char('\n') + qtText(model_.statusDescription(*it->record));
      }
      break;
    case Qt::AccessibleDescriptionRole:
      if (it->kind == Kind::folder) return qtText(it->path);
      if (it->kind == Kind::record) return qtText(model_.statusDescription(*it->record));
      break;
    // The kind and a name built from the row's id are offered as roles too, so a row can be
    // recognised without reading its translated text.
    case kKindRole: return static_cast<int>(it->kind);
    case kObjectNameRole:
      switch (it->kind) {
        case Kind::unfiledHeader: return QStringLiteral("unfiled-records-header");
        case Kind::record: return qtText("record-row-" + it->record->id().uuidString());
        case Kind::folder: return qtText("record-folder-row-" + it->folder->id().uuidString());
      }
      break;
    default: break;
  }
  return {};
}

Qt::ItemFlags LibrarySidebarItemModel::flags(const QModelIndex& index) const {
  const Item* it = item(index);
  if (!it) return Qt::NoItemFlags;
  // Only record rows can be selected.
  if (it->kind == Kind::record) return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // Folders and the header stay enabled, so the keyboard can move onto them; keyPressEvent() needs
  // a folder to be current before it can open or close it.
  return Qt::ItemIsEnabled;
}

// ---- LibrarySidebarDelegate --------------------------------------------------------

LibrarySidebarDelegate::LibrarySidebarDelegate(LibrarySidebarModel& model, const LibrarySidebarItemModel& items,
                                               const AppPalette& palette, QObject* parent)
    : QStyledItemDelegate(parent), model_(model), items_(items), palette_(palette) {
  // The spinner's position is computed from this clock's elapsed time, so spinners painted
  // together turn in step.
  spinnerClock_.start();
}

QSize LibrarySidebarDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* it = items_.item(index);
  if (!it) return QStyledItemDelegate::sizeHint(option, index);
  int width = option.rect.width();
  switch (it->kind) {
    case LibrarySidebarItemModel::Kind::unfiledHeader: return {width, 22};
    case LibrarySidebarItemModel::Kind::record: {
      // A row without state of its own yields null here and keeps the plain height. With a failed
      // rename the height is 44 + 22 = 66; syncEditors() lays the list out again when this
      // changes.
      RecordRowModel* row = model_.existingRow(it->record->id());
      return {width, kRecordRowHeight + (row && row->renameFailed() ? kFailureLineHeight : 0)};
    }
    case LibrarySidebarItemModel::Kind::folder: {
      FolderHeaderModel* header = model_.existingHeader(it->folder->id());
      return {width, kFolderRowHeight + (header && header->hasPersistenceError() ? kFailureLineHeight : 0)};
    }
  }
  return {width, kRecordRowHeight};
}

QRect LibrarySidebarDelegate::recordContent(const QStyleOptionViewItem& option) {
  const bool rtl = option.direction == Qt::RightToLeft;
  // In a row 240 pixels wide that starts at 0, the content runs from 4 to 200 in a left-to-right
  // layout and from 40 to 236 in a right-to-left one.
  return option.rect.adjusted(rtl ? kActionsWidth + 8 : 4, 4, rtl ? -4 : -(kActionsWidth + 8), -4);
}

QRect LibrarySidebarDelegate::recordTitleLine(const QStyleOptionViewItem& option) {
  QRect content = recordContent(option);
  return {content.left(), content.top(), content.width(), 19};
}

QRect LibrarySidebarDelegate::summaryMarkRect(const QStyleOptionViewItem& option) {
  // Used for both painting and the help text, so the place that answers the pointer is the place
  // where the mark is drawn.
  return QStyle::alignedRect(option.direction, Qt::AlignRight | Qt::AlignVCenter, QSize(12, 12),
                             recordTitleLine(option));
}

// Computes where the parts of the status line go without painting them. paint() draws the texts
// and the spinner from the result, and syncLevelMeter() puts a real widget into the meter slot, so
// both have to pass the same rectangle, font and direction.
LibrarySidebarDelegate::RecordStatusLayout LibrarySidebarDelegate::statusLayout(const QStyleOptionViewItem& option,
                                                                                const Record& record) const {
  const bool rtl = option.direction == Qt::RightToLeft;
  const AppStrings& strings = model_.strings();
  QRect content = recordContent(option);
  QRect line(content.left(), content.top() + 19, content.width(), 17);
  QFontMetrics metrics(sizedFont(option.font, 12));
  RecordStatusLayout layout;
  // Parts follow each other from the leading edge, 8 apart; what does not
  // fit is elided or left out.
  int used = 0;
  // Takes the next part of the line, cut to the room left; a null result means the line is full.
  // For a line from 4 to 199, a part 60 wide lies at 4 to 63, or at 140 to 199 from right to left.
  // The + 1 is there because QRect::right() is the last pixel inside.
  auto place = [&](int width) -> QRect {
    int room = line.width() - used;
    if (room <= 0) return {};
    width = std::min(width, room);
    QRect part = rtl ? QRect(line.right() - used - width + 1, line.top(), width, line.height())
                     : QRect(line.left() + used, line.top(), width, line.height());
    used += width + 8;
    return part;
  };
  auto addText = [&](const QString& value) {
    // One pixel more: an exact advance may still elide.
    QRect part = place(metrics.horizontalAdvance(value) + 1);
    if (part.isNull()) return;
    layout.texts.push_back({part, metrics.elidedText(value, Qt::ElideRight, part.width())});
  };
  const QString date = qtText(model_.dateText(record));
  const std::optional<QString> duration =
      model_.showsDuration(record) ? std::optional(qtText(model_.durationText(record))) : std::nullopt;
  const bool processing = model_.isProcessing(record);
  const bool waiting = model_.waitsForModels(record);
  std::optional<QString> state;
  // The order decides: the waiting text replaces the processing text when both hold, and the
  // no-speech text is used when neither does.
  if (processing) state = qtText(strings, StringKey::recordProcessingInProgress);
  if (waiting) state = qtText(strings, StringKey::recordWaitingForModel);
  if (!state && model_.foundNoSpeech(record)) state = qtText(strings, StringKey::postRecordingNoSpeech);
  // What the job does matters more than the date, which the tooltip and the
  // accessible description still give: in a narrow sidebar the date gives
  // way, so the state is read whole rather than as "Pr…".
  if (state) {
    const auto advance = [&](const QString& text) { return metrics.horizontalAdvance(text) + 1 + 8; };
    // Each text counts with its spare pixel and the gap after it; the last gap is taken off again
    // below. With advances of 70, 50 and 90 and a spinner, the sum is 79 + 59 + 99 + 15 = 252,
    // less 8 is 244. On a line of 196 the date goes, and the remaining 165 fit.
    int needed = advance(date) + (duration ? advance(*duration) : 0) + advance(*state);
    if (processing) needed += kSpinnerSize + 8 - 4;
    if (model_.recordingState(record.id())) needed += kLevelMeterSize + 8;
    if (needed - 8 > line.width()) layout.dateOmitted = true;
  }
  if (!layout.dateOmitted) addText(date);
  if (duration) addText(*duration);
  // The meter is not painted by the delegate; only its space is reserved, so that the text after
  // it does not run underneath.
  if (model_.recordingState(record.id())) {
    QRect slot = place(kLevelMeterSize);
    if (!slot.isNull()) {
      layout.meter = QRect(slot.left(), slot.center().y() - kLevelMeterSize / 2, kLevelMeterSize, kLevelMeterSize);
    }
  }
  if (processing) {
    QRect spinner = place(kSpinnerSize);
    if (!spinner.isNull()) {
      layout.spinner = QRect(spinner.left(), spinner.center().y() - kSpinnerSize / 2, kSpinnerSize, kSpinnerSize);
      // The gap after the spinner becomes 4 instead of 8, which the width estimate above has to
      // match.
      used -= 4;  // the indicator and its text belong together
      addText(*state);
    }
  }
  // Waiting for models is no work under way, nor is a transcription that
  // found no speech: the text without the spinner.
  if (state && !processing) addText(*state);
  return layout;
}

void LibrarySidebarDelegate::paintProcessingIndicator(QPainter* painter, const QRect& rect, const QColor& ink) const {
  // Eight spokes, the brightest turning once a second unless motion is reduced.
  int lead = reduceMotion ? 0 : static_cast<int>((spinnerClock_.elapsed() / 125) % 8);
  QPointF centre = QRectF(rect).center();
  double outer = rect.width() / 2.0;
  for (int i = 0; i < 8; ++i) {
    QColor spoke = ink;
    // The spokes behind the lead grow fainter. With lead 4, spoke 4 is opaque, spoke 3 has about
    // 0.89, and spoke 5, which is seven steps behind, has 0.25.
    spoke.setAlphaF(1.0 - 0.75 * ((lead - i + 8) % 8) / 7.0);
    painter->setPen(QPen(spoke, 1.4, Qt::SolidLine, Qt::RoundCap));
    double angle = i * std::numbers::pi / 4;
    // Angle 0 points up and the spokes follow clockwise, because y grows downwards.
    QPointF direction(std::sin(angle), -std::cos(angle));
    painter->drawLine(centre + direction * outer * 0.45, centre + direction * outer);
  }
}

QString LibrarySidebarDelegate::helpText(const QStyleOptionViewItem& option, const QModelIndex& index,
                                         const QPoint& position) const {
  const auto* it = items_.item(index);
  if (!it) return {};
  if (it->kind == LibrarySidebarItemModel::Kind::folder) return qtText(it->path);
  // The summary mark is tested before the row's general tooltip, which would otherwise cover it.
  // Two pixels on each side make the 12 pixel mark a 16 pixel target.
  if (it->kind == LibrarySidebarItemModel::Kind::record && it->record->hasSummary() &&
      summaryMarkRect(option).adjusted(-2, -2, 2, 2).contains(position)) {
    return qtText(model_.strings(), StringKey::summaryGeneratedHelp);
  }
  if (it->kind == LibrarySidebarItemModel::Kind::record) return index.data(Qt::ToolTipRole).toString();
  return {};
}

bool LibrarySidebarDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) {
  if (event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
  QString help = helpText(option, index, event->pos());
  // Moving onto a place without help also removes a tip left over from the place before.
  if (help.isEmpty()) {
    QToolTip::hideText();
    return false;
  }
  // The row's rectangle is passed along so that the tip goes when the pointer leaves the row.
  QToolTip::showText(event->globalPos(), help, view, option.rect);
  return true;
}

// Reads state from the models without changing any of it. The painter is saved after the early
// return and restored at the end, so a new case has to leave the switch by break.
void LibrarySidebarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  const auto* it = items_.item(index);
  if (!it) return;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QRect r = option.rect;
  const bool rtl = option.direction == Qt::RightToLeft;
  const Qt::Alignment lead = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
  const AppStrings& strings = model_.strings();
  switch (it->kind) {
    case LibrarySidebarItemModel::Kind::unfiledHeader: {
      painter->setFont(sizedFont(option.font, 11, QFont::DemiBold));
      painter->setPen(palette_.secondaryText());
      painter->drawText(r.adjusted(4, 3, -4, -3), lead, qtText(strings, StringKey::unfiledRecords));
      break;
    }
    case LibrarySidebarItemModel::Kind::folder: {
      const auto& folder = it->folder;
      // Just the first 32 pixels of the row, so the icon and name stay where they are when a
      // failure line makes the row taller.
      QRect line(r.left(), r.top(), r.width(), kFolderRowHeight);
      QRect icon = QStyle::alignedRect(option.direction, Qt::AlignLeft | Qt::AlignVCenter, QSize(16, 16),
                                       line.adjusted(4, 0, -4, 0));
      QColor secondary = palette_.secondaryText();
      if (folder->isExpanded()) {
        painter->setPen(QPen(secondary, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->drawPath(openFolderPath(QRectF(icon)));
      } else {
        symbolIcon("folder", secondary).paint(painter, icon);
      }
      painter->setPen(palette_.primaryText());
      painter->setFont(sizedFont(option.font, 13));
      // 28 is the 4 pixel margin, the 16 pixel icon and a gap of 8.
      QRect name = line.adjusted(28, 0, -(kActionsWidth + 8), 0);
      if (rtl) name = line.adjusted(kActionsWidth + 8, 0, -28, 0);
      painter->drawText(name, lead,
                        QFontMetrics(painter->font()).elidedText(qtText(folder->name()), Qt::ElideRight, name.width()));
      FolderHeaderModel* header = model_.existingHeader(folder->id());
      // During editing the editor lies over the row and shows the failure itself.
      if (header && header->hasPersistenceError() && !header->isEditing()) {
        painter->setFont(sizedFont(option.font, 12));
        painter->setPen(palette_.error());
        painter->drawText(QRect(name.left(), line.bottom(), name.width(), kFailureLineHeight), lead,
                          qtText(strings, StringKey::recordFolderPersistenceFailure));
      }
      break;
    }
    case LibrarySidebarItemModel::Kind::record: {
      const Record& record = *it->record;
      // The model's selection is used, not the state in the option: the plate then shows the
      // choice the window holds, even while the list's own selection is being changed.
      const bool selected = model_.isSelected(record.id());
      if (selected) {
        QPainterPath plate;
        plate.addRoundedRect(QRectF(r.adjusted(0, 2, 0, -2)), 6, 6);
        painter->fillPath(plate, palette_.highlight());
      }
      const QColor titleInk = selected ? QColor(Qt::black) : palette_.primaryText();
      const QColor ink = selected ? QColor(Qt::black) : palette_.secondaryText();
      QRect titleLine = recordTitleLine(option);
      if (record.hasSummary()) {
        symbolIcon("doc.text.fill", ink).paint(painter, summaryMarkRect(option));
        // The title gives up 16 pixels: the 12 pixel mark and a gap of 4.
        titleLine.adjust(rtl ? 16 : 0, 0, rtl ? 0 : -16, 0);
      }
      painter->setFont(sizedFont(option.font, 13, QFont::Medium));
      painter->setPen(titleInk);
      painter->drawText(titleLine, lead,
                        QFontMetrics(painter->font()).elidedText(qtText(record.title()), Qt::ElideRight, titleLine.width()));
      RecordStatusLayout status = statusLayout(option, record);
      painter->setFont(sizedFont(option.font, 12));
      painter->setPen(ink);
      for (const auto& part : status.texts) painter->drawText(part.rect, lead, part.text);
      if (!status.spinner.isNull()) {
        paintProcessingIndicator(painter, status.spinner, ink);
        // Tells the sidebar that a spinner is in view, which keeps the animation timer running.
        // Rows scrolled out of sight are not painted and so do not report.
        if (onProcessingPainted) onProcessingPainted();
      }
      break;
    }
  }
  painter->restore();
}

// Builds the name editor for a record or a folder; syncEditors() calls it directly and later fills
// in the draft, the failure line and the focus. The handlers hold the row's state weakly, because
// the editor may still get events after that state is gone. The header row has no editor.
QWidget* LibrarySidebarDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                              const QModelIndex& index) const {
  const auto* it = items_.item(index);
  if (!it || it->kind == LibrarySidebarItemModel::Kind::unfiledHeader) return nullptr;
  const AppStrings& strings = model_.strings();
  auto* editor = new QWidget(parent);
  editor->setAutoFillBackground(true);
  auto* column = new QVBoxLayout(editor);
  column->setContentsMargins(4, 2, kActionsWidth + 8, 2);
  column->setSpacing(1);
  auto* field = new QLineEdit(editor);
  field->setFrame(false);
  column->addWidget(field);
  auto* failure = new QWidget(editor);
  auto* failureRow = new QHBoxLayout(failure);
  failureRow->setContentsMargins(0, 0, 0, 0);
  auto* failureText = new QLabel(failure);
  failureRow->addWidget(failureText, 1);
  column->addWidget(failure);

  if (it->kind == LibrarySidebarItemModel::Kind::record) {
    std::shared_ptr<Record> record = it->record;
    RecordRowModel& row = model_.row(record);
    std::weak_ptr<RecordRowModel> weak = row.weak_from_this();
    editor->setObjectName("record-row-rename-editor");
    field->setObjectName("record-row-rename");
    field->setPlaceholderText(qtText(strings, StringKey::recordTitlePlaceholder));
    field->setAccessibleName(qtText(strings, StringKey::recordTitlePlaceholder));
    field->setFont(sizedFont(field->font(), 13, QFont::Medium));
    // Set before textChanged is connected, so that filling the field does not count as an edit.
    field->setText(qtText(row.renameDraft().value_or(record->title())));
    failureText->setText(qtText(strings, StringKey::recordDirectorySaveFailure));
    auto* retry = new QPushButton(qtText(strings, StringKey::postRecordingRetry), failure);
    retry->setObjectName("record-row-retry");
    failureRow->addWidget(retry);
    QObject::connect(retry, &QAbstractButton::clicked, field, [weak] {
      if (auto row = weak.lock()) row->commitRename();
    });
    // Every change counts as the user's, also one an assistive technology
    // makes by setting the text.
    QObject::connect(field, &QLineEdit::textChanged, field, [weak](const QString& value) {
      if (auto row = weak.lock()) row->editDraft(value.toStdString());
    });
    QObject::connect(field, &QLineEdit::returnPressed, field, [weak] {
      if (auto row = weak.lock()) row->commitRename();
    });
    // Escape is consumed here, so it cancels the rename and goes no further. Focus changes are
    // reported and then passed on, since the field needs them for its cursor.
    new EventHook(field, [weak](QEvent* event) {
      auto row = weak.lock();
      if (!row) return false;
      if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        row->cancelRename();
        return true;
      }
      if (event->type() == QEvent::FocusIn) row->focusChanged(true);
      if (event->type() == QEvent::FocusOut) row->focusChanged(false);
      return false;
    });
  } else {
    std::shared_ptr<RecordFolder> folder = it->folder;
    FolderHeaderModel& header = model_.header(folder);
    std::weak_ptr<FolderHeaderModel> weak = header.weak_from_this();
    editor->setObjectName("record-folder-name-editor");
    field->setObjectName("record-folder-name-field");
    field->setPlaceholderText(qtText(strings, StringKey::recordFolderNameField));
    field->setAccessibleName(qtText(strings, StringKey::recordFolderNameField));
    field->setText(qtText(header.draft()));
    // The field starts at 28, where the painted folder name starts.
    column->setContentsMargins(28, 2, kActionsWidth + 8, 2);
    failureText->setText(qtText(strings, StringKey::recordFolderPersistenceFailure));
    QObject::connect(field, &QLineEdit::textChanged, field, [weak](const QString& value) {
      if (auto header = weak.lock()) header->editDraft(value.toStdString());
    });
    // The folder is held so that its name is read when Return is pressed, not when the editor was
    // opened.
    QObject::connect(field, &QLineEdit::returnPressed, field, [weak, folder] {
      if (auto header = weak.lock()) header->commitRename(folder->name());
    });
    new EventHook(field, [weak, folder](QEvent* event) {
      auto header = weak.lock();
      if (!header) return false;
      if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        header->cancelRename();
        return true;
      }
      if (event->type() == QEvent::FocusIn) header->focusChanged(true, folder->name());
      if (event->type() == QEvent::FocusOut) header->focusChanged(false, folder->name());
      return false;
    });
  }
  failureText->setObjectName("rename-failure-line");
  failure->setObjectName("rename-failure");
  // Hidden until syncEditors() finds a failure in the row's state.
  failure->setVisible(false);
  return editor;
}

// ---- LibrarySidebarListView ----------------------------------------------------------

void LibrarySidebarListView::announceSelected(const QModelIndex& index) {
  // The walk below visits the rows one after another, so it is skipped when no assistive
  // technology listens.
  if (!QAccessible::isActive()) return;
  // A pending layout is finished first, as indexBelow() goes by the rows that are laid out.
  executeDelayedItemsLayout();
  // Its place among the rows shown.
  int row = 0;
  QModelIndex above = model()->index(0, 0);
  while (above.isValid() && above != index) {
    above = indexBelow(above);
    ++row;
  }
  // The walk ran out: the row is inside a closed folder and has no cell to announce.
  if (!above.isValid()) return;
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(this);
  QAccessibleTableInterface* table = list ? list->tableInterface() : nullptr;
  QAccessibleInterface* cell = table ? table->cellAt(row, 0) : nullptr;
  if (cell == nullptr) return;
  QAccessibleEvent event(cell, QAccessible::SelectionAdd);
  QAccessible::updateAccessibility(&event);
}

int LibrarySidebarListView::shownRowCount() const {
  if (model() == nullptr) return 0;
  int count = 0;
  // indexBelow() steps over rows in closed folders, so these are not counted.
  for (QModelIndex index = model()->index(0, 0); index.isValid(); index = indexBelow(index)) ++count;
  return count;
}

// The inverse of shownRow(). A row under a closed ancestor is not shown and gives -1, as does an
// index of another model. Otherwise the result is the number of shown rows above: 0 for the first.
int LibrarySidebarListView::shownRowOf(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != model()) return -1;
  for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent()) {
    if (!isExpanded(parent)) return -1;
  }
  int row = 0;
  for (QModelIndex above = indexAbove(index.sibling(index.row(), 0)); above.isValid(); above = indexAbove(above)) ++row;
  return row;
}

QModelIndex LibrarySidebarListView::shownRow(int row) const {
  if (model() == nullptr || row < 0) return {};
  QModelIndex index = model()->index(0, 0);
  // A number past the last shown row runs off the end and gives an invalid index.
  for (int i = 0; i < row && index.isValid(); ++i) index = indexBelow(index);
  return index;
}

LibrarySidebarListView::LibrarySidebarListView(LibrarySidebarModel& model, QWidget* parent)
    : QTreeView(parent), model_(model) {}

void LibrarySidebarListView::drawBranches(QPainter*, const QRect&, const QModelIndex&) const {
  // Folders open and close through their header row and show it in their
  // icon; nesting shows as indentation alone.
}

void LibrarySidebarListView::keyPressEvent(QKeyEvent* event) {
  const auto* it = items() ? items()->item(currentIndex()) : nullptr;
  // Both keys are consumed on folders and on the header too, where they do nothing.
  if (it && (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace)) {
    // The row being recorded is never deleted from the list.
    if (it->kind == LibrarySidebarItemModel::Kind::record && !model_.recordingState(it->record->id())) {
      // The record is named by its offset in its list, so the offsets have to come from the same
      // library state that the model holds.
      model_.deleteRows({it->offset}, it->listFolderID);
    }
    event->accept();
    return;
  }
  if (it && it->kind == LibrarySidebarItemModel::Kind::folder &&
      (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
    model_.toggleFolder(it->folder);
    event->accept();
    return;
  }
  if (it && it->kind == LibrarySidebarItemModel::Kind::record && event->key() == Qt::Key_F2) {
    model_.row(it->record).beginRename();
    event->accept();
    return;
  }
  QTreeView::keyPressEvent(event);
}

// ---- LibrarySidebar ----------------------------------------------------------------

LibrarySidebar::LibrarySidebar(LibrarySidebarModel& model, const AppPalette& palette, QWidget* parent)
    : QWidget(parent), model_(model), palette_(palette) {
  setObjectName("sidebar-view");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget(this);
  header_ = header;
  header->setObjectName("sidebar-header");
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(8, 8, 8, 0);
  headerRow->setSpacing(8);
  recordingGroup_ = new RecordingGroup(palette_, header);
  recordingGroup_->setObjectName("sidebar-recording-group");
  auto* group = new QHBoxLayout(recordingGroup_);
  group->setContentsMargins(0, 0, 0, 0);
  group->setSpacing(0);
  newRecording_ = new LeadingLabelButton(12, 6, 0, recordingGroup_);
  newRecording_->setObjectName("sidebar-new-recording-button");
  newRecording_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  newRecording_->setAutoRaise(true);
  newRecording_->setFixedHeight(32);
  newRecording_->setFont(sizedFont(newRecording_->font(), 13));
  // Black on the orange, in every state.
  QPalette ink = newRecording_->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    ink.setColor(group, QPalette::ButtonText, Qt::black);
  }
  newRecording_->setPalette(ink);
  QObject::connect(newRecording_, &QAbstractButton::clicked, this, [this] {
    // Asked again at the click, because the button's enabled state dates from the last
    // renderTexts().
    SidebarWindowCommands& window = model_.services().window;
    if (window.offersNewRecording()) window.startNewRecording();
  });
  importMenu_ = new QToolButton(recordingGroup_);
  importMenu_->setObjectName("sidebar-import-menu");
  importMenu_->setAutoRaise(true);
  importMenu_->setFixedSize(32, 32);
  importMenu_->setPopupMode(QToolButton::InstantPopup);
  importMenu_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
  importEntries_ = new QMenu(importMenu_);
  importEntries_->setObjectName("sidebar-import-entries");
  QAction* import = importEntries_->addAction(QString());
  import->setObjectName("sidebar-import-recording");
  QObject::connect(import, &QAction::triggered, this, [this] {
    SidebarWindowCommands& window = model_.services().window;
    if (window.offersRecordingImport()) window.startRecordingImport();
  });
  importMenu_->setMenu(importEntries_);
  group->addWidget(newRecording_);
  group->addWidget(importMenu_);
  headerRow->addWidget(recordingGroup_);
  headerRow->addStretch(1);
  auto* newFolder = new StyledButton(RecordCardButtonStyle{}, palette_, header);
  newFolder->setObjectName("sidebar-new-folder-button");
  newFolder->setIconSize(QSize(18, 18));
  QObject::connect(newFolder, &QAbstractButton::clicked, this, [this] {
    SidebarFolderCommands& folders = model_.services().folders;
    if (folders.offersFolderCommands()) folders.requestRootFolder();
  });
  newFolder_ = newFolder;
  headerRow->addWidget(newFolder_);
  column->addWidget(header);

  repairNotice_ = new QLabel(this);
  repairNotice_->setObjectName("sidebar-folder-repair-notice");
  repairNotice_->setContentsMargins(12, 6, 12, 2);
  column->addWidget(repairNotice_);

  installSidebarListAccessibility();
  list_ = new LibrarySidebarListView(model_, this);
  list_->setObjectName("sidebar-record-list");
  // The item model and the delegate are children of the list and go with it.
  items_ = new LibrarySidebarItemModel(model_, list_);
  list_->setModel(items_);
  delegate_ = new LibrarySidebarDelegate(model_, *items_, palette_, list_);
  list_->setItemDelegate(delegate_);
  // The indicators turn while one was painted since the last step.
  processingAnimation_.setInterval(125);
  QObject::connect(&processingAnimation_, &QTimer::timeout, this, [this] {
    // The repaint requested at the previous tick sets the flag if a spinner is still in view. When
    // none was painted the timer stops, and the next painted spinner starts it again.
    if (!processingPainted_) {
      processingAnimation_.stop();
      return;
    }
    processingPainted_ = false;
    list_->viewport()->update();
  });
  delegate_->onProcessingPainted = [this] {
    processingPainted_ = true;
    if (!delegate_->reduceMotion && !processingAnimation_.isActive()) processingAnimation_.start();
  };
  list_->setHeaderHidden(true);
  list_->setRootIsDecorated(false);
  // The view does not expand rows by itself. Folders open through toggleFolder(), and
  // syncExpansion() carries the stored state over to the view.
  list_->setItemsExpandable(false);
  list_->setExpandsOnDoubleClick(false);
  list_->setIndentation(14);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Editors are opened by syncEditors() from the model's list of names being edited, not by the
  // view.
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  // Moves have to arrive without a pressed button, or eventFilter() could not follow the hovered
  // row.
  list_->setMouseTracking(true);
  list_->viewport()->setAttribute(Qt::WA_Hover);
  // The rows draw their own selection: the view's highlight stays off.
  QPalette listPalette = list_->palette();
  listPalette.setColor(QPalette::Highlight, Qt::transparent);
  listPalette.setColor(QPalette::Base, Qt::transparent);
  list_->setPalette(listPalette);
  column->addWidget(list_, 1);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setObjectName("sidebar-settings-divider");
  column->addWidget(divider);
  settings_ = new LeadingLabelButton(16, 16, 8, this);
  settings_->setObjectName("sidebar-settings-button");
  settings_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  settings_->setAutoRaise(true);
  settings_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  QObject::connect(settings_, &QAbstractButton::clicked, this, [this] {
    model_.services().window.openSettings();
  });
  column->addWidget(settings_);

  // A child of the sidebar, not of the list's viewport: the list shows only
  // its cells to assistive technologies.
  rowActions_ = new QToolButton(this);
  rowActions_->setObjectName("sidebar-row-actions-button");
  rowActions_->setAutoRaise(true);
  rowActions_->setFixedSize(kActionsWidth, kActionsWidth);
  rowActions_->setLayoutDirection(Qt::LeftToRight);
  rowActions_->hide();
  // The button opens a menu of its own, filled for its row as it opens: as
  // the button's menu it is the button's child in the accessibility tree,
  // where a popup made at each click would be listed nowhere.
  installMenuButtonAccessibility();
  rowActions_->setPopupMode(QToolButton::InstantPopup);
  rowActions_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
  rowMenu_ = new QMenu(rowActions_);
  rowMenu_->setObjectName("sidebar-row-menu");
  rowActions_->setMenu(rowMenu_);
  QObject::connect(rowMenu_, &QMenu::aboutToShow, this, [this] {
    // A context menu may still be open; one row menu is shown at a time.
    if (shownMenu_ && shownMenu_ != rowMenu_) shownMenu_->close();
    buildSidebarMenu(*rowMenu_, menuEntries(actionsRow_));
    shownMenu_ = rowMenu_;
  });
  QObject::connect(rowMenu_, &QMenu::aboutToHide, this, [this] {
    if (shownMenu_ == rowMenu_) shownMenu_ = nullptr;
  });

  list_->viewport()->installEventFilter(this);
  QObject::connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
    showMenu(list_->indexAt(position), list_->viewport()->mapToGlobal(position));
  });
  QObject::connect(list_, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
    const auto* it = items_->item(index);
    if (it && it->kind == LibrarySidebarItemModel::Kind::folder) model_.toggleFolder(it->folder);
  });
  QObject::connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
                   [this](const QModelIndex& current) {
                     // The hovered row has precedence over the current one for the actions button.
                     placeActionsButton(hoveredRow_.isValid() ? QModelIndex(hoveredRow_) : current);
                     // A change made by the sidebar itself ends here; writing it back would turn a
                     // synchronisation into a choice of the user.
                     if (syncing_) return;
                     const auto* it = items_->item(current);
                     if (it && it->kind == LibrarySidebarItemModel::Kind::record) {
                       model_.select(SidebarDestination{it->record->id()});
                       // The window may ignore the write: show what it holds.
                       syncSelection();
                     }
                   });
  QObject::connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    // The button and the editors are not inside the list, so they do not scroll with it and have
    // to be moved.
    placeActionsButton(actionsRow_);
    placeEditors();
  });
  model_.onRowStateChange = [this] { refresh(); };
  // Last in the constructor, because it uses the list, the delegate and the buttons made above.
  reload();
}

// The callback captures this sidebar, and the model may live on after it.
LibrarySidebar::~LibrarySidebar() { model_.onRowStateChange = nullptr; }

QSize LibrarySidebar::minimumSizeHint() const {
  // The split decides the width; the rows elide what does not fit.
  return {0, QWidget::minimumSizeHint().height()};
}

// Since minimumSizeHint() reports a width of 0, this is where the width the header's buttons need
// can be asked.
int LibrarySidebar::headerWidth() const { return header_->minimumSizeHint().width(); }

void LibrarySidebar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The button sits at the trailing edge, which has just changed sides.
  if (event->type() == QEvent::LayoutDirectionChange) placeActionsButton(actionsRow_);
}

// Runs at every refresh, so it sets everything from the current state and can be repeated without
// harm to the widgets. Icons are set again each time as well; symbolIcon() keeps the drawn ones.
void LibrarySidebar::renderTexts() {
  const AppStrings& strings = model_.strings();
  const LibrarySidebarServices& services = model_.services();
  newRecording_->setText(qtText(strings, StringKey::newRecording));
  newRecording_->setIcon(symbolIcon("record.circle", Qt::black));
  importMenu_->setIcon(symbolIcon("chevron.down", Qt::black));
  importMenu_->setAccessibleName(qtText(strings, StringKey::recordingImport));
  importMenu_->setToolTip(qtText(strings, StringKey::recordingImport));
  QAction* import = importEntries_->actions().front();
  import->setText(qtText(strings, StringKey::recordingImport));
  import->setIcon(symbolIcon("square.and.arrow.down", palette_.primaryText()));
  bool recordingEnabled = !model_.inputs().isNewRecordingDisabled;
  newRecording_->setEnabled(recordingEnabled && services.window.offersNewRecording());
  importMenu_->setEnabled(recordingEnabled && services.window.offersRecordingImport());
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(recordingGroup_->graphicsEffect());
  // The effect is made at the first call and then reused; later calls change its opacity alone.
  if (!effect) {
    effect = new QGraphicsOpacityEffect(recordingGroup_);
    recordingGroup_->setGraphicsEffect(effect);
  }
  effect->setOpacity(recordingEnabled ? 1.0 : 0.45);
  newFolder_->setIcon(symbolIcon("folder.badge.plus", palette_.primaryText()));
  newFolder_->setToolTip(qtText(strings, StringKey::newRecordFolder));
  newFolder_->setAccessibleName(qtText(strings, StringKey::newRecordFolder));
  newFolder_->setEnabled(services.folders.offersFolderCommands());
  settings_->setText(qtText(strings, StringKey::settings));
  settings_->setIcon(symbolIcon("gear", palette_.primaryText()));
  repairNotice_->setText(qtText(strings, StringKey::recordFolderListNeedsRepair));
  repairNotice_->setToolTip(repairNotice_->text());
  QPalette noticePalette = repairNotice_->palette();
  noticePalette.setColor(QPalette::WindowText, palette_.warning());
  repairNotice_->setPalette(noticePalette);
  repairNotice_->setVisible(model_.showsFolderRepairNotice());
  list_->setAccessibleName(qtText(strings, StringKey::unfiledRecords));
  if (!hasSymbol("ellipsis")) rowActions_->setText(QStringLiteral("\u2026"));
}

// Used when the library's rows may have changed. Closing the editors loses no typing, because the
// drafts live in the row models and syncEditors() opens the editors again from there. Expansion
// comes before the layout, and the layout before selection, scrolling and the placing of widgets,
// since these need the final row rectangles.
void LibrarySidebar::reload() {
  // The open editors belong to the old items.
  for (auto& [id, editor] : openEditors_) closeEditor(editor.widget);
  openEditors_.clear();
  // Kept because syncSelection() may scroll to the selected row; the user's position is put back
  // afterwards.
  int scroll = list_->verticalScrollBar()->value();
  syncing_ = true;
  {
    // A selected row that goes takes its selection with it unannounced:
    // told of as deselected, it would be named to assistive technology
    // just before it is gone. The selection is set again below.
    const QSignalBlocker quiet(list_->selectionModel());
    items_->rebuild();
  }
  syncing_ = false;
  syncExpansion();
  // Every row may show another state, and so another height. Laid out by
  // the list, not announced by the model as a new layout: that would end
  // every row assistive technology was told of. And laid out now: a
  // selection made while the layout waits is announced for a row the list
  // cannot place, which is invalid when asked about.
  list_->doItemsLayout();
  syncSelection();
  list_->verticalScrollBar()->setValue(scroll);
  renderTexts();
  syncEditors();
  placeActionsButton(hoveredRow_.isValid() ? QModelIndex(hoveredRow_) : list_->currentIndex());
}

// The light counterpart of reload(): the rows stay as they are, and the texts, selection, editors
// and overlays are brought up to date.
void LibrarySidebar::refresh() {
  renderTexts();
  syncSelection();
  syncEditors();
  list_->viewport()->update();
  placeActionsButton(actionsRow_);
}

void LibrarySidebar::valuesChanged() {
  // The model is told first, so that the rows announced next are read with current values.
  model_.recordValuesChanged();
  items_->refreshValues();
  refresh();
}

// Makes the list show the selection the model holds. No selection, or one whose record has no row,
// clears the list's selection.
void LibrarySidebar::syncSelection() {
  syncing_ = true;
  const auto& selection = model_.inputs().selection;
  QModelIndex index = selection ? items_->recordIndex(selection->recordID) : QModelIndex();
  QItemSelectionModel* rows = list_->selectionModel();
  // Compared first, so that a refresh without a new selection neither scrolls the list nor
  // announces the row again.
  const bool changes = index.isValid()
                           ? rows->currentIndex() != index || rows->selectedIndexes() != QModelIndexList{index}
                           : rows->hasSelection();
  if (changes) {
    {
      // The row that loses the selection may be one about to go (a deleted
      // or moved record): told of as deselected, it would be named to
      // assistive technology just before it is gone, and asked about once
      // it is. Only the row that gains the selection is told of.
      const QSignalBlocker quiet(rows);
      if (index.isValid()) {
        rows->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
      } else {
        rows->clearSelection();
      }
    }
    if (index.isValid()) {
      list_->scrollTo(index);
      list_->announceSelected(index);
    }
  }
  syncing_ = false;
  // The view did not hear of the change, its selection model being muted, so the repaint is
  // requested here.
  list_->viewport()->update();
}

// The folder's stored flag decides. Comparing first leaves folders already in the right state
// alone.
void LibrarySidebar::syncExpansion() {
  for (std::size_t i = 0; i < items_->items().size(); ++i) {
    const auto& it = items_->items()[i];
    if (it.kind != LibrarySidebarItemModel::Kind::folder) continue;
    QModelIndex index = items_->folderIndex(it.folder->id());
    bool expanded = it.folder->isExpanded();
    if (list_->isExpanded(index) != expanded) list_->setExpanded(index, expanded);
  }
}

// Makes the open editors match the names being edited in the model: it collects the wanted rows,
// closes editors no longer wanted, then opens and updates the others. Ids are the keys, so an
// editor stays open with its cursor while its row merely changes place.
void LibrarySidebar::syncEditors() {
  std::map<Uuid, QPersistentModelIndex> wanted;
  bool closedAny = false;
  for (const Uuid& id : model_.editingRecordIDs()) {
    QModelIndex index = items_->recordIndex(id);
    // A name being edited whose row is not in the list gets no editor.
    if (index.isValid()) wanted[id] = index;
  }
  for (const Uuid& id : model_.editingFolderIDs()) {
    QModelIndex index = items_->folderIndex(id);
    if (index.isValid()) wanted[id] = index;
  }
  for (auto it = openEditors_.begin(); it != openEditors_.end();) {
    if (!wanted.contains(it->first)) {
      // Copied out first, because erasing the entry would take the pointer with it.
      QPointer<QWidget> editor = it->second.widget;
      it = openEditors_.erase(it);
      closedAny = true;
      // Asked before the editor is hidden, which would take its focus away. The list then gets the
      // focus, so the keyboard goes on working in the sidebar.
      bool hadFocus = editor && editor->isAncestorOf(QApplication::focusWidget());
      closeEditor(editor);
      if (hadFocus) list_->setFocus(Qt::OtherFocusReason);
    } else {
      ++it;
    }
  }
  for (auto& [id, index] : wanted) {
    if (!openEditors_.contains(id)) {
      QStyleOptionViewItem option;
      option.initFrom(list_);
      // A child of the sidebar, not of the list's viewport: the list shows
      // only its cells to assistive technologies.
      QWidget* made = list_->itemDelegate()->createEditor(this, option, index);
      openEditors_[id] = OpenEditor{index, made};
      if (made) made->show();
    }
    QWidget* editor = openEditors_[id].widget;
    // A row without an editor keeps its empty entry and is not tried again at the next call.
    if (!editor) continue;
    auto* field = editor->findChild<QLineEdit*>();
    auto* failure = editor->findChild<QWidget*>("rename-failure");
    const auto* it = items_->item(index);
    bool focus = false;
    if (it->kind == LibrarySidebarItemModel::Kind::record) {
      RecordRowModel& row = model_.row(it->record);
      QString draft = qtText(row.renameDraft().value_or(""));
      // Setting a text moves the cursor to the end, so while the user types, when field and draft
      // agree, the field is left alone.
      if (field->text() != draft) field->setText(draft);
      field->setEnabled(!row.savingRename());
      failure->setVisible(row.renameFailed());
      focus = row.isNameFocused();
    } else {
      FolderHeaderModel& header = model_.header(it->folder);
      if (field->text() != qtText(header.draft())) field->setText(qtText(header.draft()));
      failure->setVisible(header.hasPersistenceError());
      focus = header.isNameFocused();
    }
    // A field disabled during saving cannot take the focus; it gets it at a later call, if the row
    // still asks for it.
    if (focus && !field->hasFocus() && field->isEnabled()) field->setFocus(Qt::OtherFocusReason);
  }
  // Rows grow and shrink with their failure line, which comes and goes
  // with the editors.
  std::string signature = model_.rowHeightSignature();
  // The signature stands for the heights of the rows, so the list is laid out again just when they
  // may have changed. This comes before placeEditors(), which reads the new rectangles.
  if (signature != rowHeightSignature_ || closedAny) {
    rowHeightSignature_ = std::move(signature);
    list_->doItemsLayout();
  }
  placeEditors();
}

void LibrarySidebar::closeEditor(const QPointer<QWidget>& editor) {
  if (!editor) return;
  // Deleted later: the editor may be handling the key that closed it.
  editor->hide();
  editor->deleteLater();
}

void LibrarySidebar::placeEditors() {
  const QRect visible = list_->viewport()->rect();
  for (auto& [id, editor] : openEditors_) {
    if (!editor.widget) continue;
    QRect row = list_->visualRect(editor.index);
    // An editor whose row is scrolled away or inside a closed folder is hidden, not closed, and
    // comes back with its text.
    if (!editor.index.isValid() || !row.isValid() || !visible.intersects(row)) {
      editor.widget->hide();
      continue;
    }
    // Row rectangles are in viewport coordinates; the editor is a child of the sidebar, so the
    // corner is converted.
    editor.widget->setGeometry(QRect(list_->viewport()->mapTo(this, row.topLeft()), row.size()));
    editor.widget->show();
    editor.widget->raise();
  }
  // The meter lies over a row too and has to move on the same occasions.
  syncLevelMeter();
}

// Rebuilds the rectangle, font and direction the view would paint the row with, so that
// statusLayout() gives the meter the slot that painting left free.
QStyleOptionViewItem LibrarySidebar::rowOption(const QModelIndex& index) const {
  QStyleOptionViewItem option;
  option.initFrom(list_->viewport());
  option.rect = list_->visualRect(index);
  option.font = list_->font();
  option.direction = list_->layoutDirection();
  return option;
}

void LibrarySidebar::setLiveViews(LibrarySidebarLiveViews views) {
  liveViews_ = views;
  delegate_->reduceMotion = views.reduceMotion;
  if (views.reduceMotion) processingAnimation_.stop();
  // The old meter was built on the former level source and clock, so a new one replaces it.
  delete levelMeter_;
  syncLevelMeter();
  list_->viewport()->update();
}

void LibrarySidebar::syncLevelMeter() {
  const auto& active = model_.inputs().activeRecording;
  QModelIndex index;
  // A meter needs an active recording, a level source, a clock and a source that offers levels;
  // the record must also have a row. If one is lacking, the meter is removed.
  if (active && liveViews_.levels && liveViews_.clock && liveViews_.levels->isOffered()) index = items_->recordIndex(active->id);
  if (!index.isValid()) {
    delete levelMeter_;
    return;
  }
  bool paused = active->state.pausedReason.has_value();
  QString label = qtText(model_.strings(), recordingLevelLabel(active->state));
  if (!levelMeter_) {
    // A child of the sidebar, like the editors, so that assistive
    // technologies find it; clicks go through to the row below.
    levelMeter_ = new RecordingAudioLevelView(*liveViews_.levels, *liveViews_.clock, palette_, active->id, paused,
                                              label, liveViews_.reduceMotion, this);
    levelMeter_->setObjectName("record-row-level-meter");
    levelMeter_->setAttribute(Qt::WA_TransparentForMouseEvents);
  } else {
    // The same widget is reused when another recording becomes active or the recording is paused.
    levelMeter_->setRecord(active->id, paused);
    levelMeter_->setAccessibleName(label);
    levelMeter_->setToolTip(label);
  }
  QStyleOptionViewItem option = rowOption(index);
  QRect meter = option.rect.isValid() ? delegate_->statusLayout(option, *items_->item(index)->record).meter : QRect();
  // No slot in a narrow line, or a row out of view: the meter is hidden but kept, since a scroll
  // or a wider sidebar may bring it back.
  if (meter.isNull() || !list_->viewport()->rect().intersects(meter)) {
    levelMeter_->hide();
    return;
  }
  levelMeter_->setGeometry(QRect(list_->viewport()->mapTo(this, meter.topLeft()), meter.size()));
  levelMeter_->show();
  levelMeter_->raise();
}

// Moves the one actions button to a row and sets its texts and icon for it. actionsRow_ remembers
// the row, so that the menu is filled for it and the button can be placed again after scrolling or
// resizing.
void LibrarySidebar::placeActionsButton(const QModelIndex& index) {
  const auto* it = items_->item(index);
  if (!it || it->kind == LibrarySidebarItemModel::Kind::unfiledHeader) {
    actionsRow_ = QPersistentModelIndex();
    rowActions_->hide();
    return;
  }
  actionsRow_ = index;
  QRect row = list_->visualRect(index);
  // The row is out of view; actionsRow_ keeps it, so scrolling back shows the button again.
  if (!row.isValid() || row.bottom() < 0 || row.top() > list_->viewport()->height()) {
    rowActions_->hide();
    return;
  }
  // Centred in the row's normal height, so a failure line does not push the button down: (44 - 32)
  // / 2 = 6 from the top of a record row, even one 66 high, and 0 for a folder.
  int top = row.top() + (std::min(row.height(), it->kind == LibrarySidebarItemModel::Kind::record
                                                     ? kRecordRowHeight
                                                     : kFolderRowHeight) -
                         kActionsWidth) /
                            2;
  bool rtl = layoutDirection() == Qt::RightToLeft;
  // In a viewport 240 wide the button starts at 204, or at 4 from right to left, inside the space
  // the rows keep free.
  int x = rtl ? 4 : list_->viewport()->width() - kActionsWidth - 4;
  rowActions_->move(list_->viewport()->mapTo(this, QPoint(x, top)));
  const AppStrings& strings = model_.strings();
  if (it->kind == LibrarySidebarItemModel::Kind::record) {
    rowActions_->setAccessibleName(qtText(strings, StringKey::recordActions) + QStringLiteral(": ") +
                                   qtText(it->record->title()));
    rowActions_->setToolTip(qtText(strings, StringKey::recordActions));
    // Black on the orange of a selected row.
    rowActions_->setIcon(symbolIcon("ellipsis", model_.isSelected(it->record->id()) ? QColor(Qt::black)
                                                                                     : palette_.primaryText()));
  } else {
    rowActions_->setIcon(symbolIcon("ellipsis", palette_.primaryText()));
    rowActions_->setAccessibleName(qtText(strings, StringKey::folderActions) + QStringLiteral(": ") + qtText(it->path));
    rowActions_->setToolTip(qtText(strings, StringKey::folderActions));
  }
  rowActions_->show();
  rowActions_->raise();
}

// The actions button and the context menu share these entries. The header gives none, and
// showMenu() then opens nothing.
std::vector<SidebarMenuEntry> LibrarySidebar::menuEntries(const QModelIndex& index) {
  const auto* it = items_->item(index);
  if (!it || it->kind == LibrarySidebarItemModel::Kind::unfiledHeader) return {};
  if (it->kind == LibrarySidebarItemModel::Kind::record) return model_.recordActions(it->record);
  return model_.folderActions(it->folder);
}

void LibrarySidebar::showMenu(const QModelIndex& index, const QPoint& globalPosition) {
  std::vector<SidebarMenuEntry> entries = menuEntries(index);
  if (entries.empty()) return;
  if (shownMenu_) shownMenu_->close();
  auto* menu = new QMenu(this);
  menu->setObjectName("sidebar-row-menu");
  // popup() returns at once, so the menu outlives this call and deletes itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  buildSidebarMenu(*menu, entries);
  shownMenu_ = menu;
  menu->popup(globalPosition);
}

bool LibrarySidebar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_->viewport()) {
    switch (event->type()) {
      case QEvent::MouseMove:
      case QEvent::HoverMove: {
        QPoint position = event->type() == QEvent::MouseMove ? static_cast<QMouseEvent*>(event)->position().toPoint()
                                                             : static_cast<QHoverEvent*>(event)->position().toPoint();
        QModelIndex index = list_->indexAt(position);
        // Pointer moves within one row change nothing and are skipped. Empty space below the rows
        // gives an invalid index, and the button returns to the current row.
        if (index != hoveredRow_) {
          hoveredRow_ = index;
          placeActionsButton(index.isValid() ? index : list_->currentIndex());
        }
        break;
      }
      case QEvent::Leave:
      case QEvent::HoverLeave:
        // The button lies over the viewport, so moving onto it makes the viewport report a leave.
        // Without this test the button would jump away from the pointer.
        if (!rowActions_->underMouse()) {
          hoveredRow_ = QPersistentModelIndex();
          placeActionsButton(list_->currentIndex());
        }
        break;
      case QEvent::Resize:
        // A new width moves the trailing edge, and a new height changes which rows are in view.
        placeActionsButton(actionsRow_);
        placeEditors();
        break;
      default: break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace korvello
