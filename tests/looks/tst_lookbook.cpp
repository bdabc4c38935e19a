// Which style entry a control draws: names without regard to case, class-derived names, the parent
// class's name as the fallback, and the list's default item style.
#include "ui/looks/BookStyle.h"
#include "ui/looks/LookBook.h"

#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

// A list class of the program's own, as the window may derive one.
class TskwListBox : public QListView {
  Q_OBJECT
 public:
  using QListView::QListView;
};

class tst_LookBook : public QObject {
  Q_OBJECT
 private slots:
  void resolve_data();
  void resolve();
  void styleNameForClass_data();
  void styleNameForClass();
  void standardBookHoldsTheWindowsEntries_data();
  void standardBookHoldsTheWindowsEntries();
  void classNamesOfToolkitControls_data();
  void classNamesOfToolkitControls();
  void controlsFindTheirEntries_data();
  void controlsFindTheirEntries();
};

void tst_LookBook::resolve_data() {
  // clang-format off
  QTest::addColumn<QString>("lookup");
  QTest::addColumn<QString>("className");
  QTest::addColumn<QString>("parentClassName");
  QTest::addColumn<QString>("defaultItemStyle");
  QTest::addColumn<QString>("expected");  // empty: no entry of the book

  QTest::newRow("buttons draw the entry they ask for")
      << "Button1Style1" << "TButton" << "TCustomButton" << "" << "Button1Style1";
  QTest::newRow("the asked-for name matches without regard to case")
      << "BUTTON1style1" << "TButton" << "TCustomButton" << "" << "Button1Style1";
  QTest::newRow("the asked-for name wins over the class's")
      << "Button1Style1" << "TListBox" << "TCustomListBox" << "" << "Button1Style1";
  QTest::newRow("ListBox1Style1 is missing, so TListBox gives listboxstyle")
      << "ListBox1Style1" << "TListBox" << "TCustomListBox" << "" << "listboxstyle";
  QTest::newRow("a leading TCustom is dropped before style is added")
      << "" << "TCustomListBox" << "" << "" << "listboxstyle";
  QTest::newRow("the entry class finds none, its parent TListBoxItem gives listboxitemstyle")
      << "" << "TskwListBoxItem" << "TListBoxItem" << "" << "listboxitemstyle";
  QTest::newRow("the list's default item style takes the class name's place")
      << "" << "TListBoxItem" << "TTextControl" << "backgroundstyle" << "backgroundstyle";
  QTest::newRow("a default item style that is missing does not bring the class name back")
      << "" << "TListBoxItem" << "TTextControl" << "nosuchstyle" << "";
  QTest::newRow("only one parent class is consulted")
      << "" << "TskwListBoxItemEx" << "TskwListBoxItem" << "" << "";
  QTest::newRow("a name found nowhere leaves the control without an entry")
      << "Edit1Style1" << "TEdit" << "TCustomEdit" << "" << "";
  QTest::newRow("an empty lookup asks for nothing")
      << "" << "TButton" << "TCustomButton" << "" << "";
  // clang-format on
}

void tst_LookBook::resolve() {
  QFETCH(QString, lookup);
  QFETCH(QString, className);
  QFETCH(QString, parentClassName);
  QFETCH(QString, defaultItemStyle);
  QFETCH(QString, expected);
  const std::optional<QString> found =
      StandardStyleBook().Resolve(lookup, className, parentClassName, defaultItemStyle);
  QCOMPARE(found.value_or(QString()), expected);
}

void tst_LookBook::styleNameForClass_data() {
  // clang-format off
  QTest::addColumn<QString>("className");
  QTest::addColumn<QString>("expected");
  QTest::newRow("T is dropped") << "TListBox" << "ListBoxstyle";
  QTest::newRow("TCustom is dropped") << "TCustomListBox" << "ListBoxstyle";
  QTest::newRow("only the leading T goes") << "TskwListBoxItem" << "skwListBoxItemstyle";
  QTest::newRow("a name without T keeps its first letter") << "Panel" << "Panelstyle";
  QTest::newRow("no class, no name") << "" << "";
  // clang-format on
}

