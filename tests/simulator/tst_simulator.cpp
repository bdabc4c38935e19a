// hadrel-seekwell-simulator over a private LAN (tools/lan/with-lan --devices 2
// --addresses-per-device 2): this process is the prober in the LAN's host namespace (192.0.2.1,
// fd00::1), the simulators run in the device namespaces dev1 (192.0.2.20, .21, fd00::20, ::21) and
// dev2 (192.0.2.22, .23, fd00::22, ::23).
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "discovery/DiscoveryMessages.h"
#include "discovery/UdpServer.h"
#include "discovery/platform/posix/PosixAddress.h"
#include "simulator/SimulatorOptions.h"
#include "tests/support/LanHost.h"
#include "tests/support/PrivateNetns.h"

namespace {

constexpr int LongWait = 30000;  // ms; process start-up under load and the sanitizers is slow
const QByteArray PanelProbe("Searching pndk\n");
const QByteArray VoiceProbe("Searching prln\n");
const QByteArray Sentinel("END OF ANSWERS");

struct Datagram {
  QString from;  // sender address
  QByteArray data;
  friend bool operator<(const Datagram& a, const Datagram& b) {
    return a.from != b.from ? a.from < b.from : a.data < b.data;
  }
  friend bool operator==(const Datagram& a, const Datagram& b) {
    return a.from == b.from && a.data == b.data;
  }
};
using Datagrams = QList<Datagram>;

char* toString(const Datagram& d) {  // for QCOMPARE's failure messages
  const QByteArray text = d.from.toLatin1() + " \"" + d.data.left(60).toPercentEncoding(" ") +
                          "\" (" + QByteArray::number(d.data.size()) + " bytes)";
  return qstrdup(text.constData());
}

// A datagram of `size` bytes whose content shows any cut or shift and holds every byte value.
QByteArray Pattern(int size) {
  QByteArray data(size, Qt::Uninitialized);
  for (int k = 0; k < size; ++k) data[k] = static_cast<char>((k * 7 + k / 251) % 256);
  return data;
}

// The program's side: a socket on the discovery port of one family, as Hadrel-Seekwell holds it.
class Prober {
 public:
  explicit Prober(int family) : family_(family) {
    fd_ = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (family == AF_INET6) ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    const int big = 4 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    sockaddr_storage sa{};
    const socklen_t length = WildcardAddress(family, DiscoveryPort, sa);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), length) != 0) error_ = qt_error_string(errno);
  }
  ~Prober() { ::close(fd_); }
  Prober(const Prober&) = delete;
  Prober& operator=(const Prober&) = delete;

  QString error() const { return fd_ < 0 ? qt_error_string(errno) : error_; }
  bool ok() const { return fd_ >= 0 && error_.isEmpty(); }

  bool sendTo(const QString& address, const QByteArray& data) {
    sockaddr_storage sa{};
    const socklen_t length = WildcardAddress(family_, DiscoveryPort, sa);
    void* host = family_ == AF_INET6
                     ? static_cast<void*>(&reinterpret_cast<sockaddr_in6&>(sa).sin6_addr)
                     : static_cast<void*>(&reinterpret_cast<sockaddr_in&>(sa).sin_addr);
    if (::inet_pton(family_, address.toLatin1().constData(), host) != 1) return false;
    return ::sendto(fd_, data.constData(), static_cast<size_t>(data.size()), 0,
                    reinterpret_cast<sockaddr*>(&sa), length) == data.size();
  }
  bool broadcast(const QByteArray& probe) { return sendTo("255.255.255.255", probe); }

  // Takes every datagram waiting on the socket; the host's own (looped-back probes) are left out.
  // Returns how many there are in all so far.
  qsizetype drain() {
    QByteArray buffer(65536, Qt::Uninitialized);
    for (;;) {
      sockaddr_storage from{};
      socklen_t length = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buffer.data(), static_cast<size_t>(buffer.size()), 0,
                                   reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 0) break;
      char text[INET6_ADDRSTRLEN] = {};
      quint16 port = 0;
      if (from.ss_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6&>(from).sin6_addr, text, sizeof text);
        port = ntohs(reinterpret_cast<sockaddr_in6&>(from).sin6_port);
      } else {
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in&>(from).sin_addr, text, sizeof text);
        port = ntohs(reinterpret_cast<sockaddr_in&>(from).sin_port);
      }
      const QString sender = QString::fromLatin1(text);
      if (sender == "192.0.2.1" || sender == "fd00::1") continue;
      received_.append({sender, buffer.left(static_cast<qsizetype>(n))});
      ports_.append(port);
    }
    return received_.size();
  }
  const Datagrams& received() const { return received_; }
  const QList<quint16>& sourcePorts() const { return ports_; }  // of received(), in step
  bool sawSentinel() {
    drain();
    return std::any_of(received_.begin(), received_.end(),
                       [](const Datagram& d) { return d.data == Sentinel; });
  }
  // Everything before the sentinel, sorted.
  Datagrams beforeSentinel() const {
    Datagrams result;
    for (const auto& d : received_) {
      if (d.data == Sentinel) break;
      result.append(d);
    }
    std::sort(result.begin(), result.end());
    return result;
  }

 private:
  int family_;
  int fd_ = -1;
  QString error_;
  Datagrams received_;
  QList<quint16> ports_;
};

