#include "ui/MainUnit.h"

#include <QCloseEvent>
#include <QVBoxLayout>
#include <array>

#include "SeekwellConfig.h"
#include "discovery/DiscoverySearch.h"
#include "discovery/EntryLabel.h"
#include "ui/Application.h"
#include "ui/Misc.h"
#include "ui/layout/WindowLayout.h"
#include "ui/looks/BookStyle.h"
#include "ui/looks/EntryLook.h"
#include "ui/looks/LookClock.h"
#include "ui/looks/ProgramIcon.h"
#include "ui/platform/Platform.h"

THadrelPandeckSeekwell* HadrelPandeckSeekwell = nullptr;

namespace {

struct Captions {
  const char16_t* lang;
  const char16_t* search;
  const char16_t* exit;
};

// Compared in this order, exactly; every other code gets the English pair.
constexpr std::array<Captions, 11> CaptionTable = {{
    {u"nl", u"Zoeken . . .", u"Annuleren"},
    {u"de", u"Suche . . .", u"Beenden"},
    {u"fr", u"Chercher . . .", u"Annuler"},
    {u"it", u"Cerca . . .", u"Fine"},
    {u"es", u"Búsqueda . . .", u"Finalizar"},
    {u"ru", u"Поиск . . .", u"Выход"},
    {u"pl", u"Szukaj . . .", u"Zakończ"},
    {u"sv", u"Sök . . .", u"Avsluta"},
    {u"no", u"Søk . . .", u"Avslutt"},
    {u"fi", u"Hakee . . .", u"Lopeta"},
    {u"zh", u"查找中 . . .", u"结束"},
}};
constexpr Captions EnglishCaptions = {u"en", u"Search . . .", u"Exit"};

void ApplyButtonSettings(TButton& button, const char* name, const char16_t* text) {
  button.setObjectName(QString::fromLatin1(name));
  button.setProperty(LookProperties::StyleLookup,
                     QString::fromUtf16(WindowLayout::ButtonStyleLookup));
  button.setFixedHeight(WindowLayout::ButtonHeight);
  button.setFont(WindowLayout::ButtonFont(button.font()));
  button.setText(QString::fromUtf16(text));
}

}  // namespace

THadrelPandeckSeekwell::THadrelPandeckSeekwell(TPostedCallService& calls, QWidget* parent)
    : QWidget(parent, Platform::MainWindowFlags()) {
  setObjectName(QStringLiteral("HadrelPandeckSeekwell"));
  setWindowTitle(QString::fromUtf8(SeekwellConfig::WindowTitle));
  setFixedSize(WindowLayout::ClientWidth, WindowLayout::ClientHeight);
  try {
    MakeComponents(calls);
    Platform::DecorateMainWindow(*this);
    Lang1->Loaded();
    FormCreate(this);
  } catch (...) {
    DestroyComponents();
    throw;
  }
}

THadrelPandeckSeekwell::~THadrelPandeckSeekwell() { DestroyComponents(); }

void THadrelPandeckSeekwell::MakeComponents(TPostedCallService& calls) {
  Button1 = new TButton(this);
  ApplyButtonSettings(*Button1, "Button1", EnglishCaptions.search);
  Button1->OnClick = [this](QObject* Sender) { Button1Click(Sender); };

  Button2 = new TButton(this);
  ApplyButtonSettings(*Button2, "Button2", EnglishCaptions.exit);
  Button2->OnClick = [this](QObject* Sender) { Button2Click(Sender); };

  ListBox1 = new TListBox(this);
  ListBox1->setObjectName(QStringLiteral("ListBox1"));
  ListBox1->setProperty(LookProperties::StyleLookup,
                        QString::fromUtf16(WindowLayout::ListBoxStyleLookup));
  ListBox1->setProperty(LookProperties::DisableFocusEffect, true);
  ListBox1->setProperty(LookProperties::DefaultItemStyle, QString());
  ListBox1->OnMouseMove = [this](QObject* Sender, TShiftState Shift, float X, float Y) {
    ListBox1MouseMove(Sender, Shift, X, Y);
  };
  ListBox1->OnMouseLeave = [this](QObject* Sender) { ListBox1MouseLeave(Sender); };
  ListBox1->OnItemClick = [this](TListBox* Sender, TListBoxItem* Item) {
    ListBox1ItemClick(Sender, Item);
  };

  Lang1 = new TLang(this);
  Lang1->setObjectName(QStringLiteral("Lang1"));

  StyleBook1 = &StandardStyleBook();

  zintarSearcher = std::make_unique<TIdUDPServer>(calls);
  SetUpForDiscovery(*zintarSearcher);
  zintarSearcher->OnUDPRead = [this](TIdUDPListenerThread& AThread, const TIdBytes& AData,
                                     TIdSocketHandle& ABinding) {
    zintarSearcherUDPRead(AThread, AData, ABinding);
  };
  zintarSearcher->OnUDPException = [this](TIdUDPListenerThread& AThread, TIdSocketHandle& ABinding,
                                          const std::u16string& AMessage,
                                          const std::string& AExceptionClass) {
    zintarSearcherUDPException(AThread, ABinding, AMessage, AExceptionClass);
  };

  // Button1 along the top edge, Button2 along the bottom edge, the list in between.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(Button1);
  layout->addWidget(ListBox1, 1);
  layout->addWidget(Button2);

  setTabOrder(Button1, Button2);
  setTabOrder(Button2, ListBox1);
  // No control has the focus when the window opens: the window keeps it itself until Tab or a
  // click moves it to a control.
  setFocusPolicy(Qt::ClickFocus);
  setFocus(Qt::OtherFocusReason);

  ApplyLooks();
}

