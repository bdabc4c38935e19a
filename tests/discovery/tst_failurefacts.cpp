// What a caught failure says about itself, as the listener's error event and the program's error
// display both read it, and the UTF-8 conversions its messages go through.
#include <QtTest>

#include <cerrno>
#include <exception>
#include <stdexcept>

#include "discovery/FailureInspection.h"
#include "discovery/IdExceptions.h"
#include "discovery/SocketErrors.h"
#include "discovery/TextConversion.h"
#include "discovery/platform/SocketSystem.h"

// Raises one failure of each kind, holds it as an exception_ptr and compares what InspectFailure
// reports with the row's expectations. The rows carry only an int naming the failure; Caught
// raises it when the row runs. Other tests tie each socket condition to its system number and
// message, and check the UTF-8 conversions against Qt's in both directions and on malformed input.
// The declaration here lets a Condition travel in a test table column; it has to stand at global
// scope, ahead of that use.
Q_DECLARE_METATYPE(SocketSystem::Condition)

namespace {

// Unscoped, so that the values convert to the int that Caught takes. Value has no case of its own
// there and is served by the default.
enum Thrown { NoFailure, EndpointKind, DerivedEndpointKind, Standard, StandardUtf8, Nested, Value };

// Being noreturn, it lets the Nested case in Caught stand without a break: control cannot run on
// into the default.
[[noreturn]] void ThrowNested() {
  try {
    throw std::runtime_error("inner");
  } catch (...) {
    // Must be called inside the handler, since it attaches the exception being handled at that
    // moment. What it throws is a library type derived from both EIdException and
    // std::nested_exception.
    std::throw_with_nested(EIdException(u"outer"));
  }
}

std::exception_ptr Caught(int thrown) {
  try {
    switch (thrown) {
      // Returns a null pointer, the input that stands for no failure at all.
      case NoFailure: return nullptr;
      case EndpointKind:
        throw EIdSocketError(SocketSystem::ErrorNumber(SocketSystem::Condition::NoBufferSpace));
      case DerivedEndpointKind: throw EIdCouldNotBindSocket(CouldNotBindSocketMessage);
      case Standard: throw std::runtime_error("disk on fire");
      case StandardUtf8: throw std::runtime_error("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x8c");
      case Nested: ThrowNested();
      default: throw 7;
    }
  } catch (...) {
    // The pointer keeps the exception alive after this handler ends, so it can be inspected later.
    return std::current_exception();
  }
}

}  // namespace

class tst_FailureFacts : public QObject {
  Q_OBJECT

 private slots:
  void inspect_data();
  void inspect();
  void socketErrorMessages_data();
  void socketErrorMessages();
  void utf8_data();
  void utf8();
  void malformedUtf8();
};

void tst_FailureFacts::inspect_data() {
  QTest::addColumn<int>("thrown");
  QTest::addColumn<QByteArray>("kind");
  QTest::addColumn<QString>("message");
  QTest::addColumn<bool>("hasAddress");
  QTest::addColumn<QString>("innerMessage");  // empty: wraps nothing
  // The expected text is built from the condition because the number in it differs between
  // systems.
  QTest::newRow("endpoint kind: its class name, its message and where it was raised")
      << int(EndpointKind) << QByteArray("EIdSocketError")
      << QString::fromStdU16String(
             SocketErrorMessage(SocketSystem::ErrorNumber(SocketSystem::Condition::NoBufferSpace)))
      << true << QString();
  QTest::newRow("derived endpoint kind: the most derived name")
      << int(DerivedEndpointKind) << QByteArray("EIdCouldNotBindSocket")
      << QString::fromStdU16String(CouldNotBindSocketMessage) << true << QString();
  QTest::newRow("standard exception: the demangled type and what(), no address")
      << int(Standard) << QByteArray("std::runtime_error") << QStringLiteral("disk on fire")
      << false << QString();
  QTest::newRow("standard exception: what() read as UTF-8")
      << int(StandardUtf8) << QByteArray("std::runtime_error")
      << QStringLiteral("caf\u00e9 \u20ac \U0001F50C") << false << QString();
  // The kind must be EIdException although the thrown object's own type is the library's wrapper
  // around it.
  QTest::newRow("nested: the outer failure, wrapping the inner one")
      << int(Nested) << QByteArray("EIdException") << QStringLiteral("outer") << true
      << QStringLiteral("inner");
  QTest::newRow("a value of no exception class: the root kind's name, no message")
      << int(Value) << QByteArray("Exception") << QString() << false << QString();
  QTest::newRow("no failure: nothing")
      << int(NoFailure) << QByteArray() << QString() << false << QString();
}

