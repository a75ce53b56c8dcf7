/*
 * Answers Qt's accessibility queries about the sidebar's list with a header interface and row
 * interfaces that are made on demand and kept. A factory registered with Qt builds the list
 * interface. That object looks rows up through the list's shown-row numbering, where shown row 0
 * is child 1 because the header takes child 0. Qt's registry owns the header and row interfaces,
 * and the list interface keeps their ids so that it can delete them. Rows hold persistent model
 * indexes, so they follow their row as others come and go, and are dropped once that index or its
 * model no longer matches.
 */
#include "ui/library_sidebar_accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>
#include <QPointer>

#include <utility>
#include <vector>

#include "ui/library_sidebar.h"

namespace korvello {

namespace {

// A widget whose window has no native handle yet gives null, as a null widget does.
QWindow* windowOf(const QWidget* widget) {
  const QWidget* top = widget ? widget->window() : nullptr;
  return top ? top->windowHandle() : nullptr;
}

// The hidden column header: the list's first child, as the list's own
// events count it.
class SidebarHeaderAccessible final : public QAccessibleInterface {
public:
  explicit SidebarHeaderAccessible(LibrarySidebarListView* list) : list_(list) {}

  // The guarded pointer becomes null when the list is destroyed, so an interface that outlives the
  // list reports itself invalid instead of reading freed memory.
  bool isValid() const override { return list_ != nullptr; }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return windowOf(list_); }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(list_.data()); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text kind) const override {
    // The header has a name and no other text. The name is the model's horizontal header data for
    // column 0, so it follows the model even though the header is not shown.
    if (kind != QAccessible::Name || !list_ || !list_->model()) return {};
    return list_->model()->headerData(0, Qt::Horizontal).toString();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    // A hidden header has no place on screen, so it gets an empty rectangle, matching the
    // invisible and offscreen flags that state() sets from the same test.
    if (!list_ || list_->header()->isHidden()) return {};
    QHeaderView* header = list_->header();
    return {header->mapToGlobal(QPoint(header->sectionViewportPosition(0), 0)),
            QSize(header->sectionSize(0), header->height())};
  }
  QAccessible::Role role() const override { return QAccessible::ColumnHeader; }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!list_) {
      s.invalid = true;
      return s;
    }
    s.invisible = s.offscreen = list_->header()->isHidden();
    return s;
  }

private:
  QPointer<LibrarySidebarListView> list_;
};

// One row of the list, for as long as the row stays.
class SidebarRowAccessible final : public QAccessibleInterface,
                                   public QAccessibleTableCellInterface,
                                   public QAccessibleActionInterface {
public:
  SidebarRowAccessible(LibrarySidebarListView* list, const QModelIndex& index) : list_(list), index_(index) {}

  const QPersistentModelIndex& index() const { return index_; }

  // The model comparison matters after the list is given another model: the old index can still be
  // valid in its old model, yet it no longer names a row of this list.
  bool isValid() const override { return list_ && index_.isValid() && index_.model() == list_->model(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return windowOf(list_); }
  // Asks Qt for the list's registered interface instead of keeping a pointer to it, so the row
  // holds nothing that could dangle.
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(list_.data()); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }

  QString text(QAccessible::Text kind) const override {
    if (!isValid()) return {};
    switch (kind) {
      case QAccessible::Name: {
        QString name = index_.data(Qt::AccessibleTextRole).toString();
        // The model's accessible text wins, and the display text stands in when that is empty, so
        // a row is not left nameless just because the model gives no special wording.
        return name.isEmpty() ? index_.data(Qt::DisplayRole).toString() : name;
      }
      case QAccessible::Description: return index_.data(Qt::AccessibleDescriptionRole).toString();
      default: return {};
    }
  }
  void setText(QAccessible::Text, const QString&) override {}

  QRect rect() const override {
    if (!isValid()) return {};
    // visualRect works in viewport coordinates and is null for a row that is not laid out, such as
    // one inside a closed folder. Mapping a null rectangle would invent a position, so it is
    // returned as empty.
    const QRect row = list_->visualRect(index_);
    return row.isNull() ? QRect() : QRect(list_->viewport()->mapToGlobal(row.topLeft()), row.size());
  }
  QAccessible::Role role() const override { return QAccessible::TreeItem; }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!isValid()) {
      s.invalid = true;
      return s;
    }
    const QRect shown(list_->viewport()->mapToGlobal(QPoint(0, 0)), list_->viewport()->size());
    // A row scrolled out of the viewport, or with the empty rectangle that rect() gives when it is
    // not laid out, intersects nothing and counts as offscreen. Both rectangles are in global
    // coordinates, so they can be compared.
    s.invisible = s.offscreen = !list_->isVisible() || !shown.intersects(rect());
    const QItemSelectionModel* selection = list_->selectionModel();
    s.selected = selection && selection->isSelected(index_);
    s.focused = selection && selection->currentIndex() == index_;
    // One model flag decides both properties, and doAction tests the same flag, so a row that is
    // not announced as selectable also refuses the toggle.
    if (index_.flags() & Qt::ItemIsSelectable) s.selectable = s.focusable = true;
    s.expandable = list_->model()->hasChildren(index_);
    s.expanded = s.expandable && list_->isExpanded(index_);
    return s;
  }
  // The object inherits from several interfaces, so each request needs its own static_cast.
  // Returning plain this through void* would hand out the wrong base address.
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TableCellInterface) return static_cast<QAccessibleTableCellInterface*>(this);
    if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
  }

  bool isSelected() const override {
    return isValid() && list_->selectionModel() && list_->selectionModel()->isSelected(index_);
  }
  QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
  QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
  int columnIndex() const override { return isValid() ? 0 : -1; }
  int rowIndex() const override { return isValid() ? list_->shownRowOf(index_) : -1; }
  int columnExtent() const override { return 1; }
  int rowExtent() const override { return 1; }
  QAccessibleInterface* table() const override { return parent(); }

  // Toggle selects the row, as a click on it does (the list always keeps
  // the row it shows selected).
  QStringList actionNames() const override { return {toggleAction()}; }
  void doAction(const QString& name) override {
    // An unknown action name, a row that has gone and an unselectable row are ignored without a
    // report, since the call has no result.
    if (name != toggleAction() || !isValid() || !(index_.flags() & Qt::ItemIsSelectable)) return;
    // Moves the current index and replaces the selection in one call, so the focused and selected
    // states end up on the same row.
    list_->selectionModel()->setCurrentIndex(index_, QItemSelectionModel::ClearAndSelect);
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
  QPointer<LibrarySidebarListView> list_;
  QPersistentModelIndex index_;
};