void THadrelPandeckSeekwell::ApplyLooks() {
  setWindowIcon(ProgramIcon());
  ApplyStyleBook(this, *StyleBook1);
  ListBox1->setItemDelegate(new TEntryDelegate(ListBox1, DefaultLookClock(), *StyleBook1,
                                               u"TskwListBoxItem", u"TListBoxItem"));
}

void THadrelPandeckSeekwell::DestroyComponents() noexcept {
  hover = nullptr;
  StyleBook1 = nullptr;
  delete std::exchange(Lang1, nullptr);
  delete std::exchange(ListBox1, nullptr);
  delete std::exchange(Button2, nullptr);
  delete std::exchange(Button1, nullptr);
  // Stops the listeners, running the calls they posted meanwhile: those find no list.
  zintarSearcher.reset();
}

void THadrelPandeckSeekwell::FormCreate(QObject*) {
  hover = nullptr;
  SetLang(Lang1->Lang);
  Searchzintars();
}

void THadrelPandeckSeekwell::FormClose(QObject*, TCloseAction&) {}

void THadrelPandeckSeekwell::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Platform::MainWindowShown(*this);
}

void THadrelPandeckSeekwell::closeEvent(QCloseEvent* event) {
  TCloseAction action = TCloseAction::caHide;
  RunHandler([&] { FormClose(this, action); });
  if (action == TCloseAction::caNone) {
    event->ignore();
    return;
  }
  event->accept();
  TApplication* application = TApplication::Instance();
  if (application && application->MainForm() == this) application->Terminate();
}

void THadrelPandeckSeekwell::Button1Click(QObject*) {
  ListBox1->Items().Clear();
  hover = nullptr;
  Searchzintars();
}

void THadrelPandeckSeekwell::Button2Click(QObject*) { close(); }

void THadrelPandeckSeekwell::Searchzintars() { ::Searchzintars(*zintarSearcher); }

void THadrelPandeckSeekwell::SetLang(QString lang) {
  const Captions* captions = &EnglishCaptions;
  for (const Captions& row : CaptionTable) {
    if (lang == QStringView(row.lang)) {
      captions = &row;
      break;
    }
  }
  Button1->setText(QString::fromUtf16(captions->search));
  Button2->setText(QString::fromUtf16(captions->exit));
}

void THadrelPandeckSeekwell::zintarSearcherUDPRead(TIdUDPListenerThread&, const TIdBytes& AData,
                                                   TIdSocketHandle& ABinding) {
  const std::optional<DiscoveryReply> reply = ParseDiscoveryReply(AData, ABinding.PeerIP);
  if (!reply) return;
  // The window is being destroyed and the list is gone: nothing is added.
  if (!ListBox1) return;
  // Text and Tag are given before the entry joins the list, so that the list announces a whole
  // entry once instead of an empty one and then its change.
  auto item = std::make_unique<TskwListBoxItem>();
  item->SetText(QString::fromStdU16String(EntryLabel(*reply)));
  item->Tag = int(reply->productLine);
  ListBox1->Items().Add(std::move(item));
}

void THadrelPandeckSeekwell::zintarSearcherUDPException(TIdUDPListenerThread&, TIdSocketHandle&,
                                                        const std::u16string&, const std::string&) {
}

void THadrelPandeckSeekwell::ListBox1MouseMove(QObject*, TShiftState, float X, float Y) {
  TListBoxItem* entry = ListBox1->ItemByPoint(X, Y);
  if (entry == hover) return;
  if (hover) {
    hover->SetFontColor(TAlphaColors::Black);
    hover->SetFontStyle({});
  }
  if (entry) {
    entry->BeginUpdate();
    entry->SetFontColor(TAlphaColors::Darkblue);
    entry->SetFontStyle(TFontStyle::Underline);
    entry->SetStyledSettings(entry->StyledSettings() &
                             ~TStyledSettings(TStyledSetting::FontColor | TStyledSetting::Style));
    entry->EndUpdate();
    entry->Repaint();
  }
  hover = entry;
}

void THadrelPandeckSeekwell::ListBox1MouseLeave(QObject*) {
  if (hover) {
    hover->SetFontColor(TAlphaColors::Black);
    hover->SetFontStyle({});
  }
  hover = nullptr;
}

void THadrelPandeckSeekwell::ListBox1ItemClick(TListBox*, TListBoxItem* Item) {
  TMisc::Open(DeviceUrl(Item->Text()));
}
