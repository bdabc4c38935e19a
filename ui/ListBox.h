// The list control of the main window: entries of one line each, uniform height, single selection.
// TListBoxItems is the model and owns the entries (TListBoxItem); TListBox is the view.
#pragma once

#include <QAbstractItemView>
#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QPointer>
#include <QRgb>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "ui/looks/TextSettings.h"

namespace TAlphaColors {
inline constexpr QRgb Black = 0xFF000000;
inline constexpr QRgb Darkblue = 0xFF00008B;
}  // namespace TAlphaColors

class TListBox;
class TListBoxItems;

// Keys and mouse buttons held during a pointer event.
struct TShiftState {
  Qt::KeyboardModifiers keys;
  Qt::MouseButtons buttons;
};

// One entry of a list.
class TListBoxItem {
 public:
  // The entry's own text settings; black and no font style when created.
  struct TTextSettings {
    QRgb FontColor = DefaultEntryFontColor;
    struct TFont {
      TFontStyles Style;
    } Font;
  };

  TListBoxItem();
  virtual ~TListBoxItem();
  TListBoxItem(const TListBoxItem&) = delete;
  TListBoxItem& operator=(const TListBoxItem&) = delete;

  const QString& Text() const noexcept { return text_; }
  void SetText(const QString& text);

  int Tag = 0;

  // Setting a value equal to the current one changes nothing. A real change is announced (and the
  // settings composed anew) at once, or at the outermost EndUpdate when made between BeginUpdate
  // and EndUpdate.
  const TTextSettings& TextSettings() const noexcept { return textSettings_; }
  void SetFontColor(QRgb color);
  void SetFontStyle(TFontStyles style);
  // All groups when created.
  TStyledSettings StyledSettings() const noexcept { return styledSettings_; }
  void SetStyledSettings(TStyledSettings settings);
  void BeginUpdate() noexcept;
  void EndUpdate();

  // Redraws the entry.
  void Repaint();

  // The entry's position in its list, -1 while it is in none.
  int Index() const noexcept { return index_; }

 private:
  friend class TListBoxItems;

  void Changed();
  void Announce(const QList<int>& roles);

  TListBoxItems* owner_ = nullptr;
  int index_ = -1;
  QString text_;
  TTextSettings textSettings_;
  TStyledSettings styledSettings_ = AllStyledSettings;
  int updating_ = 0;
  bool changedWhileUpdating_ = false;
};

// The entries of a list, in order; the list's model. Besides Qt::DisplayRole (the text) it gives
// each entry's own text settings (colour, font style) and its StyledSettings, the groups that come
// from the list-item style instead, in the roles of EntryRoles (TextSettings.h), and announces
// every change of them with dataChanged for those roles: the item delegate then composes the
// entry's text settings anew and shows their colour until the entry look's selection animation
// sets another (whichever came last).
class TListBoxItems : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit TListBoxItems(QObject* owner = nullptr);
  ~TListBoxItems() override;

  int Count() const noexcept { return int(items_.size()); }
  TListBoxItem* Item(int index) const noexcept;

  // Appends `item` after the last entry and takes it over.
  template <class TItem>
  TItem& Add(std::unique_ptr<TItem> item) {
    TItem& added = *item;
    Append(std::move(item));
    return added;
  }
  void Append(std::unique_ptr<TListBoxItem> item);

  // Destroys every entry at once.
  void Clear();

  QModelIndex IndexOf(const TListBoxItem& item) const;

  // The roles in which an entry's own text settings are given.
  static const QList<int>& TextSettingsRoles();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  friend class TListBoxItem;

  std::vector<std::unique_ptr<TListBoxItem>> items_;
};

