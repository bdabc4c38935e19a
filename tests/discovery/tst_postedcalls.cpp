// The posted-call service on its own: listeners' calls run on the main thread, in the order posted,
// while the poster waits; failures travel back to the poster; calls put off until a time run once
// it has come, from RunPending, RunUntil and Qt's event loop.
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "discovery/IdExceptions.h"
#include "discovery/PostedCalls.h"
#include "discovery/platform/SocketSystem.h"
#include "ui/PostedCallNotifier.h"

using namespace std::chrono_literals;
using Clock = TPostedCallService::Clock;

namespace {

// A wake hook that counts posts and remembers which thread posted last.
struct WakeCounter {
  std::atomic<int> wakes{0};
  std::atomic<bool> wokeFromMainThread{false};
  std::thread::id mainThread = std::this_thread::get_id();

  void Install(TPostedCallService& calls) {
    calls.SetWakeHook([this] {
      if (std::this_thread::get_id() == mainThread) wokeFromMainThread = true;
      ++wakes;
    });
  }
};

}  // namespace

class tst_PostedCalls : public QObject {
  Q_OBJECT

 private slots:
  void callRunsOnMainThreadBeforePostReturns();
  void callsRunInPostedOrder();
  void callsPostedWhileRunningRunInTheSameRound();
  void failureIsCarriedBackToThePoster_data();
  void failureIsCarriedBackToThePoster();
  void runUntilRunsCallsWhileWaiting();
  void runPendingWithNothingQueuedRunsNothing();
  void runUntilADeadline();
  void manyPostersKeepTheirOwnOrder();
  void timedCallsRunOnceDue();
  void runUntilKeepsTheTimes();
  void qtLoopRunsTimedCallsWithoutAWakeUp();
};

void tst_PostedCalls::callRunsOnMainThreadBeforePostReturns() {
  TPostedCallService calls;
  WakeCounter wake;
  wake.Install(calls);
  const auto mainThread = std::this_thread::get_id();
  std::thread::id ranOn;
  std::atomic<bool> sawEffect{false};
  int effect = 0;

  std::thread poster([&] {
    calls.Post([&] {
      ranOn = std::this_thread::get_id();
      effect = 42;
    });
    sawEffect = effect == 42;  // read only after Post has returned
  });
  QTRY_COMPARE(wake.wakes.load(), 1);
  QCOMPARE(calls.RunPending(), std::size_t{1});
  poster.join();
  QVERIFY(ranOn == mainThread);
  QVERIFY(sawEffect);
  QVERIFY(!wake.wokeFromMainThread);
}

void tst_PostedCalls::callsRunInPostedOrder() {
  TPostedCallService calls;
  WakeCounter wake;
  wake.Install(calls);
  std::vector<int> order;

  // Three posters, each started once the one before has queued its call.
  std::vector<std::thread> posters;
  for (int i = 0; i < 3; ++i) {
    posters.emplace_back([&calls, &order, i] { calls.Post([&order, i] { order.push_back(i); }); });
    QTRY_COMPARE(wake.wakes.load(), i + 1);
  }
  QCOMPARE(calls.RunPending(), std::size_t{3});
  for (auto& t : posters) t.join();
  QCOMPARE(order, (std::vector<int>{0, 1, 2}));
}

void tst_PostedCalls::callsPostedWhileRunningRunInTheSameRound() {
  TPostedCallService calls;
  WakeCounter wake;
  wake.Install(calls);
  std::vector<char> order;
  std::thread second;

  std::thread first([&] {
    calls.Post([&] {
      order.push_back('a');
      // While this call runs, another listener posts; RunPending takes it in the same round.
      second = std::thread([&] { calls.Post([&] { order.push_back('b'); }); });
      while (wake.wakes.load() < 2) std::this_thread::yield();
    });
  });
  QTRY_COMPARE(wake.wakes.load(), 1);
  QCOMPARE(calls.RunPending(), std::size_t{2});
  first.join();
  second.join();
  QCOMPARE(order, (std::vector<char>{'a', 'b'}));
}

void tst_PostedCalls::failureIsCarriedBackToThePoster_data() {
  QTest::addColumn<int>("failure");
  QTest::addColumn<QByteArray>("caughtAs");
  QTest::addColumn<QByteArray>("text");
  const int noBufferSpace = SocketSystem::ErrorNumber(SocketSystem::Condition::NoBufferSpace);
  QTest::newRow("endpoint kind arrives as itself")
      << 0 << QByteArray("EIdSocketError")
      << "Socket Error # " + QByteArray::number(noBufferSpace) + "\r\nNo buffer space available.";
  QTest::newRow("standard exception arrives as itself")
      << 1 << QByteArray("std::runtime_error") << QByteArray("no list");
  QTest::newRow("any thrown value arrives") << 2 << QByteArray("int") << QByteArray("7");
}