// Extends Qt's widget interface with the table interface. Row numbers in the table calls start at
// 0, while child numbers start at 1 for the same rows.
class SidebarListAccessible final : public QAccessibleWidget, public QAccessibleTableInterface {
public:
  explicit SidebarListAccessible(LibrarySidebarListView* list) : QAccessibleWidget(list, QAccessible::Tree) {}

  ~SidebarListAccessible() override {
    // The header and rows are separate registry entries that do not go with this object by
    // themselves. Without these calls they would stay registered after the list's interface had
    // ended.
    if (header_) QAccessible::deleteAccessibleInterface(header_);
    for (const auto& [row, id] : rows_) QAccessible::deleteAccessibleInterface(id);
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  // The header first, then the rows as shown.
  int childCount() const override { return list() && list()->model() ? list()->shownRowCount() + 1 : 0; }
  QAccessibleInterface* child(int index) const override {
    if (!list() || !list()->model() || index < 0) return nullptr;
    if (index == 0) return header();
    // Child 1 is shown row 0. An index past the last row is expected to yield an invalid model
    // index from shownRow, which rowInterface turns into null.
    return rowInterface(list()->shownRow(index - 1));
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (!child || !list()) return -1;
    if (header_ && QAccessible::uniqueId(const_cast<QAccessibleInterface*>(child)) == header_) return 0;
    // Looks among the interfaces already handed out and makes none. A row whose model index has
    // gone, or which is no longer shown, gives -1; shown row 3 gives 4.
    for (const auto& [row, id] : rows_) {
      if (QAccessible::accessibleInterface(id) != child) continue;
      const int shown = row->isValid() ? list()->shownRowOf(row->index()) : -1;
      return shown < 0 ? -1 : shown + 1;
    }
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    if (!list()) return nullptr;
    const QPoint inside = list()->viewport()->mapFromGlobal(QPoint(x, y));
    // A point outside the viewport, or on empty space below the rows, finds nothing.
    return list()->viewport()->rect().contains(inside) ? rowInterface(list()->indexAt(inside)) : nullptr;
  }

  QAccessibleInterface* caption() const override { return nullptr; }
  QAccessibleInterface* summary() const override { return nullptr; }
  QAccessibleInterface* cellAt(int row, int column) const override {
    return column == 0 && row >= 0 && list() ? rowInterface(list()->shownRow(row)) : nullptr;
  }
  int selectedCellCount() const override { return static_cast<int>(selectedCells().size()); }
  QList<QAccessibleInterface*> selectedCells() const override {
    QList<QAccessibleInterface*> cells;
    for (const QModelIndex& index : selectedIndexes()) {
      if (QAccessibleInterface* cell = rowInterface(index)) cells.append(cell);
    }
    return cells;
  }
  QString columnDescription(int) const override { return {}; }
  QString rowDescription(int) const override { return {}; }
  int selectedColumnCount() const override { return 0; }
  int selectedRowCount() const override { return static_cast<int>(selectedRows().size()); }
  int columnCount() const override { return 1; }
  int rowCount() const override { return list() && list()->model() ? list()->shownRowCount() : 0; }
  QList<int> selectedColumns() const override { return {}; }
  QList<int> selectedRows() const override {
    QList<int> rows;
    for (const QModelIndex& index : selectedIndexes()) {
      // A selected row inside a closed folder has no shown number, so it is left out here,
      // although selectedCells can still return its interface.
      if (int shown = list()->shownRowOf(index); shown >= 0) rows.append(shown);
    }
    return rows;
  }
  bool isColumnSelected(int) const override { return false; }
  bool isRowSelected(int row) const override {
    const QModelIndex index = list() ? list()->shownRow(row) : QModelIndex();
    return index.isValid() && list()->selectionModel()->isSelected(index);
  }
  bool selectRow(int row) override {
    const QModelIndex index = list() ? list()->shownRow(row) : QModelIndex();
    if (!index.isValid() || !(index.flags() & Qt::ItemIsSelectable)) return false;
    // Selects exactly as the row's own toggle action does, replacing the earlier selection.
    list()->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    return true;
  }
  bool selectColumn(int) override { return false; }
  bool unselectRow(int) override { return false; }
  bool unselectColumn(int) override { return false; }

  // Every change of the rows reaches here as it happens: the interfaces of
  // rows that went end with them.
  void modelChange(QAccessibleTableModelChangeEvent*) override { forgetGoneRows(); }

private:
  // The cast holds because the constructor takes this list type alone. The result is null once the
  // widget has gone, which is why callers test it first.
  LibrarySidebarListView* list() const { return static_cast<LibrarySidebarListView*>(widget()); }

  QModelIndexList selectedIndexes() const {
    return list() && list()->selectionModel() ? list()->selectionModel()->selectedIndexes() : QModelIndexList{};
  }

  // Made on first request and then found by id. Zero means not made yet, since Qt's ids for
  // registered interfaces are not zero.
  QAccessibleInterface* header() const {
    if (!header_) {
      auto* made = new SidebarHeaderAccessible(list());
      header_ = QAccessible::registerAccessibleInterface(made);
    }
    return QAccessible::accessibleInterface(header_);
  }

  QAccessibleInterface* rowInterface(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != list()->model()) return nullptr;
    // Ends stale rows before the search, so the entries compared below are valid ones of the
    // current model.
    forgetGoneRows();
    // Rows are identified by column 0, so an index from another column of the same row finds the
    // same interface instead of making a second one.
    const QModelIndex row = index.sibling(index.row(), 0);
    for (const auto& [known, id] : rows_) {
      if (known->index() == row) return known;
    }
    auto* made = new SidebarRowAccessible(list(), row);
    // Registration hands the object to Qt, so the vector's pointer is good just until its id is
    // deleted. The two are kept together so that both go at once.
    rows_.emplace_back(made, QAccessible::registerAccessibleInterface(made));
    return made;
  }

