// Bursts sent by the test itself. On site the replies come from other machines and the kernel takes
// them in on its own time; a test that sends them from its own thread would otherwise compete with
// the endpoint's listeners for the same processor, and a listener waiting for its time slice while
// the sender fills a small receive queue measures the scheduler, not the endpoint.
#pragma once

// While it exists, the calling thread runs on the first processor only and the endpoint's listener
// threads (named skw-udp-*) on the others; where there is only one processor it changes nothing.
class SenderProcessor {
 public:
  SenderProcessor();
  ~SenderProcessor();
  SenderProcessor(const SenderProcessor&) = delete;
  SenderProcessor& operator=(const SenderProcessor&) = delete;
};
