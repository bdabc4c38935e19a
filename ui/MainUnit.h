// The program's one window: the search button, the device list and the exit button.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "discovery/UdpServer.h"
#include "ui/Controls.h"
#include "ui/DeviceList.h"
#include "ui/Lang.h"
#include "ui/ListBox.h"
#include "ui/looks/LookBook.h"

class THadrelPandeckSeekwell : public QWidget {
  Q_OBJECT

 public:
  // Makes the components in this order: Button1, Button2, ListBox1, Lang1, StyleBook1 and the
  // endpoint zintarSearcher, inactive; then runs Lang1's loaded step, then FormCreate. If any of it
  // fails, the components made so far are destroyed again and the failure passes on.
  explicit THadrelPandeckSeekwell(TPostedCallService& calls, QWidget* parent = nullptr);
  // Destroys the controls and components in the reverse of their creation order, each field
  // becoming none as its component goes, and the endpoint last.
  ~THadrelPandeckSeekwell() override;

  // The components; each control and Lang1 carry their field's name as their object name.
  std::unique_ptr<TIdUDPServer> zintarSearcher;
  TButton* Button1 = nullptr;
  TButton* Button2 = nullptr;
  TLang* Lang1 = nullptr;
  TListBox* ListBox1 = nullptr;
  const TStyleBook* StyleBook1 = nullptr;  // the looks of the controls; not owned

  // Handlers.
  void zintarSearcherUDPRead(TIdUDPListenerThread& AThread, const TIdBytes& AData,
                             TIdSocketHandle& ABinding);
  void zintarSearcherUDPException(TIdUDPListenerThread& AThread, TIdSocketHandle& ABinding,
                                  const std::u16string& AMessage,
                                  const std::string& AExceptionClass);
  void Button1Click(QObject* Sender);
  void Button2Click(QObject* Sender);
  void FormCreate(QObject* Sender);
  void ListBox1MouseMove(QObject* Sender, TShiftState Shift, float X, float Y);
  void ListBox1MouseLeave(QObject* Sender);
  void ListBox1ItemClick(TListBox* Sender, TListBoxItem* Item);
  void FormClose(QObject* Sender, TCloseAction& Action);

  // Activates the endpoint and broadcasts both probes; a bind failure ends it quietly.
  void Searchzintars();
  // Sets both button captions for a language code.
  void SetLang(QString lang);

  // The highlighted entry, for inspection.
  TListBoxItem* Hover() const noexcept { return hover; }

 protected:
  // Gives the platform its say once the window is shown (on X11: lets the desktop's close request
  // through where the window manager reads the window's flags).
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void MakeComponents(TPostedCallService& calls);
  void ApplyLooks();
  void DestroyComponents() noexcept;

  TListBoxItem* hover = nullptr;  // the entry in the highlighted look, not owned
};

// The main window while it exists.
extern THadrelPandeckSeekwell* HadrelPandeckSeekwell;
