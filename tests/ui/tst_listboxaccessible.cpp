// What assistive technology sees of the list control, in process: the list and its entries as
// accessible interfaces (role, names, states, children, the table view of them) and the events the
// list announces while a client is active, recorded by an update handler in place of the desktop's
// accessibility bus.
//
// Whether a client is active is the platform's to say (on Linux: a screen reader on the
// accessibility bus); the test says it through the platform's own switch, which only Qt's private
// API reaches, as Qt's own accessibility tests do.
#define QTEST_QPA_MOUSE_HANDLING
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <QAccessible>
#include <QTest>
#include <memory>

#include "tests/ui/ControlCharacterRows.h"
#include "tests/ui/ListBoxHost.h"
#include "ui/ListBoxAccessible.h"

namespace {

// One announced event, as far as the list's clients see it.
struct Announced {
  QAccessible::Event type;
  int child;          // the entry's row, -1 for the list (or another control) itself
  QString name;       // the name of what the event is about, when it still exists
  int firstRow = -1;  // model changes only
  int lastRow = -1;
  QAccessibleTableModelChangeEvent::ModelChangeType change = {};
};

QList<Announced> announced;

void Record(QAccessibleEvent* event) {
  Announced seen{event->type(), event->child(), {}};
  if (event->type() == QAccessible::TableModelChanged) {
    const auto* model = static_cast<QAccessibleTableModelChangeEvent*>(event);
    seen.change = model->modelChangeType();
    seen.firstRow = model->firstRow();
    seen.lastRow = model->lastRow();
  } else if (QAccessibleInterface* about = event->accessibleInterface()) {
    seen.name = about->text(QAccessible::Name);
  }
  announced.append(seen);
}

// Switches the platform's accessibility on or off, as a client's arrival or departure does.
bool SetClientActive(bool active) {
  QPlatformIntegration* integration = QGuiApplicationPrivate::platformIntegration();
  QPlatformAccessibility* platform = integration ? integration->accessibility() : nullptr;
  if (!platform) return false;
  platform->setActive(active);
  return QAccessible::isActive() == active;
}

// The events of `type` that name an entry, in order.
QList<Announced> Of(QAccessible::Event type) {
  QList<Announced> matching;
  for (const Announced& a : std::as_const(announced))
    if (a.type == type) matching.append(a);
  return matching;
}

// The rows of the entry events among `events`, for comparing in one go.
QList<int> Rows(const QList<Announced>& events) {
  QList<int> rows;
  for (const Announced& a : events) rows.append(a.child);
  return rows;
}

}  // namespace

class tst_ListBoxAccessible : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void listOfItsEntries();
  void nameHasNoControlCharacters_data();
  void nameHasNoControlCharacters();
  void entryStates_data();
  void entryStates();
  void entriesAsATable();
  void appendingKeepsEntriesAndClearingDropsThem();
  void keyboardAnnouncesFocusAndSelection();
  void takingTheFocusAnnouncesTheCurrentEntry();
  void selectingThroughTheTable();
  void whereEntriesLie();
  void nothingAnnouncedWithoutAClient();
  void interfacesGoWithTheList();

 private:
  QAccessibleInterface* List() const { return QAccessible::queryAccessibleInterface(host->list); }
  std::unique_ptr<ListBoxHost> host;
};

void tst_ListBoxAccessible::initTestCase() {
  // As the program's application object does at start.
  InstallListBoxAccessibility();
  QAccessible::installUpdateHandler(&Record);
  QVERIFY(SetClientActive(true));
}

void tst_ListBoxAccessible::init() {
  QVERIFY(SetClientActive(true));
  host = std::make_unique<ListBoxHost>();
  host->window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&host->window));
  announced.clear();
}

void tst_ListBoxAccessible::cleanup() { host.reset(); }

void tst_ListBoxAccessible::listOfItsEntries() {
  QAccessibleInterface* list = List();
  QVERIFY(list);
  QCOMPARE(list->role(), QAccessible::List);
  QVERIFY(list->state().focusable);
  QCOMPARE(list->childCount(), 0);

  host->Fill(3);
  QCOMPARE(list->childCount(), 3);
  for (int row = 0; row < 3; ++row) {
    QAccessibleInterface* entry = list->child(row);
    QVERIFY(entry);
    QVERIFY(entry->isValid());
    QCOMPARE(entry->role(), QAccessible::ListItem);
    QCOMPARE(entry->text(QAccessible::Name), ListBoxHost::Label(row));
    QCOMPARE(entry->text(QAccessible::Description), QString());
    QCOMPARE(entry->parent(), list);
    QCOMPARE(list->indexOfChild(entry), row);
    QCOMPARE(entry->childCount(), 0);
    QCOMPARE(list->child(row), entry);  // the same interface each time
  }
  QCOMPARE(list->child(3), nullptr);
  QCOMPARE(list->child(-1), nullptr);

  // A label set later is the entry's name from then on.
  host->list->Items().Item(1)->SetText(QStringLiteral("192.0.2.77 [Hadrel-Parlino 2.0]"));
  QCOMPARE(list->child(1)->text(QAccessible::Name),
           QStringLiteral("192.0.2.77 [Hadrel-Parlino 2.0]"));

  // In the window, the list comes after the control made before it.
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&host->window);
  QVERIFY(window);
  QCOMPARE(window->indexOfChild(list), 1);
  QCOMPARE(list->parent(), window);
}

