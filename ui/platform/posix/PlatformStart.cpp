// The window system on Linux: X11 through Qt's xcb plugin wherever an X server is reachable (also
// XWayland beside a Wayland compositor), else Wayland; and a start-up that ends with one line and
// status 1 where none of them starts, instead of Qt's abort.
#include <QByteArray>
#include <QByteArrayList>
#include <QMessageLogContext>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "SeekwellConfig.h"
#include "ui/platform/Platform.h"

namespace {

// A message Qt gave while its window system started, kept until it is known whether start-up
// failed (then only the one line is printed) or not (then it goes where it would have gone).
struct HeldMessage {
  QtMsgType type;
  QByteArray category;
  QString text;
};

QtMessageHandler previousHandler = nullptr;
bool holding = false;
std::vector<HeldMessage>& Held() {
  static std::vector<HeldMessage> held;
  return held;
}

// A variable of the environment, or empty where it is unset or empty.
QByteArray Variable(const char* name) { return qgetenv(name); }

// The platform names that Qt was told to try: the user's, or the program's.
QByteArrayList Tried() {
  const QByteArray chosen = Variable("QT_QPA_PLATFORM");
  const QByteArray names = chosen.isEmpty() ? Platform::WindowSystems() : chosen;
  QByteArrayList tried;
  for (const QByteArray& name : names.split(';')) {
    const qsizetype arguments = name.indexOf(':');
    const QByteArray plugin = (arguments < 0 ? name : name.left(arguments)).trimmed();
    if (!plugin.isEmpty()) tried.append(plugin);
  }
  return tried;
}

bool HeldSays(const QString& text) {
  for (const HeldMessage& message : Held())
    if (message.text.contains(text, Qt::CaseInsensitive)) return true;
  return false;
}

// What went wrong with `plugin`, as far as Qt's messages tell.
QString Reason(const QByteArray& plugin) {
  const QString name = QString::fromLocal8Bit(plugin);
  if (HeldSays(QStringLiteral("Could not find the Qt platform plugin \"%1\"").arg(name)))
    return plugin.startsWith("wayland")
               ? QStringLiteral("Qt's wayland plugin is not installed (package qt6-wayland)")
               : QStringLiteral("Qt's %1 plugin is not installed").arg(name);
  if (plugin == "xcb") {
    const QByteArray display = Variable("DISPLAY");
    if (display.isEmpty()) return QStringLiteral("DISPLAY is not set");
    return QStringLiteral("no X server answers on DISPLAY %1").arg(QString::fromLocal8Bit(display));
  }
  if (plugin.startsWith("wayland")) {
    const QByteArray display = Variable("WAYLAND_DISPLAY");
    if (display.isEmpty()) return QStringLiteral("WAYLAND_DISPLAY is not set");
    return QStringLiteral("no Wayland compositor answers on WAYLAND_DISPLAY %1")
        .arg(QString::fromLocal8Bit(display));
  }
  return QStringLiteral("it did not start");
}

// The one line that replaces Qt's own report when no window system could be started.
QByteArray FailureLine() {
  const bool chosen = !Variable("QT_QPA_PLATFORM").isEmpty();
  QStringList parts;
  for (const QByteArray& plugin : Tried())
    parts.append(QStringLiteral("%1%2: %3")
                     .arg(chosen ? QStringLiteral("QT_QPA_PLATFORM=") : QString(),
                          QString::fromLocal8Bit(plugin), Reason(plugin)));
  const QString line =
      QStringLiteral(
          "%1: cannot open the window: no window system could be "
          "started (tried %2)\n")
          .arg(QString::fromUtf8(SeekwellConfig::ProgramName), parts.join(QStringLiteral("; ")));
  return line.toLocal8Bit();
}

void WhileStarting(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    // Qt aborts after this handler returns: it does not return.
    const QByteArray line = FailureLine();
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    std::fflush(stderr);
    std::_Exit(1);
  }
  Held().push_back({type, QByteArray(context.category), text});
}

}  // namespace

namespace Platform {

void PrepareProcess() {
  if (holding) return;
  Held().clear();
  holding = true;
  previousHandler = qInstallMessageHandler(WhileStarting);
}

void WindowSystemStarted() {
  if (!holding) return;
  holding = false;
  qInstallMessageHandler(previousHandler);
  previousHandler = nullptr;
  std::vector<HeldMessage> held;
  held.swap(Held());
  for (const HeldMessage& message : held) {
    const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
    qt_message_output(message.type, context, message.text);
  }
}

// An X server where DISPLAY names one, so that the desktop's own frame and the window manager's
// hints apply (XWayland beside a compositor too), with Wayland to fall back on; Wayland first
// where only WAYLAND_DISPLAY is set. Qt tries them in turn. A platform the user chose is left
// alone.
QByteArray WindowSystems() {
  if (!Variable("QT_QPA_PLATFORM").isEmpty()) return {};
  if (Variable("DISPLAY").isEmpty() && !Variable("WAYLAND_DISPLAY").isEmpty())
    return QByteArrayLiteral("wayland;xcb");
  return QByteArrayLiteral("xcb;wayland");
}

}  // namespace Platform
