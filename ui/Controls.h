// Small pieces of the main window: the button and the close action.
#pragma once

#include <QPushButton>
#include <functional>

// What closing a window does after its close handler: caNone keeps it open; anything else closes
// it, and closing the main window ends the application.
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

// A push button that clicks on Enter, Return or Space without modifier keys while it has the focus.
// A click runs OnClick through RunHandler (RunHandler.h).
class TButton : public QPushButton {
  Q_OBJECT

 public:
  explicit TButton(QWidget* owner);

  std::function<void(QObject* Sender)> OnClick;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};
