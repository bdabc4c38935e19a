// Small pieces of the main window: the button and the close action.
#pragma once

#include <QPushButton>
#include <functional>

// What closing a window does after its close handler: caNone keeps it open; anything else closes
// it, and closing the main window ends the application.
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

// A push button that clicks on Enter, Return or Space without modifier keys while it has the focus,
// and runs OnClick once Qt has finished handling the event that clicked it, so that a failure
// raised by OnClick leaves the button's event() (and reaches the application's error display)
// rather than passing through Qt's signal delivery.
class TButton : public QPushButton {
  Q_OBJECT

 public:
  explicit TButton(QWidget* owner);

  std::function<void(QObject* Sender)> OnClick;

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Clicked();

  int handling_ = 0;      // depth of event() calls in progress
  bool clickPending_ = false;
};