void tst_PostedCalls::failureIsCarriedBackToThePoster() {
  QFETCH(int, failure);
  QFETCH(QByteArray, caughtAs);
  QFETCH(QByteArray, text);

  TPostedCallService calls;
  WakeCounter wake;
  wake.Install(calls);
  QByteArray caught;
  QByteArray caughtText;
  bool laterCallRan = false;

  std::thread poster([&] {
    try {
      calls.Post([failure] {
        if (failure == 0)
          throw EIdSocketError(SocketSystem::ErrorNumber(SocketSystem::Condition::NoBufferSpace));
        if (failure == 1) throw std::runtime_error("no list");
        throw 7;
      });
      caught = "nothing";
    } catch (const EIdSocketError& e) {
      caught = e.ClassName();
      caughtText = e.what();
    } catch (const std::runtime_error& e) {
      caught = "std::runtime_error";
      caughtText = e.what();
    } catch (int value) {
      caught = "int";
      caughtText = QByteArray::number(value);
    }
    // The poster goes on with its next call.
    calls.Post([&] { laterCallRan = true; });
  });
  QTRY_COMPARE(wake.wakes.load(), 1);
  QCOMPARE(calls.RunPending(), std::size_t{1});  // the failure stays with the call, not here
  QTRY_COMPARE(wake.wakes.load(), 2);
  QCOMPARE(calls.RunPending(), std::size_t{1});
  poster.join();
  QCOMPARE(caught, caughtAs);
  QCOMPARE(caughtText, text);
  QVERIFY(laterCallRan);
}

void tst_PostedCalls::runUntilRunsCallsWhileWaiting() {
  // The main thread waits for a listener that must first have three calls run: without running
  // them while it waits, both would wait for ever.
  TPostedCallService calls;
  std::atomic<bool> finished{false};
  int ran = 0;
  std::thread listener([&] {
    for (int i = 0; i < 3; ++i) calls.Post([&] { ++ran; });
    finished = true;
    calls.Notify();
  });
  calls.RunUntil([&] { return finished.load(); });
  listener.join();
  QCOMPARE(ran, 3);
}

void tst_PostedCalls::runPendingWithNothingQueuedRunsNothing() {
  TPostedCallService calls;
  QCOMPARE(calls.RunPending(), std::size_t{0});
  bool checked = false;
  calls.RunUntil([&] {
    checked = true;
    return true;
  });
  QVERIFY(checked);
}

void tst_PostedCalls::runUntilADeadline() {
  // Without a deadline a command-line search could never stop listening: the wait ends at the
  // deadline when nothing holds, and as soon as the condition holds otherwise, having run the calls
  // that came in meanwhile.
  using Clock = std::chrono::steady_clock;
  TPostedCallService calls;
  Clock::time_point start = Clock::now();
  QVERIFY(!calls.RunUntil([] { return false; }, start + std::chrono::milliseconds(50)));
  QVERIFY(Clock::now() >= start + std::chrono::milliseconds(50));

  // A call queued for later and a poster that waits run before the deadline call returns; the
  // condition they set ends the wait long before the deadline.
  std::atomic<bool> finished{false};
  int ran = 0;
  calls.PostLater([&] { ++ran; });
  std::thread listener([&] {
    calls.Post([&] { ++ran; });
    finished = true;
    calls.Notify();
  });
  start = Clock::now();
  QVERIFY(calls.RunUntil([&] { return finished.load(); }, start + std::chrono::minutes(5)));
  listener.join();
  QCOMPARE(ran, 2);

  // A deadline already past still runs what is queued and reads the condition once.
  calls.PostLater([&] { ++ran; });
  QVERIFY(calls.RunUntil([&] { return ran == 3; }, Clock::now() - std::chrono::seconds(1)));
}

void tst_PostedCalls::manyPostersKeepTheirOwnOrder() {
  constexpr int Posters = 4;
  constexpr int Calls = 500;
  TPostedCallService calls;
  std::mutex waitMutex;
  std::condition_variable woken;
  bool pending = false;
  calls.SetWakeHook([&] {
    {
      std::lock_guard lock(waitMutex);
      pending = true;
    }
    woken.notify_one();
  });

  std::vector<std::vector<int>> seen(Posters);
  std::atomic<int> done{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < Posters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < Calls; ++i)
        calls.Post([&seen, p, i] { seen[std::size_t(p)].push_back(i); });
      ++done;
      calls.Notify();
    });
  }
  // An event loop as the program's: sleep until woken, then run what is queued.
  std::size_t total = 0;
  while (total < std::size_t{Posters * Calls}) {
    {
      std::unique_lock lock(waitMutex);
      woken.wait(lock, [&] { return pending; });
      pending = false;
    }
    total += calls.RunPending();
  }
  calls.RunUntil([&] { return done.load() == Posters; });
  for (auto& t : posters) t.join();
  for (int p = 0; p < Posters; ++p) {
    QCOMPARE(seen[std::size_t(p)].size(), std::size_t{Calls});
    for (int i = 0; i < Calls; ++i) QCOMPARE(seen[std::size_t(p)][std::size_t(i)], i);
  }
}

