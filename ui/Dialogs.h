// The modal message boxes of the error display, behind one seam.
//
// Every box goes through TDialogService::ShowError. It is a real modal QMessageBox: its own event
// loop runs, and posted calls with it. A shown-hook, when installed, is called with the box once
// the box is up, inside that loop; tests install one to read the box and answer it. The program
// itself installs none: its boxes wait for the user.
#pragma once

#include <QString>
#include <functional>

class QMessageBox;
class QWidget;

class TDialogService {
 public:
  using ShownHook = std::function<void(QMessageBox& box)>;

  // Installs the hook (or removes it, given an empty function) for the boxes shown from now on.
  static void SetShownHook(ShownHook hook);

  // A modal box with the error icon, `title`, `text` shown as plain text and one OK button,
  // owned by `owner` (none: modal for the whole application). Returns once it is answered.
  static void ShowError(QWidget* owner, const QString& title, const QString& text);
};