// One run of the simulator in a device namespace of the LAN.
class SimulatorRun {
 public:
  SimulatorRun(const QString& where, const QStringList& arguments) {
    const LanHostCommand command = InLanHost(where, SIMULATOR_PATH, arguments);
    process_.start(command.program, command.arguments);
  }
  ~SimulatorRun() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(LongWait);
    }
  }
  QString log() {
    stdout_ += QString::fromLatin1(process_.readAllStandardOutput());
    return stdout_;
  }
  QString errors() {
    stderr_ += QString::fromLatin1(process_.readAllStandardError());
    return stderr_;
  }
  bool ready() { return log().contains("ready:"); }
  int count(const QString& prefix) {
    return static_cast<int>(log().count("\n" + prefix) + (log().startsWith(prefix) ? 1 : 0));
  }
  bool finished() const { return process_.state() == QProcess::NotRunning; }
  void terminate() { process_.terminate(); }
  int exitCode() const {
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }

 private:
  QProcess process_;
  QString stdout_;
  QString stderr_;
};

// Sends the sentinel from `address` in dev1, so that once it has arrived everything the simulator
// sent before it has arrived too (same path, same order).
bool SendSentinel(const QString& address) {
  QProcess process;
  const QString target = address.contains(':') ? "[fd00::1]:2198" : "192.0.2.1:2198";
  const LanHostCommand command =
      InLanHost("dev1", SIMULATOR_PATH,
                {"--quiet", "--send", target, "--payload", QString::fromLatin1(Sentinel),
                 "--device", "panel@" + address});
  process.start(command.program, command.arguments);
  return process.waitForFinished(LongWait) && process.exitStatus() == QProcess::NormalExit &&
         process.exitCode() == 0;
}

struct Result {
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
};

Result RunHere(const QStringList& arguments) {
  QProcess process;
  process.start(SIMULATOR_PATH, arguments);
  Result result;
  if (!process.waitForFinished(LongWait)) return result;
  result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  result.out = process.readAllStandardOutput();
  result.err = process.readAllStandardError();
  return result;
}

// A command line's arguments, written as one would type them (no argument holds a blank).
QStringList Args(const char* line) {
  return QString::fromLatin1(line).split(' ', Qt::SkipEmptyParts);
}

QString WriteFile(QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  QFile file(dir.filePath(name));
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
  return file.fileName();
}

std::uint64_t NumberAfter(const QString& log, const QString& before) {
  const auto match = QRegularExpression(QRegularExpression::escape(before) + "(\\d+)").match(log);
  return match.hasMatch() ? match.captured(1).toULongLong() : 0;
}

}  // namespace

Q_DECLARE_METATYPE(Datagram)
Q_DECLARE_METATYPE(Datagrams)

class tst_Simulator : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();

  void helpExitsZero();
  void badOptionsExitTwo_data();
  void badOptionsExitTwo();
  void repliesFollowTheGrammar_data();
  void repliesFollowTheGrammar();

  void answersProbes_data();
  void answersProbes();
  void devicesInBothNamespacesAnswerOneBroadcast();
  void rawFileIsSentExactly_data();
  void rawFileIsSentExactly();
  void ipv6Replies_data();
  void ipv6Replies();
  void delayOrdersTheAnswers();
  void floodStopsByItself_data();
  void floodStopsByItself();
  void runEndsByItself_data();
  void runEndsByItself();
  void deviceAddressMustBeLocal();
  void sourcePortIsChosen();

 private:
  QTemporaryDir dir_;
};

void tst_Simulator::initTestCase() {
  RequirePrivateNetworkNamespace();
  QVERIFY2(qEnvironmentVariableIsSet("SKW_LAN"),
           "run through tools/lan/with-lan --devices 2 --addresses-per-device 2");
  QCOMPARE(qEnvironmentVariable("SKW_LAN_DEV1_IPS"), QString("192.0.2.20 192.0.2.21"));
  QCOMPARE(qEnvironmentVariable("SKW_LAN_DEV2_IPS"), QString("192.0.2.22 192.0.2.23"));
  QVERIFY(dir_.isValid());
}

