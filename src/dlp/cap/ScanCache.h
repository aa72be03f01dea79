#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "src/dlp/cap/MultiSyncHashTable.h"
#include "src/util/Mutex.h"
#include "src/util/NonCopyable.h"

namespace qvp {

// What tells one content of a file from another without reading it: the
// modification time to the nanosecond, the change time (which no one can set
// back), the size and the inode. A file written twice within a second, grown,
// or replaced by another with the same times is a different content.
struct FileIdentity {
  std::int64_t mtimeSeconds = 0;
  std::int64_t mtimeNanoseconds = 0;
  std::int64_t ctimeSeconds = 0;
  std::int64_t ctimeNanoseconds = 0;
  std::uint64_t size = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;

  bool operator==(const FileIdentity& other) const;
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }

  static FileIdentity of(const struct stat& status);
  // The identity of what `path` names (a final link itself, not its target);
  // all zero when it cannot be examined.
  static FileIdentity ofPath(const std::string& path);
};

// The verdicts of files the content scanners have already judged, so that a file
// opened again unchanged, by the same process, under the same policies, is not
// scanned again. A lookup
// that finds no verdict marks the entry in flight and hands back a ticket; the
// caller scans without any lock held and stores the verdict with the ticket. A
// verdict is stored only while the entry is still the one the ticket was given
// for: a file forgotten, or taken over by a newer lookup, meanwhile keeps no
// verdict of an older scan. A second lookup of the same file and content while
// it is in flight waits for that verdict rather than scanning it again; lookups
// of every other file never wait for a scan. Any thread may call any operation.
class ScanCache : NonCopyable {
 public:
  enum Status : std::int32_t {
    STATUS_NO_VERDICT = 0,
    STATUS_ALLOWED = 1,
    STATUS_BLOCKED = 2,
  };

  // What a verdict was given for besides the content: the accessing process,
  // and the load of the policies that judged it (LoadedPolicies::serial, 0
  // when none is named). Every reload puts a new load in force, so a verdict
  // given under other policies (another kind's, or the server's last ones) is
  // never answered, whichever path reloaded them and whenever its scan ended.
  struct Key {
    Key(std::string process, std::uint64_t policies = 0) : process(std::move(process)), policies(policies) {}
    Key(const char* process, std::uint64_t policies = 0) : Key(std::string(process), policies) {}
    bool operator==(const Key& other) const { return policies == other.policies && process == other.process; }

    std::string process;
    std::uint64_t policies;
  };

  struct Item {
    std::string path;  // identifies the entry
    FileIdentity identity;  // the file's content when judged
    Status status;
    Key key;
    // A scan of this content is under way; its ticket is `ticket`.
    bool inFlight = false;
    std::uint64_t ticket = 0;
  };

  // Hash of the path: the combining step of Boost's hash_combine applied per
  // byte, each byte read as a signed char, in 64-bit arithmetic; spelled out so
  // that the same path lands in the same bucket on every platform.
  struct ItemHashFunc {
    std::uint64_t operator()(const Item& item) const;
  };

  // Why a lookup of a content under judgement came back without its verdict.
  enum class WaitOutcome {
    NONE,        // it did not find one under judgement, or waited for its verdict
    NOT_WAITED,  // it was not to wait (see getStatus)
    TIMED_OUT,   // the verdict did not come by the lookup's deadline
  };

  // The outcome of a lookup: a verdict, or the ticket of a scan to make. Letting
  // a ticket go without storing leaves the entry without a verdict and wakes
  // whoever waits for it.
  class ItemProxy {
   public:
    ItemProxy(ItemProxy&& other) noexcept
        : cache_(other.cache_),
          path_(std::move(other.path_)),
          ticket_(other.ticket_),
          status_(other.status_),
          waitOutcome_(other.waitOutcome_) {
      other.cache_ = nullptr;
      other.status_ = STATUS_NO_VERDICT;
    }
    ItemProxy(const ItemProxy&) = delete;
    ItemProxy& operator=(const ItemProxy&) = delete;
    ItemProxy& operator=(ItemProxy&&) = delete;
    ~ItemProxy();

    // The verdict found; STATUS_NO_VERDICT when there was none, or once a
    // ticket has been used.
    Status getStatus() const { return status_; }
    // Stores the verdict of the scan this ticket was given for; does nothing
    // without a ticket or once used.
    void setStatusAndUnlock(Status status);
    // Without a verdict and a ticket: why (the same content is under judgement).
    WaitOutcome waitOutcome() const { return waitOutcome_; }

   private:
    friend class ScanCache;
    ItemProxy(ScanCache* cache, std::string path, std::uint64_t ticket, Status status,
              WaitOutcome waitOutcome = WaitOutcome::NONE)
        : cache_(cache), path_(std::move(path)), ticket_(ticket), status_(status), waitOutcome_(waitOutcome) {}
    void release(Status status);

    ScanCache* cache_;  // null: no ticket
    std::string path_;
    std::uint64_t ticket_;
    Status status_;
    WaitOutcome waitOutcome_;
  };

  ScanCache() = default;

  // The verdict a front-end stores after a scan: blocked, allowed, or none for a
  // scan that let the file through with content unread, so that the next access
  // scans it again rather than trusting a partial reading.
  static Status verdictAfterScan(bool blocked, bool incomplete);

  // The verdict of `path` with `identity` for `key`, or a ticket to scan it. An
  // entry judged for another content or key loses its verdict and takes the new
  // ones; a new entry has no verdict. With `reuseVerdict` false a stored
  // verdict is not answered and no scan under way is waited for: the caller
  // always scans. `beforeWaiting`, when given, is called once (without any lock
  // of the cache held) before the lookup first waits for a scan under way, and
  // tells whether it may wait: when not, the lookup comes back at once with
  // neither verdict nor ticket (NOT_WAITED). A wait ends at `waitUntil` at the
  // latest, without verdict or ticket (TIMED_OUT). More than 300 entries empty
  // the cache first.
  ItemProxy getStatus(const std::string& path, const FileIdentity& identity, const Key& key,
                      bool reuseVerdict = true, const std::function<bool()>& beforeWaiting = nullptr,
                      std::chrono::steady_clock::time_point waitUntil = std::chrono::steady_clock::time_point::max());

  // Forgets every verdict.
  void invalidate();
  // Forgets the verdict of `path`; forgets every verdict when `path` is empty or
  // has no entry.
  void invalidateFile(const std::string& path);

  enum class DropResult { DROPPED, NO_ENTRY, BUSY };
  // Forgets the verdict of `path` alone (and the one a scan under way would
  // store), without waiting: BUSY, and nothing forgotten, when another thread
  // holds the entry's bucket at that moment; NO_ENTRY leaves every other
  // verdict in place.
  DropResult tryInvalidateFile(const std::string& path);

 private:
  using Table = cf::MultiSyncHashTable<Item, Mutex, ItemHashFunc>;

  void store(const std::string& path, std::uint64_t ticket, Status status);

  Table table_;
  // Woken whenever a scan in flight ends or an entry goes; waiters look again.
  std::condition_variable_any scanEnded_;
  std::atomic<std::uint64_t> nextTicket_{1};
};

}  // namespace qvp
