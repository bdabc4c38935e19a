// The program's main thread as the endpoint's tests play it: Qt's event loop runs the posted calls
// whenever a listener wakes it (so QTRY_* keeps them flowing), through the program's own wake-up
// (TPostedCallNotifier), and every datagram and failure that an endpoint hands over is recorded
// with what the handlers saw. EndpointFixture gives each test function a host and an endpoint of
// its own.
#pragma once

#include <QByteArray>
#include <QEventLoop>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "discovery/DiscoveryMessages.h"
#include "discovery/DiscoverySearch.h"
#include "discovery/PostedCalls.h"
#include "discovery/UdpServer.h"
#include "tests/support/TestText.h"
#include "ui/PostedCallNotifier.h"

struct HandedDatagram {
  int endpoint = 0;
  QByteArray data;
  QString peerIP;
  quint16 peerPort = 0;
  TIdIPVersion family = TIdIPVersion::Id_IPv4;
  bool onMainThread = false;
  bool threadOwnsBinding = false;  // AThread.Binding() is ABinding
};

struct HandedFailure {
  int endpoint = 0;
  QString message;
  QByteArray kind;
  TIdIPVersion family = TIdIPVersion::Id_IPv4;
  bool onMainThread = false;
  bool threadOwnsBinding = false;
  int receivedBefore = 0;  // datagrams handed over before this failure
};

class EndpointHost {
 public:
  EndpointHost() : mainThread_(std::this_thread::get_id()) {
    wake_.SetAfterRound([this] {
      if (loop_ != nullptr && done_()) loop_->quit();
    });
  }
  EndpointHost(const EndpointHost&) = delete;
  EndpointHost& operator=(const EndpointHost&) = delete;

  // Runs the event loop until `done()` holds after a round of posted calls, or `timeoutMs` passed.
  // For long streams of datagrams, where QTRY_*'s polling would serve one call per poll.
  bool ServeUntil(const std::function<bool()>& done, int timeoutMs) {
    if (done()) return true;
    QEventLoop loop;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop_ = &loop;
    done_ = done;
    loop.exec();
    loop_ = nullptr;
    done_ = nullptr;
    return done();
  }

  // An inactive endpoint set up for discovery (SetUpForDiscovery) as the window's is, both handlers
  // recording into this host. `endpoint` tags what it hands over.
  std::unique_ptr<TIdUDPServer> MakeEndpoint(int endpoint = 0) {
    auto server = std::make_unique<TIdUDPServer>(calls);
    SetUpForDiscovery(*server);
    server->OnUDPRead = [this, endpoint](TIdUDPListenerThread& thread, const TIdBytes& data,
                                         TIdSocketHandle& binding) {
      ran.fetch_add(1, std::memory_order_relaxed);
      HandedDatagram d;
      d.endpoint = endpoint;
      d.data = ToQByteArray(data);
      d.peerIP = QString::fromStdU16String(binding.PeerIP);
      d.peerPort = binding.PeerPort;
      d.family = binding.IPVersion;
      d.onMainThread = std::this_thread::get_id() == mainThread_;
      d.threadOwnsBinding = &thread.Binding() == &binding;
      received.append(d);
      if (readFailure) readFailure(d);
    };
    server->OnUDPException = [this, endpoint](
                                 TIdUDPListenerThread& thread, TIdSocketHandle& binding,
                                 const std::u16string& message, const std::string& kind) {
      ran.fetch_add(1, std::memory_order_relaxed);
      HandedFailure f;
      f.endpoint = endpoint;
      f.message = QString::fromStdU16String(message);
      f.kind = QByteArray::fromStdString(kind);
      f.family = binding.IPVersion;
      f.onMainThread = std::this_thread::get_id() == mainThread_;
      f.threadOwnsBinding = &thread.Binding() == &binding;
      f.receivedBefore = static_cast<int>(received.size());
      failures.append(f);
      if (exceptionFailure) exceptionFailure(f);
    };
    return server;
  }

  // Payloads handed over so far, in order.
  QList<QByteArray> Payloads() const {
    QList<QByteArray> out;
    for (const auto& d : received) out.append(d.data);
    return out;
  }

  TPostedCallService calls;
  std::atomic<int> ran{0};  // handler calls that ran
  QList<HandedDatagram> received;
  QList<HandedFailure> failures;
  // Run inside the handlers after recording; may throw to play a failing handler.
  std::function<void(const HandedDatagram&)> readFailure;
  std::function<void(const HandedFailure&)> exceptionFailure;

 private:
  std::thread::id mainThread_;
  TPostedCallNotifier wake_{calls};  // declared after calls, so it goes first
  QEventLoop* loop_ = nullptr;
  std::function<bool()> done_;
};

// What each test of the endpoint works on: a host and an endpoint made by it, made afresh before
// every test function (MakeHostAndEndpoint, from init()) and ended after it (EndHostAndEndpoint,
// from cleanup()), the endpoint before the host whose posted calls it uses.
class EndpointFixture {
 protected:
  void MakeHostAndEndpoint() {
    host = std::make_unique<EndpointHost>();
    server = host->MakeEndpoint();
  }
  void EndHostAndEndpoint() {
    server.reset();
    host.reset();
  }

  std::unique_ptr<EndpointHost> host;
  std::unique_ptr<TIdUDPServer> server;
};