void tst_LookBook::styleNameForClass() {
  QFETCH(QString, className);
  QFETCH(QString, expected);
  QCOMPARE(StyleNameForClass(className), expected);
}

void tst_LookBook::standardBookHoldsTheWindowsEntries_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("kind");  // index of the look in TStyleEntry
  QTest::newRow("buttons") << "Button1Style1" << 0;
  QTest::newRow("the list") << "listboxstyle" << 1;
  QTest::newRow("scroll bars") << "scrollbarstyle" << 2;
  QTest::newRow("entries") << "listboxitemstyle" << 3;
  QTest::newRow("the window") << "backgroundstyle" << 4;
}

void tst_LookBook::standardBookHoldsTheWindowsEntries() {
  QFETCH(QString, name);
  QFETCH(int, kind);
  const TStyleEntry* entry = StandardStyleBook().Find(name.toUpper());
  QVERIFY(entry);
  QCOMPARE(int(entry->index()), kind);
  QCOMPARE(StandardStyleBook().StoredName(name.toUpper()), name);
}

void tst_LookBook::classNamesOfToolkitControls_data() {
  QTest::addColumn<QString>("control");
  QTest::addColumn<QStringList>("expected");
  QTest::newRow("a push button is a TButton")
      << "QPushButton" << QStringList{"TButton", "TCustomButton"};
  QTest::newRow("a list view is a TListBox")
      << "QListView" << QStringList{"TListBox", "TCustomListBox"};
  QTest::newRow("the program's own list class comes first")
      << "TskwListBox" << QStringList{"TskwListBox", "TListBox", "TCustomListBox"};
  QTest::newRow("a scroll bar is a TScrollBar") << "QScrollBar" << QStringList{"TScrollBar"};
}

void tst_LookBook::classNamesOfToolkitControls() {
  QFETCH(QString, control);
  QFETCH(QStringList, expected);
  const QMetaObject* meta = control == "QPushButton"   ? &QPushButton::staticMetaObject
                            : control == "QListView"   ? &QListView::staticMetaObject
                            : control == "TskwListBox" ? &TskwListBox::staticMetaObject
                                                       : &QScrollBar::staticMetaObject;
  QCOMPARE(StyleClassNames(meta), expected);
}

void tst_LookBook::controlsFindTheirEntries_data() {
  // clang-format off
  QTest::addColumn<QString>("control");
  QTest::addColumn<QString>("lookup");
  QTest::addColumn<QString>("expected");
  QTest::newRow("a button asking for Button1Style1") << "button" << "Button1Style1" << "Button1Style1";
  QTest::newRow("a button asking for nothing keeps the toolkit's look") << "button" << "" << "";
  QTest::newRow("the list asking for ListBox1Style1") << "list" << "ListBox1Style1" << "listboxstyle";
  QTest::newRow("the program's list class falls back on TListBox") << "own list" << "" << "listboxstyle";
  QTest::newRow("a scroll bar") << "scroll bar" << "" << "scrollbarstyle";
  QTest::newRow("the window asks for backgroundstyle") << "window" << "" << "backgroundstyle";
  // clang-format on
}

void tst_LookBook::controlsFindTheirEntries() {
  QFETCH(QString, control);
  QFETCH(QString, lookup);
  QFETCH(QString, expected);
  QWidget window;
  QWidget* widget = control == "button"       ? static_cast<QWidget*>(new QPushButton(&window))
                    : control == "list"       ? new QListView(&window)
                    : control == "own list"   ? new TskwListBox(&window)
                    : control == "scroll bar" ? new QScrollBar(&window)
                                              : &window;
  if (!lookup.isEmpty()) widget->setProperty(LookProperties::StyleLookup, lookup);
  QCOMPARE(ResolveControlEntry(StandardStyleBook(), widget).value_or(QString()), expected);
}

QTEST_MAIN(tst_LookBook)
#include "tst_lookbook.moc"