void tst_Simulator::helpExitsZero() {
  const Result result = RunHere({"--help"});
  QCOMPARE(result.exitCode, 0);
  QVERIFY(result.out.startsWith("Usage: hadrel-seekwell-simulator"));
  for (const char* option :
       {"--device", "--raw", "--payload", "--delay", "--jitter", "--repeat", "--send", "--flood",
        "--count", "--duration", "--ipv6-peer", "--probes", "--timeout", "version=TEXT",
        "answers=RULE", "payload=TEXT"}) {
    QVERIFY2(result.out.contains(option), option);
  }
  QCOMPARE(result.err, QByteArray());
}

void tst_Simulator::badOptionsExitTwo_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QString>("message");
  const QString oversized = WriteFile(dir_, "oversized.bin", QByteArray(65528, 'x'));
  const QString ipv4Limit = WriteFile(dir_, "ipv4limit.bin", QByteArray(65508, 'x'));
  const QString voice = "voice@192.0.2.20";

  QTest::newRow("unknown option") << QStringList{"--device", voice, "--bogus"}
                                  << "unknown option '--bogus'";
  QTest::newRow("option without its value") << QStringList{"--device"} << "--device needs a value";
  QTest::newRow("short option without its value") << QStringList{"-d"} << "--device needs a value";
  QTest::newRow("flag given a value")
      << QStringList{"--device", voice, "--crlf=yes"} << "--crlf takes no value";
  QTest::newRow("stray argument") << QStringList{voice} << "unexpected argument 'voice@192.0.2.20'";
  QTest::newRow("no device") << QStringList{} << "no device given";
  QTest::newRow("unknown device kind")
      << QStringList{"--device", "toaster@192.0.2.20"} << "unknown kind 'toaster'";
  QTest::newRow("device without address")
      << QStringList{"--device", "voice"} << "expected KIND@ADDRESS";
  QTest::newRow("address out of range") << QStringList{"--device", "voice@192.0.2.300"}
                                        << "'192.0.2.300' is not an IPv4 or IPv6 address";
  QTest::newRow("unknown device key")
      << QStringList{"--device", voice + ",colour=red"} << "unknown key 'colour'";
  QTest::newRow("device key without its value")
      << QStringList{"--device", voice + ",version"} << "expected KEY=VALUE, got 'version'";
  QTest::newRow("device key twice")
      << QStringList{"--device", voice + ",version=1,version=2"} << "'version' given twice";
  QTest::newRow("unknown answer rule") << QStringList{"--device", voice + ",answers=some"}
                                       << "answers='some' is not own, both or any";
  QTest::newRow("count past the last address")
      << QStringList{"--device", "voice@255.255.255.254,count=3"} << "runs past the last address";
  QTest::newRow("same address twice")
      << QStringList{"--device", voice, "--device", "panel@192.0.2.20"}
      << "two devices share the address 192.0.2.20";
  QTest::newRow("negative delay") << QStringList{"--device", voice, "--delay", "-5"}
                                  << "--delay: '-5' is not a whole number";
  QTest::newRow("reply port above 65535")
      << QStringList{"--device", voice, "--reply-port", "70000"}
      << "--reply-port: '70000' is not a whole number from 1 to 65535";
  QTest::newRow("repeat zero") << QStringList{"--device", voice, "--repeat", "0"}
                               << "--repeat: '0' is not";
  QTest::newRow("interval without repeat") << QStringList{"--device", voice, "--interval", "10"}
                                           << "--interval only applies with --repeat 2 or more";
  QTest::newRow("unknown escape") << QStringList{"--device", voice, "--payload", "a\\qb"}
                                  << "unknown escape \\q";
  QTest::newRow("short hex escape")
      << QStringList{"--device", voice, "--payload", "\\x4"} << "\\x needs two hexadecimal digits";
  QTest::newRow("raw file missing")
      << QStringList{"--device", voice, "--raw", dir_.filePath("missing.bin")}
      << "--raw: cannot read";
  QTest::newRow("raw file larger than any datagram")
      << QStringList{"--device", voice, "--raw", oversized}
      << "holds 65528 bytes, more than one UDP datagram can carry";
  QTest::newRow("raw file larger than an IPv4 datagram")
      << QStringList{"--device", voice, "--raw", ipv4Limit}
      << "65508 bytes is more than IPv4 can carry";
  QTest::newRow("count without flood")
      << QStringList{"--device", voice, "--count", "5"} << "--count only applies with --flood";
  QTest::newRow("flood count zero") << QStringList{"--device", voice, "--flood", "--count", "0"}
                                    << "--count: '0' is not a whole number from 1 to 10000000";
  QTest::newRow("flood count above the limit")
      << QStringList{"--device", voice, "--flood", "--count", "10000001"}
      << "--count: '10000001' is not";
  QTest::newRow("flood duration above the limit")
      << QStringList{"--device", voice, "--flood", "--duration", "7200"}
      << "--duration: '7200' is not a number of seconds";
  QTest::newRow("flood duration zero")
      << QStringList{"--device", voice, "--flood", "--duration", "0"}
      << "--duration: '0' is not a number of seconds";
  QTest::newRow("delay with flood") << QStringList{"--device", voice, "--flood", "--delay", "5"}
                                    << "--delay only applies without --flood";
  QTest::newRow("interval with flood names the flood first")
      << QStringList{"--device", voice, "--flood", "--interval", "5"}
      << "--interval only applies without --flood";
  QTest::newRow("target that is no address")
      << QStringList{"--send", "nowhere:2198"} << "--send: 'nowhere:2198' is not ADDRESS[:PORT]";
  QTest::newRow("target port zero")
      << QStringList{"--send", "192.0.2.1:0"} << "--send port: '0' is not";
  QTest::newRow("IPv6 device to an IPv4 target")
      << QStringList{"--device", "voice@fd00::20", "--send", "192.0.2.1:2198"}
      << "the address families differ";
  QTest::newRow("probe options with send") << QStringList{"--send", "192.0.2.1", "--probes", "1"}
                                           << "--probes only applies while waiting for probes";
  QTest::newRow("IPv4 address as IPv6 peer")
      << QStringList{"--device", voice, "--ipv6-peer", "192.0.2.1"}
      << "--ipv6-peer: '192.0.2.1' is not an IPv6 address";
  QTest::newRow("answer-both with answer-any")
      << QStringList{"--device", voice, "--answer-both", "--answer-any"} << "exclude each other";
}