void tst_ListBoxAccessible::nameHasNoControlCharacters_data() { controlrows::AddRows(); }

// A screen reader gets the label as the clipboard does: control characters replaced one for one,
// so a NUL no longer cuts the name short; in the name asked for and in the name an event carries.
void tst_ListBoxAccessible::nameHasNoControlCharacters() {
  QFETCH(QString, label);
  QFETCH(QString, plain);
  TListBox& view = *host->list;
  host->Fill(1);
  host->Add(label);
  QAccessibleInterface* entry = List()->child(1);
  QVERIFY(entry);
  QCOMPARE(entry->text(QAccessible::Name), plain);
  QCOMPARE(entry->text(QAccessible::Description), QString());
  QVERIFY(!entry->text(QAccessible::Name).contains(QChar(u'\0')));

  view.setFocus();
  QTRY_VERIFY(view.hasFocus());
  announced.clear();
  QTest::keyClick(&view, Qt::Key_End);
  QCOMPARE(Rows(Of(QAccessible::Focus)), QList<int>{1});
  QCOMPARE(Of(QAccessible::Focus).at(0).name, plain);
  QCOMPARE(Of(QAccessible::Selection).at(0).name, plain);
  // The list itself still holds the label as received.
  QCOMPARE(view.Items().Item(1)->Text(), label);
}

void tst_ListBoxAccessible::entryStates_data() {
  QTest::addColumn<bool>("listFocused");
  QTest::newRow("list without the keyboard focus") << false;
  QTest::newRow("list with the keyboard focus") << true;
}

void tst_ListBoxAccessible::entryStates() {
  QFETCH(bool, listFocused);
  TListBox& view = *host->list;
  host->Fill(3);
  view.selectionModel()->setCurrentIndex(view.Items().index(1),
                                         QItemSelectionModel::ClearAndSelect);
  if (listFocused) {
    view.setFocus();
    QTRY_VERIFY(view.hasFocus());
  }
  QAccessibleInterface* list = List();
  for (int row = 0; row < 3; ++row) {
    const QAccessible::State state = list->child(row)->state();
    QVERIFY2(state.selectable && state.focusable, qPrintable(QString::number(row)));
    QCOMPARE(bool(state.selected), row == 1);
    QCOMPARE(bool(state.focused), listFocused && row == 1);
    QVERIFY(!state.offscreen);
    QVERIFY(!state.invalid);
  }
  QCOMPARE(bool(list->state().focused), listFocused);
  QCOMPARE(list->focusChild(), listFocused ? list->child(1) : nullptr);
}

void tst_ListBoxAccessible::entriesAsATable() {
  TListBox& view = *host->list;
  host->Fill(4);
  QAccessibleInterface* list = List();
  QAccessibleTableInterface* table = list->tableInterface();
  QVERIFY(table);
  QCOMPARE(table->rowCount(), 4);
  QCOMPARE(table->columnCount(), 1);
  QCOMPARE(table->cellAt(2, 0), list->child(2));
  QCOMPARE(table->cellAt(2, 1), nullptr);
  QCOMPARE(table->selectedRowCount(), 0);
  QVERIFY(table->selectedCells().isEmpty());

  view.selectionModel()->setCurrentIndex(view.Items().index(3),
                                         QItemSelectionModel::ClearAndSelect);
  QCOMPARE(table->selectedRows(), QList<int>{3});
  QCOMPARE(table->selectedCellCount(), 1);
  QCOMPARE(table->selectedCells(), QList<QAccessibleInterface*>{list->child(3)});
  QVERIFY(table->isRowSelected(3));
  QVERIFY(!table->isRowSelected(2));

  QAccessibleTableCellInterface* cell = list->child(3)->tableCellInterface();
  QVERIFY(cell);
  QCOMPARE(cell->rowIndex(), 3);
  QCOMPARE(cell->columnIndex(), 0);
  QCOMPARE(cell->rowExtent(), 1);
  QCOMPARE(cell->columnExtent(), 1);
  QVERIFY(cell->isSelected());
  QVERIFY(!list->child(0)->tableCellInterface()->isSelected());
  QCOMPARE(cell->table(), list);
}

