// What assistive technology (a screen reader, through the desktop's accessibility bus) sees of a
// TListBox: a list whose children are its entries, one list item per entry, named with the entry's
// label, selectable and focusable, and selected and focused as the list shows them.
#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

#include "ui/ListBox.h"

// Makes every TListBox, whichever the application, answer with TListBoxAccessible: Qt gives item
// views an accessible interface only for its own views. The application object calls it at start.
// Idempotent.
void InstallListBoxAccessibility();

// A TListBox. It also answers as a table of one column (QAccessibleTableInterface) and each entry
// as its cell: clients read and move the selection through it, and on AT-SPI it makes the list
// manage its descendants, so that clients ask for the entries instead of caching them all (a list
// may hold 100 000). The list itself announces the changes of its rows (QAbstractItemView), of the
// focused entry and of the selection (TListBox) only while an accessibility client is active
// (QAccessible::isActive), so without one nothing is spent at all.
class TListBoxAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
 public:
  explicit TListBoxAccessible(TListBox* list);
  ~TListBoxAccessible() override;

  void* interface_cast(QAccessible::InterfaceType type) override;

  // The entries, in list order; nothing else (the scroll bar is not a child).
  int childCount() const override;
  QAccessibleInterface* child(int index) const override;
  int indexOfChild(const QAccessibleInterface* child) const override;
  QAccessibleInterface* childAt(int x, int y) const override;
  // The current entry while the list has the keyboard focus.
  QAccessibleInterface* focusChild() const override;

  // QAccessibleTableInterface: one column, one row per entry.
  QAccessibleInterface* caption() const override { return nullptr; }
  QAccessibleInterface* summary() const override { return nullptr; }
  QAccessibleInterface* cellAt(int row, int column) const override;
  int selectedCellCount() const override { return selectedRowCount(); }
  QList<QAccessibleInterface*> selectedCells() const override;
  QString columnDescription(int) const override { return QString(); }
  QString rowDescription(int) const override { return QString(); }
  int selectedColumnCount() const override { return 0; }
  int selectedRowCount() const override;
  int columnCount() const override { return 1; }
  int rowCount() const override { return childCount(); }
  QList<int> selectedColumns() const override { return {}; }
  QList<int> selectedRows() const override;
  bool isColumnSelected(int) const override { return false; }
  bool isRowSelected(int row) const override;
  // Selects the entry and makes it current, as moving the selection with the keyboard does.
  bool selectRow(int row) override;
  bool selectColumn(int) override { return false; }
  // The list has no empty selection once an entry is selected: only selecting another entry
  // deselects one, so neither of these changes anything.
  bool unselectRow(int) override { return false; }
  bool unselectColumn(int) override { return false; }
  // Appending entries or changing their data keeps the entry interfaces made so far; any other
  // change of the rows drops them.
  void modelChange(QAccessibleTableModelChangeEvent* event) override;

 private:
  TListBox* List() const;
  void DropEntries();

  // The entry interfaces made so far, by row. An entry's interface is made when a client first
  // asks for it, so appending an entry makes none and touches none (entries are only ever appended
  // at the end or all cleared).
  mutable QHash<int, QAccessible::Id> entries_;
};

// One entry of a TListBox, by its row.
class TListBoxItemAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
 public:
  TListBoxItemAccessible(TListBox* list, int row) : list_(list), row_(row) {}

  TListBox* List() const { return list_; }
  int Row() const { return row_; }

  // While the list exists and has an entry at the row.
  bool isValid() const override;
  QObject* object() const override { return nullptr; }
  QWindow* window() const override;
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override;
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  // The name is the entry's label as PlainText (PlainText.h) gives it, control characters
  // replaced; there is no other text (no description).
  QString text(QAccessible::Text type) const override;
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override;
  QAccessible::Role role() const override { return QAccessible::ListItem; }
  QAccessible::State state() const override;
  void* interface_cast(QAccessible::InterfaceType type) override;

  // QAccessibleTableCellInterface
  bool isSelected() const override;
  QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
  QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
  int columnIndex() const override { return 0; }
  int rowIndex() const override { return row_; }
  int columnExtent() const override { return 1; }
  int rowExtent() const override { return 1; }
  QAccessibleInterface* table() const override { return parent(); }

 private:
  QPointer<TListBox> list_;
  int row_;
};