void tst_Simulator::badOptionsExitTwo() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, message);
  const Result result = RunHere(arguments);
  QCOMPARE(result.exitCode, 2);
  QVERIFY2(result.err.startsWith("hadrel-seekwell-simulator: "), result.err.constData());
  QVERIFY2(result.err.contains(message.toLatin1()), result.err.constData());
  QCOMPARE(result.out, QByteArray());
}

// The replies the simulator builds, read back by the program's own parser.
void tst_Simulator::repliesFollowTheGrammar_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<bool>("accepted");
  QTest::addColumn<int>("productLine");
  QTest::addColumn<QString>("version");

  QTest::newRow("voice controller is PN")
      << QStringList{"--device", "voice@192.0.2.20,version=1.0.4"} << true
      << int(ProductLine::VoiceController) << "1.0.4";
  QTest::newRow("touch panel is not PN") << QStringList{"--device", "panel@192.0.2.20,version=2.3"}
                                         << true << int(ProductLine::TouchPanel) << "2.3";
  QTest::newRow("number and name are accepted")
      << QStringList{"--device", "voice@192.0.2.20,number=12,name=Kitchen,version=1.0"} << true
      << int(ProductLine::VoiceController) << "1.0";
  QTest::newRow("name alone takes number 1")
      << QStringList{"--device", "panel@192.0.2.20,name=Hall"} << true
      << int(ProductLine::TouchPanel) << "1.0.0";
  QTest::newRow("CR LF leaves a CR in the version")
      << QStringList{"--crlf", "--device", "voice@192.0.2.20,version=3.1"} << true
      << int(ProductLine::VoiceController) << "3.1\r";
  QTest::newRow("empty version") << QStringList{"--device", "voice@192.0.2.20,version="} << true
                                 << int(ProductLine::VoiceController) << "";
  QTest::newRow("other marker makes a touch panel")
      << QStringList{"--device", "voice@192.0.2.20,marker=XY,version=2"} << true
      << int(ProductLine::TouchPanel) << "2";
  QTest::newRow("invalid number on purpose")
      << QStringList{"--device", "voice@192.0.2.20,number=2147483648"} << false << 0 << "";
}

void tst_Simulator::repliesFollowTheGrammar() {
  QFETCH(QStringList, arguments);
  QFETCH(bool, accepted);
  QFETCH(int, productLine);
  QFETCH(QString, version);
  std::vector<std::string> args;
  for (const auto& a : arguments) args.push_back(a.toStdString());
  const simulator::Options options = simulator::ParseOptions(args);
  QCOMPARE(options.devices.size(), std::size_t{1});
  QCOMPARE(options.devices[0].datagrams.size(), std::size_t{1});
  const auto& datagram = options.devices[0].datagrams[0];
  const auto reply = ParseDiscoveryReply(datagram, u"192.0.2.20");
  QCOMPARE(reply.has_value(), accepted);
  if (!accepted) return;
  QCOMPARE(int(reply->productLine), productLine);
  QCOMPARE(QString::fromStdU16String(reply->version), version);
  QCOMPARE(QString::fromStdU16String(reply->peerIP), QString("192.0.2.20"));
}

