// The modal message boxes of the error display, behind one seam (TDialogService).
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QObject;
class QWidget;

// A message box that is up, as a shown-hook sees it: read from the box itself (on Windows from the
// system's dialog window), not from what was asked of it.
class TShownBox {
 public:
  virtual ~TShownBox() = default;

  virtual QString Title() const = 0;
  virtual QString Text() const = 0;
  // Whether it shows the error icon.
  virtual bool ErrorIcon() const = 0;
  // The captions of its buttons, in order.
  virtual QStringList Buttons() const = 0;
  // The window that owns it, or none.
  virtual QWidget* Owner() const = 0;
  // An object that exists while the box is up and goes with it (to parent timers to).
  virtual QObject& Life() = 0;
  // Answers the box with OK, as a click on its button would.
  virtual void Confirm() = 0;
};

// Every box of the error display. On Linux a box is a real modal QMessageBox; on Windows it is the
// system's message box (MessageBoxIndirectW, MessageBoxW). Either way its own event loop runs, and
// posted calls with it.
class TDialogService {
 public:
  // Called with the box once the box is up, inside its event loop; tests install one to read the
  // box and answer it. The program itself installs none: its boxes wait for the user.
  using ShownHook = std::function<void(TShownBox& box)>;

  // Installs the hook (or removes it, given an empty function) for the boxes shown from now on.
  static void SetShownHook(ShownHook hook);

  // A modal box with the error icon, `title`, `text` shown as plain text and one OK button,
  // owned by `owner` (none: modal for the whole application). Returns once it is answered.
  static void ShowError(QWidget* owner, const QString& title, const QString& text);
  // The same box with no owner, modal for the whole program, for a failure that ended start-up.
  static void ShowApplicationError(const QString& title, const QString& text);
};
