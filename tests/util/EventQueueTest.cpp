#include "src/util/EventQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <thread>
#include <memory>
#include <mutex>
#include <vector>

#include "support/TempRoot.h"
#include "support/WaitUntil.h"

namespace {

// Records what it was handed; optionally holds the worker inside the first item
// until the test releases it, so tests can fill the queue deterministically.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> seen;
  bool holdFirst = false;
  bool inFirst = false;
  bool released = false;
};

struct RecordingProcessor {
  std::shared_ptr<Recorder> recorder;
  void operator()(const int& item) const {
    std::unique_lock<std::mutex> lock(recorder->mutex);
    if (recorder->holdFirst && recorder->seen.empty() && !recorder->inFirst) {
      recorder->inFirst = true;
      recorder->changed.notify_all();
      recorder->changed.wait(lock, [&] { return recorder->released; });
    }
    recorder->seen.push_back(item);
    recorder->changed.notify_all();
  }
};

void waitFor(Recorder& recorder, const std::function<bool()>& condition) {
  std::unique_lock<std::mutex> lock(recorder.mutex);
  recorder.changed.wait(lock, condition);
}

TEST(EventQueue, ProcessesItemsInOrder) {
  auto recorder = std::make_shared<Recorder>();
  {
    qvp::EventQueue<int, RecordingProcessor, 0> queue(RecordingProcessor{recorder});
    for (int i = 1; i <= 100; ++i) queue.addEvent(i);
    waitFor(*recorder, [&] { return recorder->seen.size() == 100; });
  }
  for (int i = 0; i < 100; ++i) EXPECT_EQ(recorder->seen[i], i + 1);
}

TEST(EventQueue, FullBoundedQueueDropsNewItemsUntilOneIsTaken) {
  auto recorder = std::make_shared<Recorder>();
  recorder->holdFirst = true;
  {
    qvp::EventQueue<int, RecordingProcessor, 300> queue(RecordingProcessor{recorder});
    queue.addEvent(0);
    waitFor(*recorder, [&] { return recorder->inFirst; });
    for (int i = 1; i <= 301; ++i) queue.addEvent(i);  // 300 wait, the 301st is dropped
    {
      std::lock_guard<std::mutex> lock(recorder->mutex);
      recorder->released = true;
      recorder->changed.notify_all();
    }
    waitFor(*recorder, [&] { return recorder->seen.size() >= 2; });
    queue.addEvent(1000);  // room again once the worker took one out
    waitFor(*recorder, [&] { return recorder->seen.size() == 302; });
  }
  ASSERT_EQ(recorder->seen.size(), 302u);
  EXPECT_EQ(recorder->seen[300], 300);
  EXPECT_EQ(recorder->seen[301], 1000);
}

TEST(EventQueue, UnboundedQueueAcceptsAnyNumber) {
  auto recorder = std::make_shared<Recorder>();
  recorder->holdFirst = true;
  {
    qvp::EventQueue<int, RecordingProcessor, 0> queue(RecordingProcessor{recorder});
    queue.addEvent(0);
    waitFor(*recorder, [&] { return recorder->inFirst; });
    for (int i = 1; i <= 5000; ++i) queue.addEvent(i);
    {
      std::lock_guard<std::mutex> lock(recorder->mutex);
      recorder->released = true;
      recorder->changed.notify_all();
    }
    waitFor(*recorder, [&] { return recorder->seen.size() == 5001; });
  }
  EXPECT_EQ(recorder->seen.back(), 5000);
}

TEST(EventQueue, DestructionFinishesCurrentItemAndDiscardsWaitingOnes) {
  auto recorder = std::make_shared<Recorder>();
  recorder->holdFirst = true;
  auto queue = std::make_unique<qvp::EventQueue<int, RecordingProcessor, 0>>(RecordingProcessor{recorder});
  queue->addEvent(1);
  waitFor(*recorder, [&] { return recorder->inFirst; });
  queue->addEvent(2);
  queue->addEvent(3);
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    queue.reset();
    destroyed = true;
  });
  // The destructor must wait for the item in progress.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(destroyed);
  {
    std::lock_guard<std::mutex> lock(recorder->mutex);
    recorder->released = true;
    recorder->changed.notify_all();
  }
  destroyer.join();
  EXPECT_EQ(recorder->seen, std::vector<int>{1});
}