void tst_Simulator::answersProbes_data() {
  QTest::addColumn<QStringList>("arguments");  // of the simulator in dev1
  QTest::addColumn<QList<QByteArray>>("probes");
  QTest::addColumn<Datagrams>("expected");

  const QList<QByteArray> both{PanelProbe, VoiceProbe};
  const QByteArray voice104("Here I am\nPN 1.0.4\n");
  const QString voice104At20 = "voice@192.0.2.20,version=1.0.4";
  QTest::newRow("voice controller answers its probe only")
      << QStringList{"--device", "voice@192.0.2.20,version=1.0.4"} << both
      << Datagrams{{"192.0.2.20", voice104}};
  QTest::newRow("touch panel answers its probe only")
      << QStringList{"--device", "panel@192.0.2.21,version=2.3"} << both
      << Datagrams{{"192.0.2.21", "Here I am\nPD 2.3\n"}};
  QTest::newRow("voice controller ignores the touch-panel probe")
      << QStringList{"--device", "voice@192.0.2.20"} << QList<QByteArray>{PanelProbe}
      << Datagrams{};
  QTest::newRow("touch panel ignores the voice-controller probe")
      << QStringList{"--device", "panel@192.0.2.20"} << QList<QByteArray>{VoiceProbe}
      << Datagrams{};
  QTest::newRow("a probe with one byte more is no probe")
      << QStringList{"--device", "voice@192.0.2.20"} << QList<QByteArray>{VoiceProbe + '\n'}
      << Datagrams{};
  QTest::newRow("answers=both answers each probe")
      << QStringList{"--device", "voice@192.0.2.20,version=1.0.4,answers=both"} << both
      << Datagrams{{"192.0.2.20", voice104}, {"192.0.2.20", voice104}};
  QTest::newRow("--answer-both holds for every device")
      << QStringList{"--answer-both", "--device", "voice@192.0.2.20,version=1.0.4", "--device",
                     "panel@192.0.2.21"}
      << QList<QByteArray>{PanelProbe}
      << Datagrams{{"192.0.2.20", voice104}, {"192.0.2.21", "Here I am\nPD 1.0.0\n"}};
  QTest::newRow("answers=any answers what is no probe")
      << QStringList{"--device", "panel@192.0.2.20,answers=any"} << QList<QByteArray>{"hello"}
      << Datagrams{{"192.0.2.20", "Here I am\nPD 1.0.0\n"}};
  QTest::newRow("number and name on line 1")
      << QStringList{"--device", "voice@192.0.2.20,version=1.0.4,number=12,name=Kitchen"} << both
      << Datagrams{{"192.0.2.20", "Here I am # 12-Kitchen\nPN 1.0.4\n"}};
  QTest::newRow("CR LF line ends")
      << QStringList{"--crlf", "--device", "voice@192.0.2.20,version=1.0.4"} << both
      << Datagrams{{"192.0.2.20", "Here I am\r\nPN 1.0.4\r\n"}};
  QTest::newRow("repeat sends every copy")
      << QStringList{"--repeat", "3", "--device", "voice@192.0.2.20,version=1.0.4"} << both
      << Datagrams{{"192.0.2.20", voice104}, {"192.0.2.20", voice104}, {"192.0.2.20", voice104}};
  QTest::newRow("repeat with interval")
      << QStringList{"--repeat", "2", "--interval", "50", "--device", voice104At20} << both
      << Datagrams{{"192.0.2.20", voice104}, {"192.0.2.20", voice104}};
  QTest::newRow("count makes devices on consecutive addresses")
      << QStringList{"--device", "panel@192.0.2.20,count=2"} << both
      << Datagrams{{"192.0.2.20", "Here I am\nPD 1.0.0\n"},
                   {"192.0.2.21", "Here I am\nPD 1.0.0\n"}};
  QTest::newRow("payload escapes replace the reply")
      << QStringList{"--payload", "Here I am # 5 - x\\r\\nPN\\x00\\xC3", "--device",
                     "voice@192.0.2.20"}
      << both << Datagrams{{"192.0.2.20", QByteArray("Here I am # 5 - x\r\nPN\0\xC3", 23)}};
  QTest::newRow("payloads go out in order, each its own datagram")
      << QStringList{"--device", "voice@192.0.2.20,payload=one,payload=two\\,three"} << both
      << Datagrams{{"192.0.2.20", "one"}, {"192.0.2.20", "two,three"}};
  QTest::newRow("delay and jitter still answer")
      << QStringList{"--delay", "100", "--jitter", "200", "--seed", "7", "--device", voice104At20}
      << both << Datagrams{{"192.0.2.20", voice104}};
}

