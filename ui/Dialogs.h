// The modal message boxes of the error display, behind one seam.
//
// Every box goes through TDialogService::ShowError. It is a real modal QMessageBox: its own event
// loop runs, and posted calls with it. A shown-hook, when installed, is called with the box once
// the box is up, inside that loop; tests install one to read the box and answer it.
//
// Unattended runs: when the environment variable SEEKWELL_ANSWER_MESSAGE_BOXES is set (not empty)
// and no hook is installed, each box, once shown, is written to standard error as one line
//   seekwell-message-box {"title":...,"text":...,"icon":"error"}
// (JSON, so carriage returns and line feeds of the text survive) and answered with OK. This lets a
// test run the real program and check its start-up failure without anyone at the screen.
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

  // Unattended runs: the variable that asks for them, and how each line on standard error begins.
  static constexpr char UnattendedVariable[] = "SEEKWELL_ANSWER_MESSAGE_BOXES";
  static constexpr char UnattendedPrefix[] = "seekwell-message-box ";
};
