#pragma once

#include <cstddef>
#include <string>

#include "src/util/EventQueue.h"
#include "src/util/NonCopyable.h"

namespace qvp {

// Texts for the console user's notifier, sent (sendNotifierRequest) in order on
// a thread of their own, so that whoever has something to tell does not wait
// for a notifier that is slow or silent: each send may take the IPC time-out. A
// text that already waits to be sent is not queued again; past MAX_WAITING
// waiting texts a new one is dropped.
class NotifierNotices : NonCopyable {
 public:
  static constexpr size_t MAX_WAITING = 16;

  NotifierNotices();
  // Sends the text in progress; drops those still waiting.
  ~NotifierNotices();

  void post(const std::string& text);

 private:
  struct Sender {
    void operator()(const std::string& text) const;
    static bool mergeInto(std::string& waiting, const std::string& arriving) { return waiting == arriving; }
  };

  EventQueue<std::string, Sender, MAX_WAITING> queue_;
};

}  // namespace qvp
