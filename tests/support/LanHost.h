// Programs run in one host of the private LAN that tools/lan/with-lan built for a test: the LAN's
// tool (SKW_LAN_TOOL) runs them inside that host's network namespace (lan exec, on the LAN
// SKW_LAN).
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// A program and its arguments, as QProcess::start takes them.
struct LanHostCommand {
  QString program;
  QStringList arguments;
};

// The command that runs `program` with `arguments` in the LAN's host `host` ("host", "dev1"...).
inline LanHostCommand InLanHost(const QString& host, const QString& program,
                                const QStringList& arguments) {
  return {qEnvironmentVariable("SKW_LAN_TOOL"),
          QStringList{QStringLiteral("exec"), qEnvironmentVariable("SKW_LAN"), host, program} +
              arguments};
}