void tst_ListBoxAccessible::appendingKeepsEntriesAndClearingDropsThem() {
  TListBox& view = *host->list;
  host->Fill(2);
  QAccessibleInterface* list = List();
  const QAccessible::Id first = QAccessible::uniqueId(list->child(0));
  const QAccessible::Id second = QAccessible::uniqueId(list->child(1));

  announced.clear();
  host->Fill(3);
  QCOMPARE(list->childCount(), 5);
  // Appending announces the new rows (and the labels set on them, as changed data) and leaves
  // the entries made so far as they were.
  QList<int> inserted;
  for (const Announced& a : Of(QAccessible::TableModelChanged)) {
    QVERIFY(a.change == QAccessibleTableModelChangeEvent::RowsInserted ||
            a.change == QAccessibleTableModelChangeEvent::DataChanged);
    if (a.change == QAccessibleTableModelChangeEvent::RowsInserted) {
      QCOMPARE(a.lastRow, a.firstRow);
      inserted.append(a.firstRow);
    }
  }
  QCOMPARE(inserted, (QList<int>{2, 3, 4}));
  QCOMPARE(QAccessible::uniqueId(list->child(0)), first);
  QCOMPARE(QAccessible::uniqueId(list->child(1)), second);
  QCOMPARE(list->child(4)->text(QAccessible::Name), ListBoxHost::Label(4));

  // Clearing destroys every entry's interface; new entries get new ones.
  announced.clear();
  view.Items().Clear();
  QCOMPARE(Of(QAccessible::TableModelChanged).size(), 1);
  QCOMPARE(Of(QAccessible::TableModelChanged).at(0).change,
           QAccessibleTableModelChangeEvent::ModelReset);
  QCOMPARE(list->childCount(), 0);
  QCOMPARE(QAccessible::accessibleInterface(first), nullptr);
  QCOMPARE(QAccessible::accessibleInterface(second), nullptr);
  host->Add(QStringLiteral("192.0.2.50 [Hadrel-Parlino]"));
  QCOMPARE(list->childCount(), 1);
  QVERIFY(QAccessible::uniqueId(list->child(0)) != first);
  QCOMPARE(list->child(0)->text(QAccessible::Name), QStringLiteral("192.0.2.50 [Hadrel-Parlino]"));
}

void tst_ListBoxAccessible::keyboardAnnouncesFocusAndSelection() {
  TListBox& view = *host->list;
  host->Fill(3);
  view.setFocus();
  QTRY_VERIFY(view.hasFocus());
  // Taking the focus without a current entry: only the list itself is focused.
  QCOMPARE(Rows(Of(QAccessible::Focus)), QList<int>{-1});

  announced.clear();
  QTest::keyClick(&view, Qt::Key_Down);
  QCOMPARE(Rows(Of(QAccessible::Focus)), QList<int>{0});
  QCOMPARE(Of(QAccessible::Focus).at(0).name, ListBoxHost::Label(0));
  QCOMPARE(Rows(Of(QAccessible::Selection)), QList<int>{0});
  QVERIFY(Of(QAccessible::SelectionRemove).isEmpty());
  QAccessibleInterface* list = List();
  QVERIFY(list->child(0)->state().selected);
  QVERIFY(list->child(0)->state().focused);

  announced.clear();
  QTest::keyClick(&view, Qt::Key_Down);
  QCOMPARE(Rows(Of(QAccessible::Focus)), QList<int>{1});
  QCOMPARE(Rows(Of(QAccessible::SelectionRemove)), QList<int>{0});
  QCOMPARE(Rows(Of(QAccessible::Selection)), QList<int>{1});
  QCOMPARE(Of(QAccessible::Selection).at(0).name, ListBoxHost::Label(1));
  QVERIFY(!list->child(0)->state().selected);
  QVERIFY(!list->child(0)->state().focused);
  QVERIFY(list->child(1)->state().selected);
  QVERIFY(list->child(1)->state().focused);

  // The mouse selects too, and the entry it selects is announced the same way.
  announced.clear();
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, host->OnEntry(2));
  QCOMPARE(Rows(Of(QAccessible::Focus)), QList<int>{2});
  QCOMPARE(Rows(Of(QAccessible::SelectionRemove)), QList<int>{1});
  QCOMPARE(Rows(Of(QAccessible::Selection)), QList<int>{2});
}

