#include "ui/ListBoxAccessible.h"

#include <QItemSelectionModel>
#include <QWindow>
#include <algorithm>
#include <utility>

#include "ui/ListBox.h"
#include "ui/PlainText.h"

namespace {

QAccessibleInterface* ListBoxFactory(const QString& className, QObject* object) {
  // Asked once per class of the object's hierarchy, most derived first: a class derived from
  // TListBox gets here as "TListBox" too.
  if (className != QLatin1String(TListBox::staticMetaObject.className())) return nullptr;
  auto* list = qobject_cast<TListBox*>(object);
  return list ? new TListBoxAccessible(list) : nullptr;
}

}  // namespace

void InstallListBoxAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(&ListBoxFactory);
    return true;
  }();
  Q_UNUSED(installed);
}

// ---------------------------------------------------------------- TListBoxAccessible

TListBoxAccessible::TListBoxAccessible(TListBox* list)
    : QAccessibleWidget(list, QAccessible::List) {}

TListBoxAccessible::~TListBoxAccessible() { DropEntries(); }

TListBox* TListBoxAccessible::List() const { return static_cast<TListBox*>(widget()); }

void* TListBoxAccessible::interface_cast(QAccessible::InterfaceType type) {
  if (type == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
  return QAccessibleWidget::interface_cast(type);
}

int TListBoxAccessible::childCount() const { return isValid() ? List()->Count() : 0; }

QAccessibleInterface* TListBoxAccessible::child(int index) const {
  if (index < 0 || index >= childCount()) return nullptr;
  if (const auto kept = entries_.constFind(index); kept != entries_.cend())
    return QAccessible::accessibleInterface(*kept);
  auto* entry = new TListBoxItemAccessible(List(), index);
  entries_.insert(index, QAccessible::registerAccessibleInterface(entry));
  return entry;
}

int TListBoxAccessible::indexOfChild(const QAccessibleInterface* child) const {
  const auto* entry = dynamic_cast<const TListBoxItemAccessible*>(child);
  if (!entry || !isValid() || entry->List() != List() || !entry->isValid()) return -1;
  return entry->Row();
}

QAccessibleInterface* TListBoxAccessible::childAt(int x, int y) const {
  if (!isValid()) return nullptr;
  const TListBox* list = List();
  const QModelIndex index = list->indexAt(list->viewport()->mapFromGlobal(QPoint(x, y)));
  return index.isValid() ? child(index.row()) : nullptr;
}

QAccessibleInterface* TListBoxAccessible::focusChild() const {
  if (!isValid() || !List()->hasFocus()) return nullptr;
  const QModelIndex current = List()->currentIndex();
  return current.isValid() ? child(current.row()) : nullptr;
}

QAccessibleInterface* TListBoxAccessible::cellAt(int row, int column) const {
  return column == 0 ? child(row) : nullptr;
}

QList<QAccessibleInterface*> TListBoxAccessible::selectedCells() const {
  QList<QAccessibleInterface*> cells;
  for (const int row : selectedRows()) cells.append(child(row));
  return cells;
}

int TListBoxAccessible::selectedRowCount() const { return int(selectedRows().size()); }

QList<int> TListBoxAccessible::selectedRows() const {
  QList<int> rows;
  if (!isValid()) return rows;
  for (const QModelIndex& index : List()->selectionModel()->selectedRows())
    rows.append(index.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

bool TListBoxAccessible::isRowSelected(int row) const {
  if (!isValid()) return false;
  const TListBox* list = List();
  return list->selectionModel()->isSelected(list->Items().index(row));
}

bool TListBoxAccessible::selectRow(int row) {
  if (row < 0 || row >= childCount()) return false;
  TListBox* list = List();
  list->selectionModel()->setCurrentIndex(list->Items().index(row),
                                          QItemSelectionModel::ClearAndSelect);
  return true;
}

void TListBoxAccessible::modelChange(QAccessibleTableModelChangeEvent* event) {
  // Appending leaves every kept entry at its row, and so does a change of data (names and states
  // are read when asked for); anything else may move or remove rows.
  switch (event->modelChangeType()) {
    case QAccessibleTableModelChangeEvent::DataChanged: return;
    case QAccessibleTableModelChangeEvent::RowsInserted:
      if (isValid() && event->lastRow() == List()->Count() - 1) return;
      break;
    default: break;
  }
  DropEntries();
}

void TListBoxAccessible::DropEntries() {
  const QHash<int, QAccessible::Id> entries = std::exchange(entries_, {});
  for (const QAccessible::Id id : entries) QAccessible::deleteAccessibleInterface(id);
}

// ---------------------------------------------------------------- TListBoxItemAccessible

bool TListBoxItemAccessible::isValid() const { return list_ && row_ >= 0 && row_ < list_->Count(); }

QWindow* TListBoxItemAccessible::window() const {
  return list_ ? list_->window()->windowHandle() : nullptr;
}

QAccessibleInterface* TListBoxItemAccessible::parent() const {
  return list_ ? QAccessible::queryAccessibleInterface(list_.data()) : nullptr;
}

QString TListBoxItemAccessible::text(QAccessible::Text type) const {
  if (type != QAccessible::Name || !isValid()) return QString();
  // Read by other programs: the label as the clipboard takes it.
  return PlainText(list_->Items().Item(row_)->Text());
}

QRect TListBoxItemAccessible::rect() const {
  if (!isValid()) return QRect();
  const QRect inView = list_->visualRect(list_->Items().index(row_));
  return QRect(list_->viewport()->mapToGlobal(inView.topLeft()), inView.size());
}

QAccessible::State TListBoxItemAccessible::state() const {
  QAccessible::State state;
  if (!isValid()) {
    state.invalid = true;
    return state;
  }
  const QModelIndex index = list_->Items().index(row_);
  state.selectable = true;
  state.focusable = true;
  state.selected = list_->selectionModel()->isSelected(index);
  state.focused = list_->hasFocus() && list_->currentIndex() == index;
  state.disabled = !list_->isEnabled();
  // Scrolled out of the list's content area, or the list itself not on screen.
  state.offscreen =
      !list_->isVisible() || !list_->viewport()->rect().intersects(list_->visualRect(index));
  return state;
}

void* TListBoxItemAccessible::interface_cast(QAccessible::InterfaceType type) {
  if (type == QAccessible::TableCellInterface)
    return static_cast<QAccessibleTableCellInterface*>(this);
  return nullptr;
}

bool TListBoxItemAccessible::isSelected() const { return isValid() && state().selected; }
