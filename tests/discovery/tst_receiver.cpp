// The listener's batch receive over the system's sockets (on Windows its Windows Sockets code,
// under Wine), on the loopback of a private network namespace. The listener relies on two things
// here: a waiting receive takes at most one batch of what is queued, and a receive that does not
// wait comes back at once, with nothing taken and no failure, where the socket has run dry; after a
// full batch the listener owes the main thread a delivery request that only such a receive pays.
#include <QtTest>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "discovery/platform/SocketSystem.h"
#include "tests/support/PrivateNetns.h"

using namespace SocketSystem;

namespace {

constexpr std::uint16_t Port = 40219;  // in the test's own namespace only

// A bound socket on the wildcard address, its receiver, and a second socket that sends to it on
// 127.0.0.1.
struct Loopback {
  Loopback() {
    receiving = OpenDatagramSocket(false);
    sending = OpenDatagramSocket(false);
    if (receiving == NoSocket || sending == NoSocket) return;
    // A queue large enough for two batches whatever the system's default.
    PrepareDiscoverySocket(receiving, false, 1 << 20);
    bound = BindWildcard(receiving, false, Port) && ParseIPv4("127.0.0.1", loopback);
    if (bound) receiver = std::make_unique<TReceiver>(receiving, 1500);
  }
  ~Loopback() {
    receiver.reset();
    Close(receiving);
    Close(sending);
  }
  // Sends `count` numbered datagrams; false where a send failed.
  bool Send(unsigned count) {
    for (unsigned n = 0; n < count; ++n) {
      const std::string text = "Here I am\nPN 1." + std::to_string(sent++) + "\n";
      const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                text.size());
      if (SendTo(sending, loopback, Port, bytes, 0) != 0) return false;
    }
    return true;
  }
  // The number in the `i`th slot's text.
  unsigned NumberAt(unsigned i) const {
    const TReceiver::Slot slot = receiver->At(i);
    const std::string text(reinterpret_cast<const char*>(slot.data.data()), slot.data.size());
    return static_cast<unsigned>(std::stoul(text.substr(text.rfind('.') + 1)));
  }
  TNativeSocket receiving = NoSocket;
  TNativeSocket sending = NoSocket;
  std::uint32_t loopback = 0;
  bool bound = false;
  unsigned sent = 0;
  std::unique_ptr<TReceiver> receiver;
};

// Wakes `receiver` after `after` unless disarmed first: a receive that should have come back at
// once and did not then ends `woken`, which the test reports, instead of hanging.
class Watchdog {
 public:
  Watchdog(TReceiver& receiver, std::chrono::seconds after)
      : thread_([this, &receiver, after] {
          const auto end = std::chrono::steady_clock::now() + after;
          while (!disarmed_.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          if (!disarmed_.load()) receiver.Wake();
        }) {}
  ~Watchdog() {
    disarmed_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> disarmed_{false};
  std::thread thread_;
};

}  // namespace

class tst_Receiver : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { RequirePrivateNetworkNamespace(); }
  void receivesABatchAtMostThenTheRestWithoutWaiting_data();
  void receivesABatchAtMostThenTheRestWithoutWaiting();
};

void tst_Receiver::receivesABatchAtMostThenTheRestWithoutWaiting_data() {
  QTest::addColumn<unsigned>("queued");
  constexpr unsigned Batch = TReceiver::Batch;
  QTest::newRow("nothing queued") << 0u;
  QTest::newRow("one datagram") << 1u;
  QTest::newRow("one short of a batch") << Batch - 1;
  QTest::newRow("exactly a batch") << Batch;
  QTest::newRow("a batch and one") << Batch + 1;
  QTest::newRow("two batches and a few") << 2 * Batch + 7;
}

void tst_Receiver::receivesABatchAtMostThenTheRestWithoutWaiting() {
  QFETCH(unsigned, queued);
  Loopback lan;
  QVERIFY2(lan.bound, "a socket bound on the loopback of the test's namespace");
  QVERIFY(lan.Send(queued));
  // Loopback delivers at once; a moment for the system to queue the last of them all the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  Watchdog watchdog(*lan.receiver, std::chrono::seconds(10));
  unsigned next = 0;  // the number the next datagram taken must carry
  bool waited = false;
  for (int call = 0; call < 8 && next < queued; ++call) {
    // As the listener does: it waits for the first batch, and after a full batch takes the rest
    // without waiting.
    const bool wait = !waited;
    const TReceiver::Taken taken = lan.receiver->Receive(wait);
    waited = true;
    QVERIFY2(!taken.woken, "a receive did not come back on its own");
    QCOMPARE(taken.error, 0);
    QCOMPARE(taken.waitFailed, 0);
    QVERIFY2(taken.count <= TReceiver::Batch, "one receive takes a batch at most");
    QVERIFY2(taken.count > 0, "datagrams were still queued");
    for (unsigned i = 0; i < taken.count; ++i) {
      QVERIFY(!lan.receiver->At(i).tooLong);
      QCOMPARE(lan.NumberAt(i), next++);
    }
    lan.receiver->Release(taken.count);
  }
  QCOMPARE(next, queued);

  // Run dry: a receive that does not wait comes back at once, with nothing taken, and no failure.
  const TReceiver::Taken dry = lan.receiver->Receive(false);
  QVERIFY2(!dry.woken, "the receive that does not wait waited for the watchdog's wake-up");
  QCOMPARE(dry.count, 0u);
  QCOMPARE(dry.error, 0);
  QCOMPARE(dry.waitFailed, 0);
}

QTEST_GUILESS_MAIN(tst_Receiver)
#include "tst_receiver.moc"