// The list view. Entries lie from the top of the content area, one below the other, RowHeight()
// high and as wide as the content area; the content area is the list less its one-unit frame
// and less a vertical scroll bar while one is shown. An entry is drawn by the view's item delegate
// (the window installs the entry look's TEntryDelegate), and painting touches the rows in view
// only.
//
// Appending an entry costs the same at the 100 000th entry as at the first: every row's place is
// computed from its index and nothing is laid out per entry. An entry appended below the view
// changes only the scroll bar's range, which a deferred layout brings up to date: while entries
// keep coming at most once a frame (FrameIntervalMs, LookClock.h), and at once before anything
// could scroll with the older range.
//
// Only the left button selects (without scrolling); the keyboard moves the selection, and the first
// key that moves it in a list without a current entry selects the first entry. Ctrl+C (the
// platform's copy keys) puts the current entry's label on the clipboard as PlainText (PlainText.h)
// gives it: what the list draws is the label as it stands.
//
// Assistive technology sees the list as a list of its entries through TListBoxAccessible
// (ListBoxAccessible.h), whose factory the application installs at start. While a client is
// active the list announces to it the current entry as focused whenever it changes and whenever
// the list takes the keyboard focus with one, and every entry that is selected or deselected.
class TListBox : public QAbstractItemView {
  Q_OBJECT

 public:
  explicit TListBox(QWidget* owner);
  ~TListBox() override;

  TListBoxItems& Items() const noexcept { return *items_; }
  int Count() const noexcept { return items_->Count(); }

  // How high every entry is: the height that the item delegate's sizeHint gives for an entry
  // (TEntryDelegate: its entry look's), asked again only when the list gets another delegate.
  // Until it is given one, the list draws its entries the toolkit's way at the height of the
  // list-item look (LookBook.h).
  int RowHeight() const;

  // The first entry in view whose rectangle contains the point, edges included (so a point on the
  // line between two entries gives the upper one), or none.
  TListBoxItem* ItemByPoint(qreal X, qreal Y) const;
  // An entry's rectangle and the content area, in the list's coordinates, as currently scrolled.
  QRectF ItemRect(int index) const;
  QRectF ContentRect() const;

  // The events' handlers run through RunHandler (RunHandler.h); positions are in the list's own
  // coordinates.
  // Every pointer movement over the list, its frame and its scroll bar (mouse tracking is on), and
  // while a mouse button pressed on the list is held, wherever the pointer is.
  std::function<void(QObject* Sender, TShiftState Shift, float X, float Y)> OnMouseMove;
  // The pointer leaves the list.
  std::function<void(QObject* Sender)> OnMouseLeave;
  // A mouse button (left, right or middle) is pressed over an entry and released over the same
  // entry inside the list (an entry partly scrolled out of view reaches beyond it); the keyboard
  // never clicks. A double click is two clicks.
  std::function<void(TListBox* Sender, TListBoxItem* Item)> OnItemClick;

  QRect visualRect(const QModelIndex& index) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  QModelIndex indexAt(const QPoint& point) const override;
  void reset() override;

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  int horizontalOffset() const override;
  int verticalOffset() const override;
  bool isIndexHidden(const QModelIndex& index) const override;
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
  QRegion visualRegionForSelection(const QItemSelection& selection) const override;
  void updateGeometries() override;
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  // Whether a point in the list's coordinates lies on one of the list's own pixels.
  bool Contains(QPointF at) const;
  QPointF ListPoint(const QMouseEvent& event) const;
  TListBoxItem** PressedSlot(Qt::MouseButton button);
  void Press(QMouseEvent& event);
  void Move(QMouseEvent& event);
  int RowsInView() const;
  void FlushGeometry();
  void AnnounceFocusedEntry();

  TListBoxItems* items_;
  TListBoxItem* pressed_[3] = {};  // entry under each of left, right, middle at its press
  // Entries were appended below the view since updateGeometries last ran: a deferred layout is
  // pending, which geometryTimer_ runs.
  bool geometryPending_ = false;
  QTimer geometryTimer_;
  QElapsedTimer lastTimedFlush_;  // when geometryTimer_ last ran the deferred layout
  // RowHeight() as asked of rowHeightFrom_; asked again when itemDelegate() is another.
  mutable QPointer<QAbstractItemDelegate> rowHeightFrom_;
  mutable int rowHeight_ = 0;
};