  void forgetGoneRows() const {
    // The predicate deletes as well as decides. That works because erase_if applies it once to
    // each element, so an id is deleted a single time, and the erased pair is not read again.
    std::erase_if(rows_, [](const std::pair<SidebarRowAccessible*, QAccessible::Id>& known) {
      if (known.first->isValid()) return false;
      QAccessible::deleteAccessibleInterface(known.second);
      return true;
    });
  }

  mutable QAccessible::Id header_ = 0;
  // Owned by Qt's registry, which deletes each with its id.
  mutable std::vector<std::pair<SidebarRowAccessible*, QAccessible::Id>> rows_;
};

QAccessibleInterface* sidebarListInterface(const QString& className, QObject* object) {
  // Qt offers an object's class names from its own class up through its bases. This answers at the
  // QTreeView step, and the dynamic_cast leaves other tree views to Qt's own interface.
  if (className != QLatin1String("QTreeView")) return nullptr;
  auto* list = dynamic_cast<LibrarySidebarListView*>(object);
  return list ? new SidebarListAccessible(list) : nullptr;
}

}  // namespace

void installSidebarListAccessibility() {
  // A function-local static is initialised once, so later calls pass by without registering the
  // factory a second time.
  static const bool installed = [] {
    QAccessible::installFactory(sidebarListInterface);
    return true;
  }();
  (void)installed;
}

}  // namespace korvello