// Keeps a count of its own between items, and wants the even items that still
// wait at the stop.
struct CountingProcessor {
  std::shared_ptr<Recorder> recorder;
  int handled = 0;
  void operator()(const int& item) {
    ++handled;
    RecordingProcessor{recorder}(item * 100 + handled);
  }
  bool mustHandleBeforeStop(const int& item) const { return item != 0 && item % 2 == 0; }
};

TEST(EventQueue, ProcessorKeepsItsStateAndTheItemsItChoosesAtTheStop) {
  qvp_test::TempRoot root;
  root.enableLog();
  auto recorder = std::make_shared<Recorder>();
  recorder->holdFirst = true;
  auto queue = std::make_unique<qvp::EventQueue<int, CountingProcessor, 0>>(CountingProcessor{recorder});
  queue->addEvent(1);
  waitFor(*recorder, [&] { return recorder->inFirst; });
  for (int item : {2, 3, 4, 5}) queue->addEvent(item);
  std::thread destroyer([&] { queue.reset(); });
  // The stop is asked for right after its line; the worker is still held.
  EXPECT_TRUE(qvp_test::waitUntil(
      [&] { return root.logText().find("stopping the event queue thread") != std::string::npos; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard<std::mutex> lock(recorder->mutex);
    recorder->released = true;
    recorder->changed.notify_all();
  }
  destroyer.join();
  // The item in progress, then the waiting even ones in order; the odd ones and
  // the wake-up item are dropped.
  EXPECT_EQ(recorder->seen, (std::vector<int>{101, 202, 403}));
}

// Folds an item into an equal one that waits.
struct MergingProcessor : RecordingProcessor {
  static bool mergeInto(int& waiting, const int& arriving) { return waiting == arriving; }
};

TEST(EventQueue, ProcessorMayMergeItemsIntoWaitingOnesButNotIntoTheOneInProgress) {
  auto recorder = std::make_shared<Recorder>();
  recorder->holdFirst = true;
  {
    qvp::EventQueue<int, MergingProcessor, 0> queue(MergingProcessor{{recorder}});
    queue.addEvent(1);
    waitFor(*recorder, [&] { return recorder->inFirst; });
    for (int item : {1, 2, 1, 3, 2, 2, 1}) queue.addEvent(item);
    {
      std::lock_guard<std::mutex> lock(recorder->mutex);
      recorder->released = true;
      recorder->changed.notify_all();
    }
    waitFor(*recorder, [&] { return recorder->seen.size() >= 4; });
  }
  EXPECT_EQ(recorder->seen, (std::vector<int>{1, 1, 2, 3}));
}

TEST(EventQueue, IdleQueueStopsPromptlyWithoutCallingProcessor) {
  qvp_test::TempRoot root;
  root.enableLog();
  auto recorder = std::make_shared<Recorder>();
  { qvp::EventQueue<int, RecordingProcessor, 0> queue(RecordingProcessor{recorder}); }
  EXPECT_TRUE(recorder->seen.empty());
  const std::string log = root.logText();
  const size_t starting = log.find("starting an event queue thread: 0x");
  const size_t stopping = log.find("stopping the event queue thread: 0x");
  const size_t finished = log.find("finished the event queue thread: 0x");
  ASSERT_NE(starting, std::string::npos);
  ASSERT_NE(stopping, std::string::npos);
  ASSERT_NE(finished, std::string::npos);
  EXPECT_LT(starting, stopping);
  EXPECT_LT(stopping, finished);
}

}  // namespace