void tst_Simulator::answersProbes() {
  QFETCH(QStringList, arguments);
  QFETCH(QList<QByteArray>, probes);
  QFETCH(Datagrams, expected);

  Prober prober(AF_INET);
  QVERIFY2(prober.ok(), qPrintable(prober.error()));
  SimulatorRun run("dev1", QStringList{"--timeout", "60"} + arguments);
  QTRY_VERIFY_WITH_TIMEOUT(run.ready() || run.finished(), LongWait);
  QVERIFY2(run.ready(), qPrintable(run.errors()));
  for (const auto& probe : probes) QVERIFY(prober.broadcast(probe));

  // Every probe reaches the simulator; once all are logged and their answers are due, stop it.
  QTRY_COMPARE_WITH_TIMEOUT(run.count("probe: "), int(probes.size()), LongWait);
  QTRY_VERIFY_WITH_TIMEOUT(run.count("sent: ") >= expected.size(), LongWait);  // extras show below
  run.terminate();
  QTRY_VERIFY_WITH_TIMEOUT(run.finished(), LongWait);
  QCOMPARE(run.exitCode(), 0);
  QVERIFY2(run.log().contains(QString("sent %1 datagram").arg(expected.size())),
           qPrintable(run.log()));

  QVERIFY(SendSentinel("192.0.2.20"));
  QTRY_VERIFY_WITH_TIMEOUT(prober.sawSentinel(), LongWait);
  std::sort(expected.begin(), expected.end());
  QCOMPARE(prober.beforeSentinel(), expected);
}

void tst_Simulator::devicesInBothNamespacesAnswerOneBroadcast() {
  Prober prober(AF_INET);
  QVERIFY2(prober.ok(), qPrintable(prober.error()));
  SimulatorRun one(
      "dev1", {"--timeout", "60", "--probes", "1", "--device", "voice@192.0.2.21,version=1.0.4"});
  SimulatorRun two(
      "dev2", {"--timeout", "60", "--probes", "1", "--device", "voice@192.0.2.22,version=2.0"});
  QTRY_VERIFY_WITH_TIMEOUT(one.ready() && two.ready(), LongWait);
  QVERIFY(prober.broadcast(VoiceProbe));

  QTRY_VERIFY_WITH_TIMEOUT(one.finished() && two.finished(), LongWait);
  QCOMPARE(one.exitCode(), 0);
  QCOMPARE(two.exitCode(), 0);
  QTRY_COMPARE_WITH_TIMEOUT(prober.drain(), qsizetype(2), LongWait);
  Datagrams received = prober.received();
  std::sort(received.begin(), received.end());
  QCOMPARE(received, (Datagrams{{"192.0.2.21", "Here I am\nPN 1.0.4\n"},
                                {"192.0.2.22", "Here I am\nPN 2.0\n"}}));
}

void tst_Simulator::rawFileIsSentExactly_data() {
  QTest::addColumn<QList<int>>("sizes");  // one raw file of each size, in order
  QTest::addColumn<bool>("answer");       // as the answer to a probe, else unsolicited (--send)

  QTest::newRow("8192 bytes, sent at once") << QList<int>{8192} << false;
  QTest::newRow("8193 bytes, sent at once") << QList<int>{8193} << false;
  QTest::newRow("empty file, sent at once") << QList<int>{0} << false;
  QTest::newRow("largest IPv4 datagram, sent at once") << QList<int>{65507} << false;
  QTest::newRow("8192 bytes as the answer") << QList<int>{8192} << true;
  QTest::newRow("8193 bytes as the answer") << QList<int>{8193} << true;
  QTest::newRow("two files, two datagrams in order") << QList<int>{3, 8193} << false;
}

void tst_Simulator::rawFileIsSentExactly() {
  QFETCH(QList<int>, sizes);
  QFETCH(bool, answer);

  QStringList raw;
  QList<QByteArray> contents;
  for (int i = 0; i < sizes.size(); ++i) {
    contents.append(Pattern(sizes[i] + i).mid(i));  // files of the same size would still differ
    const QString path = WriteFile(
        dir_, QString("raw-%1-%2.bin").arg(QTest::currentDataTag()).arg(i), contents.last());
    QVERIFY(!path.isEmpty());
    raw << "--raw" << path;
  }
  Prober prober(AF_INET);
  QVERIFY2(prober.ok(), qPrintable(prober.error()));
  if (answer) {
    SimulatorRun run(
        "dev1",
        QStringList{"--timeout", "60", "--probes", "1", "--device", "voice@192.0.2.20"} + raw);
    QTRY_VERIFY_WITH_TIMEOUT(run.ready() || run.finished(), LongWait);
    QVERIFY2(run.ready(), qPrintable(run.errors()));
    QVERIFY(prober.broadcast(VoiceProbe));
    QTRY_VERIFY_WITH_TIMEOUT(run.finished(), LongWait);
    QCOMPARE(run.exitCode(), 0);
  } else {
    SimulatorRun run("dev1",
                     QStringList{"--send", "192.0.2.1:2198", "--device", "panel@192.0.2.20"} + raw);
    QTRY_VERIFY_WITH_TIMEOUT(run.finished(), LongWait);
    QVERIFY2(run.exitCode() == 0, qPrintable(run.errors()));
  }
  QVERIFY(SendSentinel("192.0.2.20"));
  QTRY_VERIFY_WITH_TIMEOUT(prober.sawSentinel(), LongWait);

  Datagrams before;  // in arrival order here: the order of the files matters
  for (const auto& d : prober.received()) {
    if (d.data == Sentinel) break;
    before.append(d);
  }
  QCOMPARE(before.size(), contents.size());
  for (int i = 0; i < contents.size(); ++i) {
    QCOMPARE(before[i].from, QString("192.0.2.20"));
    QCOMPARE(before[i].data.size(), contents[i].size());
    QVERIFY(before[i].data == contents[i]);
  }
}

