#pragma once

#include <chrono>
#include <functional>

// A decoder, or one of the image library's operations over a whole page, runs
// to its end once started: seconds for a large image, and nothing in the
// libraries can stop it. So that a stop of OCR ends within moments whatever is
// being decoded or prepared, that work runs on a thread of its own which a
// stop can leave behind.
namespace ocr_core {
namespace detail {

// Tells work left behind that nobody waits for it any more: it may end early.
using AbandonCheck = std::function<bool()>;

// How often a caller waiting for work asks whether to stop.
constexpr std::chrono::milliseconds ABANDONABLE_WORK_STOP_POLL(20);

// Runs `work` on a thread of its own and waits for it, asking `stopRequested`
// every ABANDONABLE_WORK_STOP_POLL; true once it ended. At a stop it is
// abandoned (false): the caller returns at once, while the work runs on,
// told so by the check it is given. What it made must lie in slots it shares
// with the caller (shared pointers whose last holder frees them), never in the
// caller's own variables. Work left behind still holds its memory, so new work
// first waits for it to end (or for its own stop): no more than one piece of
// work is ever held. Without `stopRequested`, or when no thread can be
// started, `work` runs on the caller's thread.
bool runUnlessStopped(std::function<void(const AbandonCheck& abandoned)> work,
                      const std::function<bool()>& stopRequested);

// Abandoned work whose threads still run (at most one).
int abandonedWorkRunning();

}  // namespace detail
}  // namespace ocr_core