void tst_ListBoxAccessible::takingTheFocusAnnouncesTheCurrentEntry() {
  TListBox& view = *host->list;
  host->Fill(3);
  view.setFocus();
  QTRY_VERIFY(view.hasFocus());
  QTest::keyClick(&view, Qt::Key_End);
  host->below->setFocus();
  QTRY_VERIFY(host->below->hasFocus());
  QAccessibleInterface* list = List();
  QVERIFY(list->child(2)->state().selected);
  QVERIFY(!list->child(2)->state().focused);

  // Back in the list: the list itself, then its current entry.
  announced.clear();
  view.setFocus();
  QTRY_COMPARE(Rows(Of(QAccessible::Focus)), (QList<int>{-1, 2}));
  QCOMPARE(Of(QAccessible::Focus).at(1).name, ListBoxHost::Label(2));
  QVERIFY(list->child(2)->state().focused);
}

void tst_ListBoxAccessible::selectingThroughTheTable() {
  TListBox& view = *host->list;
  host->Fill(30);
  QList<TListBoxItem*> clicks;
  view.OnItemClick = [&](TListBox*, TListBoxItem* item) { clicks.append(item); };
  QAccessibleTableInterface* table = List()->tableInterface();

  QVERIFY(table->selectRow(25));
  QCOMPARE(view.currentIndex().row(), 25);
  QCOMPARE(table->selectedRows(), QList<int>{25});
  QCOMPARE(Rows(Of(QAccessible::Selection)), QList<int>{25});
  // The entry is scrolled into view, as the keyboard would, and nothing is opened.
  QVERIFY(!List()->child(25)->state().offscreen);
  QVERIFY(clicks.isEmpty());

  QVERIFY(!table->selectRow(30));
  QVERIFY(!table->selectColumn(0));
  QVERIFY(!table->unselectRow(25));
  QCOMPARE(table->selectedRows(), QList<int>{25});
}

void tst_ListBoxAccessible::whereEntriesLie() {
  TListBox& view = *host->list;
  host->Fill(30);
  QCoreApplication::processEvents();
  QAccessibleInterface* list = List();
  const QRect second = list->child(1)->rect();
  QCOMPARE(second, QRect(view.viewport()->mapToGlobal(QPoint(0, view.RowHeight())),
                         QSize(view.viewport()->width(), view.RowHeight())));
  QCOMPARE(list->childAt(second.center().x(), second.center().y()), list->child(1));
  QVERIFY(!list->child(10)->state().offscreen);
  QVERIFY(list->child(12)->state().offscreen);

  // Scrolled to the end: the first entries are out of view, the last ones in it.
  view.scrollTo(view.Items().index(29));
  QVERIFY(list->child(0)->state().offscreen);
  QVERIFY(!list->child(29)->state().offscreen);
  const QRect last = list->child(29)->rect();
  QCOMPARE(list->childAt(last.center().x(), last.center().y()), list->child(29));
  // The frame is not an entry.
  const QPoint frame = view.mapToGlobal(QPoint(0, 0));
  QCOMPARE(list->childAt(frame.x(), frame.y()), nullptr);
}

// Without an active client the list announces nothing: entries keep arriving at full speed.
void tst_ListBoxAccessible::nothingAnnouncedWithoutAClient() {
  TListBox& view = *host->list;
  QVERIFY(SetClientActive(false));
  host->Fill(20);
  view.setFocus();
  QTRY_VERIFY(view.hasFocus());
  QTest::keyClick(&view, Qt::Key_Down);
  QTest::keyClick(&view, Qt::Key_Down);
  view.Items().Clear();
  QCoreApplication::processEvents();
  for (const Announced& a : std::as_const(announced))
    QVERIFY2(
        a.type != QAccessible::TableModelChanged && a.child == -1,
        qPrintable(QStringLiteral("event 0x%1 for row %2").arg(int(a.type), 0, 16).arg(a.child)));
}

// Entry interfaces that a client was given go when the list goes; asking the list's interface
// afterwards finds nothing.
void tst_ListBoxAccessible::interfacesGoWithTheList() {
  host->Fill(3);
  QAccessibleInterface* list = List();
  const QAccessible::Id listId = QAccessible::uniqueId(list);
  const QAccessible::Id entry = QAccessible::uniqueId(list->child(2));
  delete host->list;
  QCOMPARE(QAccessible::accessibleInterface(listId), nullptr);
  QCOMPARE(QAccessible::accessibleInterface(entry), nullptr);
}

QTEST_MAIN(tst_ListBoxAccessible)
#include "tst_listboxaccessible.moc"