void tst_Simulator::ipv6Replies_data() {
  QTest::addColumn<QStringList>("arguments");  // of the simulator in dev1
  QTest::addColumn<QString>("probeTo");  // "broadcast" (IPv4), an IPv6 address, or "" (--send)
  QTest::addColumn<Datagram>("expected");

  QTest::newRow("IPv6 device answers an IPv4 probe at the IPv6 peer")
      << Args("--timeout 60 --probes 1 --ipv6-peer fd00::1 --device voice@fd00::20,version=1.0.4")
      << "broadcast" << Datagram{"fd00::20", "Here I am\nPN 1.0.4\n"};
  QTest::newRow("IPv6 probe is answered to its sender")
      << Args("--timeout 60 --probes 1 --device panel@fd00::21,version=2.0") << "fd00::21"
      << Datagram{"fd00::21", "Here I am\nPD 2.0\n"};
  QTest::newRow("IPv6 send without a probe")
      << QStringList{"--send", "[fd00::1]:2198", "--device", "voice@fd00::20,version=9"} << ""
      << Datagram{"fd00::20", "Here I am\nPN 9\n"};
}

void tst_Simulator::ipv6Replies() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, probeTo);
  QFETCH(Datagram, expected);

  Prober prober4(AF_INET);
  Prober prober6(AF_INET6);
  QVERIFY2(prober4.ok(), qPrintable(prober4.error()));
  QVERIFY2(prober6.ok(), qPrintable(prober6.error()));
  SimulatorRun run("dev1", arguments);
  if (!probeTo.isEmpty()) {
    QTRY_VERIFY_WITH_TIMEOUT(run.ready() || run.finished(), LongWait);
    QVERIFY2(run.ready(), qPrintable(run.errors()));
    if (probeTo == "broadcast") {
      QVERIFY(prober4.broadcast(VoiceProbe));
      QVERIFY(prober4.broadcast(PanelProbe));
    } else {
      QVERIFY(prober6.sendTo(probeTo, PanelProbe));
    }
  }
  QTRY_VERIFY_WITH_TIMEOUT(run.finished(), LongWait);
  QVERIFY2(run.exitCode() == 0, qPrintable(run.errors()));
  QVERIFY(SendSentinel(expected.from));
  QTRY_VERIFY_WITH_TIMEOUT(prober6.sawSentinel(), LongWait);
  QCOMPARE(prober6.beforeSentinel(), Datagrams{expected});
  QCOMPARE(prober4.drain(), qsizetype(0));  // nothing strayed onto IPv4
}

void tst_Simulator::delayOrdersTheAnswers() {
  Prober prober(AF_INET);
  QVERIFY2(prober.ok(), qPrintable(prober.error()));
  SimulatorRun late("dev1", {"--timeout", "60", "--probes", "1", "--delay", "1500", "--device",
                             "voice@192.0.2.20"});
  SimulatorRun early("dev2", {"--timeout", "60", "--probes", "1", "--device", "voice@192.0.2.22"});
  QTRY_VERIFY_WITH_TIMEOUT(late.ready() && early.ready(), LongWait);
  QVERIFY(prober.broadcast(VoiceProbe));
  QTRY_COMPARE_WITH_TIMEOUT(prober.drain(), qsizetype(2), LongWait);
  QCOMPARE(prober.received().at(0).from, QString("192.0.2.22"));
  QCOMPARE(prober.received().at(1).from, QString("192.0.2.20"));
}

void tst_Simulator::floodStopsByItself_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<bool>("probe");
  QTest::addColumn<QString>("stoppedBy");
  QTest::addColumn<qulonglong>("exactCount");  // 0: fewer than --count

  QTest::newRow("count limit")
      << Args("--flood --send 192.0.2.1:2198 --count 2000 --duration 600 --device voice@192.0.2.20")
      << false << "count limit" << 2000ULL;
  QTest::newRow("time limit")
      << Args(
             "--flood --send 192.0.2.1:2198 --count 10000000 --duration 0.5 --rate 1000 "
             "--device voice@192.0.2.20")
      << false << "time limit" << 0ULL;
  QTest::newRow("flood answers the first probe")
      << Args(
             "--flood --count 300 --duration 600 --timeout 120 --answer-both "
             "--device voice@192.0.2.20 --device panel@192.0.2.21")
      << true << "count limit" << 300ULL;
}