void tst_FailureFacts::inspect() {
  QFETCH(int, thrown);
  QFETCH(QByteArray, kind);
  QFETCH(QString, message);
  QFETCH(bool, hasAddress);
  QFETCH(QString, innerMessage);

  const TFailureLink link = InspectFailure(Caught(thrown));
  QCOMPARE(QByteArray::fromStdString(link.kind), kind);
  QCOMPARE(QString::fromStdU16String(link.message), message);
  // Only the presence of an address is checked, as its value depends on the build and on where the
  // program is loaded.
  QCOMPARE(link.address != 0, hasAddress);
  QCOMPARE(bool(link.inner), !innerMessage.isEmpty());
  // InspectFailure describes one link at a time; passing the inner pointer back to it reads the
  // next one.
  if (link.inner)
    QCOMPARE(QString::fromStdU16String(InspectFailure(link.inner).message), innerMessage);
}

void tst_FailureFacts::utf8_data() {
  QTest::addColumn<QString>("text");
  QTest::newRow("ASCII") << QStringLiteral("Socket Error # 101\r\nNetwork is unreachable.");
  QTest::newRow("two-byte sequences") << QStringLiteral("Zugriff verweigert: \u00e4\u00f6\u00fc");
  QTest::newRow("three-byte sequences") << QStringLiteral("\u67e5\u627e\u4e2d \u20ac");
  // In UTF-16 this character is the pair D83D DD0C. The two units must be joined into one code
  // point before encoding, giving four bytes, not three for each half.
  QTest::newRow("four-byte sequences from surrogate pairs") << QStringLiteral("\U0001F50C x");
  QTest::newRow("empty") << QString();
}

void tst_FailureFacts::socketErrorMessages_data() {
  // The conditions a search meets, with the system's own number (Windows Sockets' on Windows) and
  // the endpoint's own description.
  QTest::addColumn<SocketSystem::Condition>("condition");
  QTest::addColumn<int>("number");
  QTest::addColumn<QString>("description");
  using C = SocketSystem::Condition;
#ifdef _WIN32
  // Matched with the table below by position alone: the third number belongs to the third
  // condition. Both lists must keep the same order and length, on either platform.
  const int numbers[] = {10013, 10024, 10040, 10047, 10048, 10049, 10050, 10051, 10055, 10065};
#else
  const int numbers[] = {EACCES,        EMFILE,   EMSGSIZE,    EAFNOSUPPORT, EADDRINUSE,
                         EADDRNOTAVAIL, ENETDOWN, ENETUNREACH, ENOBUFS,      EHOSTUNREACH};
#endif
  const std::pair<C, const char*> table[] = {
      {C::AccessDenied, "Access denied."},
      {C::TooManyOpenFiles, "Too many open files."},
      {C::MessageTooLong, "Message too long."},
      {C::AddressFamilyNotSupported, "Address family not supported by protocol family."},
      {C::AddressInUse, "Address already in use."},
      {C::AddressNotAvailable, "Cannot assign requested address."},
      {C::NetworkDown, "Network is down."},
      {C::NetworkUnreachable, "Network is unreachable."},
      {C::NoBufferSpace, "No buffer space available."},
      {C::HostUnreachable, "No route to host."},
  };
  for (std::size_t i = 0; i < std::size(table); ++i)
    QTest::newRow(table[i].second) << table[i].first << numbers[i] << QString(table[i].second);
}

void tst_FailureFacts::socketErrorMessages() {
  QFETCH(SocketSystem::Condition, condition);
  QFETCH(int, number);
  QFETCH(QString, description);
  QCOMPARE(SocketSystem::ErrorNumber(condition), number);
  // On Linux, for example, NetworkUnreachable is 101, which gives "Socket Error # 101", CR LF and
  // "Network is unreachable."
  QCOMPARE(QString::fromStdU16String(SocketErrorMessage(number)),
           QStringLiteral("Socket Error # %1\r\n%2").arg(number).arg(description));
  const EIdSocketError failure(number);
  QCOMPARE(failure.LastError(), number);
  QCOMPARE(QString::fromStdU16String(failure.Message()),
           QString::fromStdU16String(SocketErrorMessage(number)));
}

void tst_FailureFacts::utf8() {
  QFETCH(QString, text);
  const std::string utf8 = ToUtf8(text.toStdU16String());
  // Qt's own encoder is the yardstick, so an error made alike in both conversions cannot hide
  // behind a successful round trip.
  QCOMPARE(QByteArray::fromStdString(utf8), text.toUtf8());
  QCOMPARE(QString::fromStdU16String(FromUtf8(utf8)), text);
}

void tst_FailureFacts::malformedUtf8() {
  // A lone surrogate cannot be written as UTF-8.
  const std::u16string loneSurrogate{u'a', char16_t(0xD800), u'b'};
  QCOMPARE(QByteArray::fromStdString(ToUtf8(loneSurrogate)), QByteArray("a\uFFFDb"));
  // A stray continuation byte and a sequence cut by the end each become U+FFFD.
  QCOMPARE(FromUtf8(std::string{'a', '\x80', 'b'}), std::u16string(u"a\uFFFDb"));
  QCOMPARE(FromUtf8("a\xe2\x82"), std::u16string(u"a\uFFFD\uFFFD"));
}

QTEST_GUILESS_MAIN(tst_FailureFacts)
#include "tst_failurefacts.moc"