void tst_PostedCalls::timedCallsRunOnceDue() {
  TPostedCallService calls;
  std::vector<Clock::time_point> heard;  // what the timer hook was told
  calls.SetTimerHook([&](Clock::time_point when) { heard.push_back(when); });
  std::vector<int> ran;
  const Clock::time_point now = Clock::now();
  calls.PostAt(now + 1h, [&] { ran.push_back(4); });
  calls.PostAt(now - 1ms, [&] {
    ran.push_back(1);
    // Due at once, but queued during the round: it runs in the next one.
    calls.PostAt(now - 1h, [&] { ran.push_back(5); });
  });
  calls.PostAt(now - 1ms, [&] { ran.push_back(2); });  // as early: after the one queued first
  calls.PostAt(now + 2h, [&] { ran.push_back(6); });
  // The host hears of a call only when it falls due before every other.
  QCOMPARE(heard, (std::vector<Clock::time_point>{now + 1h, now - 1ms}));
  QCOMPARE(calls.NextDue(), now - 1ms);

  // A round runs its other calls first, then the timed ones due when it began; the rest keep their
  // times.
  calls.PostLater([&] { ran.push_back(0); });
  QCOMPARE(calls.RunPending(), std::size_t{3});
  QCOMPARE(ran, (std::vector<int>{0, 1, 2}));
  QCOMPARE(calls.NextDue(), now - 1h);
  QCOMPARE(calls.RunPending(), std::size_t{1});
  QCOMPARE(ran, (std::vector<int>{0, 1, 2, 5}));
  QCOMPARE(calls.NextDue(), now + 1h);
  QCOMPARE(calls.RunPending(), std::size_t{0});

  // A failing timed call is dropped; those after it still run.
  calls.PostAt(now, [] { throw std::runtime_error("nobody waits for this"); });
  calls.PostAt(now, [&] { ran.push_back(3); });
  QCOMPARE(calls.RunPending(), std::size_t{2});
  QCOMPARE(ran.back(), 3);
}

void tst_PostedCalls::runUntilKeepsTheTimes() {
  // Nothing wakes the main thread for a timed call: RunUntil wakes for it by itself, at its time
  // and not before (and not at the far deadline, which no busy machine comes near).
  TPostedCallService calls;
  const Clock::time_point start = Clock::now();
  Clock::time_point ranAt{};
  calls.PostAt(start + 30ms, [&] { ranAt = Clock::now(); });
  QVERIFY(calls.RunUntil([&] { return ranAt != Clock::time_point{}; }, start + 30s));
  QVERIFY(ranAt >= start + 30ms);
  QVERIFY(Clock::now() < start + 30s);

  // A call due by the deadline runs before RunUntil returns there.
  bool ranByDeadline = false;
  const Clock::time_point second = Clock::now();
  calls.PostAt(second + 20ms, [&] { ranByDeadline = true; });
  QVERIFY(!calls.RunUntil([] { return false; }, second + 20ms));
  QVERIFY(ranByDeadline);

  // One due after the deadline does not run: RunUntil returns at the deadline.
  bool ranLate = false;
  const Clock::time_point third = Clock::now();
  calls.PostAt(third + 1h, [&] { ranLate = true; });
  QVERIFY(!calls.RunUntil([&] { return ranLate; }, third + 20ms));
  QVERIFY(!ranLate);
  QVERIFY(Clock::now() >= third + 20ms);
  QCOMPARE(calls.NextDue(), third + 1h);
}

void tst_PostedCalls::qtLoopRunsTimedCallsWithoutAWakeUp() {
  // The window's event loop: the notifier's timer runs a round when the first timed call falls due,
  // also when an earlier one is queued after the timer was set for a later one.
  TPostedCallService calls;
  TPostedCallNotifier notifier(calls);
  std::vector<int> ran;
  const Clock::time_point start = Clock::now();
  calls.PostAt(start + 1h, [&] { ran.push_back(2); });
  calls.PostAt(start + 20ms, [&] { ran.push_back(1); });
  QTRY_COMPARE_WITH_TIMEOUT(ran, std::vector<int>{1}, 20000);
  QVERIFY(Clock::now() >= start + 20ms);
  // The later call stays queued for its own time.
  QCOMPARE(calls.NextDue(), start + 1h);
}

QTEST_GUILESS_MAIN(tst_PostedCalls)
#include "tst_postedcalls.moc"