void tst_Simulator::floodStopsByItself() {
  QFETCH(QStringList, arguments);
  QFETCH(bool, probe);
  QFETCH(QString, stoppedBy);
  QFETCH(qulonglong, exactCount);

  Prober prober(AF_INET);
  QVERIFY2(prober.ok(), qPrintable(prober.error()));
  SimulatorRun run("dev1", arguments);
  if (probe) {
    QTRY_VERIFY_WITH_TIMEOUT(run.ready() || run.finished(), LongWait);
    QVERIFY(prober.broadcast(PanelProbe));
  }
  // No signal, no kill: the run must end by itself.
  QTRY_VERIFY_WITH_TIMEOUT(run.finished(), 120000);
  QVERIFY2(run.exitCode() == 0, qPrintable(run.errors()));
  const QString log = run.log();
  QVERIFY2(log.contains("stopped by the " + stoppedBy), qPrintable(log));
  const std::uint64_t sent = NumberAfter(log, "done: flood sent ");
  if (exactCount != 0) {
    QCOMPARE(sent, exactCount);
  } else {
    QVERIFY(sent > 0);
    QVERIFY(sent < 10000000);
  }
  QVERIFY(SendSentinel("192.0.2.20"));
  QTRY_VERIFY_WITH_TIMEOUT(prober.sawSentinel(), LongWait);
  const Datagrams received = prober.beforeSentinel();
  QVERIFY(!received.isEmpty());
  QVERIFY(std::uint64_t(received.size()) <= sent);  // a full receive queue may drop some, never add
  for (const auto& d : received) {
    const bool voice = d.from == "192.0.2.20" && d.data == "Here I am\nPN 1.0.0\n";
    const bool panel = probe && d.from == "192.0.2.21" && d.data == "Here I am\nPD 1.0.0\n";
    QVERIFY2(voice || panel, qPrintable(d.from));
  }
}

void tst_Simulator::runEndsByItself_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<int>("probes");
  QTest::addColumn<QString>("done");

  QTest::newRow("after the probes answered")
      << Args("--probes 2 --timeout 120 --device voice@192.0.2.20,answers=both") << 2
      << "done: answered 2 probes, sent 2 datagrams (2 probes answered)";
  QTest::newRow("at the time-out")
      << QStringList{"--timeout", "0.5", "--device", "voice@192.0.2.20"} << 0
      << "done: answered 0 probes, sent 0 datagrams (time-out)";
}

void tst_Simulator::runEndsByItself() {
  QFETCH(QStringList, arguments);
  QFETCH(int, probes);
  QFETCH(QString, done);

  Prober prober(AF_INET);
  QVERIFY2(prober.ok(), qPrintable(prober.error()));
  SimulatorRun run("dev1", arguments);
  QTRY_VERIFY_WITH_TIMEOUT(run.ready() || run.finished(), LongWait);
  QVERIFY(run.ready());
  if (probes >= 1) QVERIFY(prober.broadcast(PanelProbe));
  if (probes >= 2) QVERIFY(prober.broadcast(VoiceProbe));
  QTRY_VERIFY_WITH_TIMEOUT(run.finished(), LongWait);
  QCOMPARE(run.exitCode(), 0);
  QVERIFY2(run.log().contains(done), qPrintable(run.log()));
}

void tst_Simulator::deviceAddressMustBeLocal() {
  // 192.0.2.22 lives in dev2, not in dev1.
  SimulatorRun run("dev1", {"--timeout", "60", "--device", "voice@192.0.2.22"});
  QTRY_VERIFY_WITH_TIMEOUT(run.finished(), LongWait);
  QCOMPARE(run.exitCode(), 1);
  QVERIFY2(
      run.errors().contains("cannot bind device 192.0.2.22:0: Cannot assign requested address"),
      qPrintable(run.errors()));
  QVERIFY(!run.ready());
}

void tst_Simulator::sourcePortIsChosen() {
  Prober prober(AF_INET);
  QVERIFY2(prober.ok(), qPrintable(prober.error()));
  // The device socket shares port 2198 with the simulator's own listener.
  SimulatorRun run("dev1", {"--timeout", "60", "--probes", "1", "--source-port", "2198", "--device",
                            "voice@192.0.2.20"});
  QTRY_VERIFY_WITH_TIMEOUT(run.ready() || run.finished(), LongWait);
  QVERIFY2(run.ready(), qPrintable(run.errors()));
  QVERIFY(prober.broadcast(VoiceProbe));
  QTRY_VERIFY_WITH_TIMEOUT(run.finished(), LongWait);
  QCOMPARE(run.exitCode(), 0);
  QTRY_COMPARE_WITH_TIMEOUT(prober.drain(), qsizetype(1), LongWait);
  QCOMPARE(prober.received().at(0).from, QString("192.0.2.20"));
  QCOMPARE(prober.sourcePorts().at(0), quint16(2198));
}

QTEST_GUILESS_MAIN(tst_Simulator)
#include "tst_simulator.moc"
