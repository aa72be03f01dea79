#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "src/dlp/cap/ScanCache.h"
#include "support/TempRoot.h"

namespace {

using qvp::ScanCache;
using Status = ScanCache::Status;
using qvp::FileIdentity;
using Table = cf::MultiSyncHashTable<ScanCache::Item, qvp::Mutex, ScanCache::ItemHashFunc>;

const long MTIME = 1700000000;

// A file's identity that differs from another only in its modification second.
FileIdentity modifiedAt(long mtime) {
  FileIdentity identity;
  identity.mtimeSeconds = mtime;
  return identity;
}
const std::string PROCESS = "Preview";

// How long a test waits for another thread before it counts as stuck.
constexpr std::chrono::seconds STUCK_AFTER{10};
// How long a thread that must be waiting gets to show that it is not.
constexpr std::chrono::milliseconds STILL_WAITING_AFTER{50};

// Paths whose buckets the hash fixes: the first two share one, the third lies in
// another.
const std::string PATH = "/tmp/a.txt";
const std::string SAME_BUCKET_PATH = "/same/4";
const std::string OTHER_BUCKET_PATH = "/tmp/b.txt";

Status lookup(ScanCache& cache, const std::string& path, const FileIdentity& identity = modifiedAt(MTIME),
              const ScanCache::Key& key = PROCESS) {
  return cache.getStatus(path, identity, key).getStatus();
}

void store(ScanCache& cache, const std::string& path, Status status, const FileIdentity& identity = modifiedAt(MTIME),
           const ScanCache::Key& key = PROCESS) {
  cache.getStatus(path, identity, key).setStatusAndUnlock(status);
}

// Stores a verdict for `count` new paths "<prefix><i>".
void fill(ScanCache& cache, const std::string& prefix, int count) {
  for (int i = 0; i < count; ++i) store(cache, prefix + std::to_string(i), ScanCache::STATUS_BLOCKED);
}

// `lookup` on another thread, so that a bucket left locked shows as a failure
// rather than as this thread deadlocking on it.
std::future<Status> lookupElsewhere(ScanCache& cache, const std::string& path) {
  return std::async(std::launch::async, [&cache, path] { return lookup(cache, path); });
}

// ---------------------------------------------------------------------------
// Hits and misses

TEST(ScanCacheLookup, FirstLookupOfAFileHasNoVerdict) {
  ScanCache cache;
  EXPECT_EQ(lookup(cache, PATH), ScanCache::STATUS_NO_VERDICT);
}

TEST(ScanCacheLookup, StoredVerdictAnswersTheSameFileOpenedBySameProcess) {
  for (const Status verdict : {ScanCache::STATUS_ALLOWED, ScanCache::STATUS_BLOCKED}) {
    SCOPED_TRACE(verdict);
    ScanCache cache;
    store(cache, PATH, verdict);
    EXPECT_EQ(lookup(cache, PATH), verdict);
    EXPECT_EQ(lookup(cache, PATH), verdict) << "reading the verdict keeps it";
  }
}

TEST(ScanCacheLookup, ChangedFileOtherProcessOrOtherPoliciesLoseTheVerdictAndTakeTheNewValues) {
  const FileIdentity judged = [] {
    FileIdentity identity = modifiedAt(MTIME);
    identity.mtimeNanoseconds = 100;
    identity.ctimeSeconds = MTIME;
    identity.ctimeNanoseconds = 100;
    identity.size = 4096;
    identity.inode = 77;
    identity.device = 3;
    return identity;
  }();
  const auto changed = [&judged](const std::function<void(FileIdentity&)>& change) {
    FileIdentity identity = judged;
    change(identity);
    return identity;
  };
  struct Case {
    const char* name;
    FileIdentity identity;
    ScanCache::Key key;
  };
  const Case cases[] = {
      {"newer modification time", changed([](FileIdentity& i) { i.mtimeSeconds += 1; }), PROCESS},
      {"older modification time", changed([](FileIdentity& i) { i.mtimeSeconds -= 60; }), PROCESS},
      {"written again within the same second", changed([](FileIdentity& i) { i.mtimeNanoseconds += 1; }), PROCESS},
      {"grown, its time set back", changed([](FileIdentity& i) { i.size += 1; }), PROCESS},
      {"another file renamed into its place", changed([](FileIdentity& i) { i.inode += 1; }), PROCESS},
      {"rewritten in place, its time set back", changed([](FileIdentity& i) { i.ctimeNanoseconds += 1; }), PROCESS},
      {"on another volume", changed([](FileIdentity& i) { i.device += 1; }), PROCESS},
      {"other process", judged, "TextEdit"},
      {"process name differing in case", judged, "preview"},
      {"both changed", changed([](FileIdentity& i) { i.mtimeSeconds += 1; }), "TextEdit"},
      {"judged under other policies", judged, ScanCache::Key(PROCESS, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanCache cache;
    store(cache, PATH, ScanCache::STATUS_BLOCKED, judged);
    ASSERT_EQ(lookup(cache, PATH, judged), ScanCache::STATUS_BLOCKED);

    ScanCache::ItemProxy proxy = cache.getStatus(PATH, c.identity, c.key);
    EXPECT_EQ(proxy.getStatus(), ScanCache::STATUS_NO_VERDICT);
    proxy.setStatusAndUnlock(ScanCache::STATUS_ALLOWED);

    EXPECT_EQ(lookup(cache, PATH, c.identity, c.key), ScanCache::STATUS_ALLOWED) << "entry holds the new values";
    EXPECT_EQ(lookup(cache, PATH, judged), ScanCache::STATUS_NO_VERDICT) << "the old values are a change again";
  }
}

// A front-end that scans every access of a kind (a file written to a device)
// neither takes a stored verdict nor waits for a scan under way; its verdict is
// the one kept.
TEST(ScanCacheLookup, LookupThatAlwaysScansNeitherAnswersNorWaits) {
  ScanCache cache;
  store(cache, PATH, ScanCache::STATUS_ALLOWED);
  std::future<Status> forced;
  ScanCache::ItemProxy inFlight = cache.getStatus(PATH, modifiedAt(MTIME + 1), PROCESS);
  inFlight.setStatusAndUnlock(ScanCache::STATUS_ALLOWED);
  ScanCache::ItemProxy again = cache.getStatus(PATH, modifiedAt(MTIME + 1), PROCESS, false);
  EXPECT_EQ(again.getStatus(), ScanCache::STATUS_NO_VERDICT) << "the stored allow is not answered";

  forced = std::async(std::launch::async, [&cache] {
    ScanCache::ItemProxy ticket = cache.getStatus(PATH, modifiedAt(MTIME + 1), PROCESS, false);
    ticket.setStatusAndUnlock(ScanCache::STATUS_BLOCKED);
    return lookup(cache, PATH, modifiedAt(MTIME + 1));
  });
  ASSERT_EQ(forced.wait_for(STUCK_AFTER), std::future_status::ready) << "waited for the scan under way";
  EXPECT_EQ(forced.get(), ScanCache::STATUS_BLOCKED);
  again.setStatusAndUnlock(ScanCache::STATUS_ALLOWED);
  EXPECT_EQ(lookup(cache, PATH, modifiedAt(MTIME + 1)), ScanCache::STATUS_BLOCKED)
      << "the scan that a later one took over stores nothing";
}

TEST(ScanCacheLookup, PathsMatchOnlyByteForByte) {
  ScanCache cache;
  store(cache, PATH, ScanCache::STATUS_BLOCKED);
  for (const std::string& other : {PATH + "/", std::string("/tmp/A.txt"), PATH.substr(0, PATH.size() - 1),
                                   PATH + std::string(1, '\0'), std::string("/tmp//a.txt")}) {
    EXPECT_EQ(lookup(cache, other), ScanCache::STATUS_NO_VERDICT) << other;
  }
  EXPECT_EQ(lookup(cache, PATH), ScanCache::STATUS_BLOCKED) << "other paths leave the entry alone";
}

TEST(ScanCacheLookup, ProxyLetGoWithoutVerdictUnlocksAndLeavesNone) {
  ScanCache cache;
  { ScanCache::ItemProxy proxy = cache.getStatus(PATH, modifiedAt(MTIME), PROCESS); }
  std::future<Status> again = lookupElsewhere(cache, PATH);
  ASSERT_EQ(again.wait_for(STUCK_AFTER), std::future_status::ready) << "bucket still locked";
  EXPECT_EQ(again.get(), ScanCache::STATUS_NO_VERDICT) << "the next lookup scans again";
}

TEST(ScanCacheLookup, ProxyThatStoredItsVerdictIgnoresFurtherOnes) {
  ScanCache cache;
  ScanCache::ItemProxy proxy = cache.getStatus(PATH, modifiedAt(MTIME), PROCESS);
  proxy.setStatusAndUnlock(ScanCache::STATUS_BLOCKED);
  proxy.setStatusAndUnlock(ScanCache::STATUS_ALLOWED);
  EXPECT_EQ(proxy.getStatus(), ScanCache::STATUS_NO_VERDICT) << "no longer reads the unlocked entry";

  std::future<Status> again = lookupElsewhere(cache, PATH);
  ASSERT_EQ(again.wait_for(STUCK_AFTER), std::future_status::ready);
  EXPECT_EQ(again.get(), ScanCache::STATUS_BLOCKED);
}

TEST(ScanCacheLookup, AScanThatLeftContentUnreadStoresNoAllow) {
  const struct {
    bool blocked;
    bool incomplete;
    Status stored;
  } cases[] = {
      {false, false, ScanCache::STATUS_ALLOWED},
      {true, false, ScanCache::STATUS_BLOCKED},
      {true, true, ScanCache::STATUS_BLOCKED},
      {false, true, ScanCache::STATUS_NO_VERDICT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "blocked " << c.blocked << ", incomplete " << c.incomplete);
    EXPECT_EQ(ScanCache::verdictAfterScan(c.blocked, c.incomplete), c.stored);
    ScanCache cache;
    store(cache, PATH, ScanCache::verdictAfterScan(c.blocked, c.incomplete));
    EXPECT_EQ(lookup(cache, PATH), c.stored) << "the next access scans again when there is no verdict";
  }
}

// ---------------------------------------------------------------------------
// Invalidation

TEST(ScanCacheInvalidation, ForgettingOneFileKeepsTheOthers) {
  ScanCache cache;
  store(cache, PATH, ScanCache::STATUS_BLOCKED);
  store(cache, SAME_BUCKET_PATH, ScanCache::STATUS_ALLOWED);
  store(cache, OTHER_BUCKET_PATH, ScanCache::STATUS_BLOCKED);

  cache.invalidateFile(PATH);

  EXPECT_EQ(lookup(cache, PATH), ScanCache::STATUS_NO_VERDICT);
  EXPECT_EQ(lookup(cache, SAME_BUCKET_PATH), ScanCache::STATUS_ALLOWED);
  EXPECT_EQ(lookup(cache, OTHER_BUCKET_PATH), ScanCache::STATUS_BLOCKED);
}

TEST(ScanCacheInvalidation, ForgetsEverything) {
  struct Case {
    const char* name;
    std::function<void(ScanCache&)> invalidate;
  };
  const Case cases[] = {
      {"invalidate", [](ScanCache& cache) { cache.invalidate(); }},
      {"empty path", [](ScanCache& cache) { cache.invalidateFile(""); }},
      {"path never looked up", [](ScanCache& cache) { cache.invalidateFile("/never/seen"); }},
      {"path forgotten before",
       [](ScanCache& cache) {
         cache.invalidateFile(PATH);
         cache.invalidateFile(PATH);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanCache cache;
    store(cache, PATH, ScanCache::STATUS_BLOCKED);
    store(cache, SAME_BUCKET_PATH, ScanCache::STATUS_ALLOWED);
    store(cache, OTHER_BUCKET_PATH, ScanCache::STATUS_BLOCKED);

    c.invalidate(cache);

    for (const std::string& path : {PATH, SAME_BUCKET_PATH, OTHER_BUCKET_PATH}) {
      EXPECT_EQ(lookup(cache, path), ScanCache::STATUS_NO_VERDICT) << path;
    }
  }
}

TEST(ScanCacheInvalidation, DropWithoutWaitingForgetsOnlyItsOwnPath) {
  struct Case {
    const char* name;
    std::string dropped;
    ScanCache::DropResult result;
    Status left;  // of PATH afterwards
  };
  const Case cases[] = {
      {"its entry", PATH, ScanCache::DropResult::DROPPED, ScanCache::STATUS_NO_VERDICT},
      {"a path without entry", "/never/seen", ScanCache::DropResult::NO_ENTRY, ScanCache::STATUS_BLOCKED},
      {"the empty path", "", ScanCache::DropResult::NO_ENTRY, ScanCache::STATUS_BLOCKED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanCache cache;
    store(cache, PATH, ScanCache::STATUS_BLOCKED);
    store(cache, SAME_BUCKET_PATH, ScanCache::STATUS_ALLOWED);
    store(cache, OTHER_BUCKET_PATH, ScanCache::STATUS_BLOCKED);

    EXPECT_EQ(cache.tryInvalidateFile(c.dropped), c.result);

    EXPECT_EQ(lookup(cache, PATH), c.left);
    EXPECT_EQ(lookup(cache, SAME_BUCKET_PATH), ScanCache::STATUS_ALLOWED);
    EXPECT_EQ(lookup(cache, OTHER_BUCKET_PATH), ScanCache::STATUS_BLOCKED);
  }
}

// The discovery service drops verdicts without waiting: a scan under way of a
// file in the same bucket does not make it put the drop off.
TEST(ScanCacheLocking, DropWithoutWaitingIsNotPutOffByAScanUnderWay) {
  ScanCache cache;
  store(cache, SAME_BUCKET_PATH, ScanCache::STATUS_ALLOWED);
  ScanCache::ItemProxy held = cache.getStatus(PATH, modifiedAt(MTIME), PROCESS);

  std::future<ScanCache::DropResult> dropped =
      std::async(std::launch::async, [&cache] { return cache.tryInvalidateFile(SAME_BUCKET_PATH); });
  ASSERT_EQ(dropped.wait_for(STUCK_AFTER), std::future_status::ready);
  EXPECT_EQ(dropped.get(), ScanCache::DropResult::DROPPED);
  EXPECT_EQ(cache.tryInvalidateFile(OTHER_BUCKET_PATH), ScanCache::DropResult::NO_ENTRY);

  held.setStatusAndUnlock(ScanCache::STATUS_BLOCKED);
  EXPECT_EQ(lookup(cache, SAME_BUCKET_PATH), ScanCache::STATUS_NO_VERDICT);
  EXPECT_EQ(lookup(cache, PATH), ScanCache::STATUS_BLOCKED);
}

// ---------------------------------------------------------------------------
// The 300-entry limit

TEST(ScanCacheLimit, LookupWithThreeHundredEntriesKeepsThem) {
  qvp_test::TempRoot root;
  root.enableLog();
  ScanCache cache;
  fill(cache, "/f/", 300);

  EXPECT_EQ(lookup(cache, "/f/0"), ScanCache::STATUS_BLOCKED);
  EXPECT_EQ(lookup(cache, "/f/299"), ScanCache::STATUS_BLOCKED);
  EXPECT_EQ(root.logText().find("clearing scan cache"), std::string::npos) << root.logText();
}

TEST(ScanCacheLimit, LookupWithMoreThanThreeHundredEntriesEmptiesTheCacheFirst) {
  qvp_test::TempRoot root;
  root.enableLog();
  ScanCache cache;
  fill(cache, "/f/", 300);
  // The 301st entry is added at a lookup that finds 300.
  store(cache, "/f/300", ScanCache::STATUS_BLOCKED);

  EXPECT_EQ(lookup(cache, "/f/300"), ScanCache::STATUS_NO_VERDICT) << "an existing entry is cleared too";
  const std::string log = root.logText();
  EXPECT_NE(log.find("clearing scan cache, 301 items exist"), std::string::npos) << log;
  EXPECT_EQ(log.find("clearing scan cache", log.find("clearing scan cache") + 1), std::string::npos)
      << "one clear: " << log;
  EXPECT_EQ(lookup(cache, "/f/0"), ScanCache::STATUS_NO_VERDICT);
}

TEST(ScanCacheLimit, CacheHoldsOnlyTheLookedUpEntryAfterTheClear) {
  ScanCache cache;
  fill(cache, "/f/", 301);
  store(cache, PATH, ScanCache::STATUS_BLOCKED);  // clears, then adds PATH alone

  // 299 more make 300: no clear yet.
  fill(cache, "/g/", 299);
  EXPECT_EQ(lookup(cache, PATH), ScanCache::STATUS_BLOCKED);
  // One more makes 301: the next lookup clears.
  fill(cache, "/h/", 1);
  EXPECT_EQ(lookup(cache, PATH), ScanCache::STATUS_NO_VERDICT);
}

TEST(ScanCacheLimit, ForgottenEntriesNoLongerCount) {
  ScanCache cache;
  fill(cache, "/f/", 301);
  cache.invalidateFile("/f/300");
  EXPECT_EQ(lookup(cache, "/f/0"), ScanCache::STATUS_BLOCKED) << "300 entries left";
}

TEST(ScanCacheLimit, CountStaysExactWhenThreadsAddAtOnce) {
  ScanCache cache;
  constexpr int THREADS = 6;
  constexpr int PATHS_PER_THREAD = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&cache, t] { fill(cache, "/t" + std::to_string(t) + "/", PATHS_PER_THREAD); });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(lookup(cache, "/t0/0"), ScanCache::STATUS_BLOCKED) << "300 entries: kept";
  fill(cache, "/extra/", 1);
  EXPECT_EQ(lookup(cache, "/t0/0"), ScanCache::STATUS_NO_VERDICT) << "301 entries: cleared";
}

// ---------------------------------------------------------------------------
// The path hash, which also chooses the bucket (its low five bits)

TEST(ScanCacheHash, PinnedValues) {
  struct Case {
    std::string path;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {"", 0},
      {"a", 0x9e377a1aull},
      {"\x80", 0x9e377939ull},  // high bytes count as negative
      {"\xff", 0x9e3779b8ull},
      {"/tmp/a.txt", 0x8ccbcc8c34a21281ull},
      {"/Users/anna/Documents/report.docx", 0xa6d04bc2ba128b06ull},
      {"/Users/jos\xc3\xa9/caf\xc3\xa9.txt", 0xba61e00e4bf1a953ull},
      {"/x/\xff\xfe", 0x00a3b7d42fd2debbull},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScanCache::ItemHashFunc()(ScanCache::Item{c.path, modifiedAt(0), ScanCache::STATUS_NO_VERDICT, ""}), c.hash)
        << c.path;
  }
}

TEST(ScanCacheHash, EverySingleByteIsReadAsSignedChar) {
  for (int value = 0; value < 256; ++value) {
    const std::int64_t asSigned = value < 128 ? value : value - 256;
    const std::uint64_t expected = static_cast<std::uint64_t>(asSigned) + 0x9e3779b9ull;
    const std::string path(1, static_cast<char>(value));
    EXPECT_EQ(ScanCache::ItemHashFunc()(ScanCache::Item{path, modifiedAt(0), ScanCache::STATUS_NO_VERDICT, ""}), expected)
        << "byte " << value;
  }
}

TEST(ScanCacheHash, MtimeAndKeyDoNotCount) {
  const ScanCache::ItemHashFunc hash;
  EXPECT_EQ(hash(ScanCache::Item{PATH, modifiedAt(1), ScanCache::STATUS_BLOCKED, "a"}),
            hash(ScanCache::Item{PATH, modifiedAt(2), ScanCache::STATUS_NO_VERDICT, "b"}));
}

// ---------------------------------------------------------------------------
// Bucket locks

TEST(ScanCacheLocking, SecondLookupOfTheSameFileWaitsForTheFirstVerdict) {
  ScanCache cache;
  std::promise<void> started;
  std::future<Status> second;  // declared first: a failing test unlocks before it joins
  ScanCache::ItemProxy first = cache.getStatus(PATH, modifiedAt(MTIME), PROCESS);
  ASSERT_EQ(first.getStatus(), ScanCache::STATUS_NO_VERDICT);

  second = std::async(std::launch::async, [&] {
    started.set_value();
    return lookup(cache, PATH);
  });
  ASSERT_EQ(started.get_future().wait_for(STUCK_AFTER), std::future_status::ready);
  EXPECT_EQ(second.wait_for(STILL_WAITING_AFTER), std::future_status::timeout) << "did not wait for the scan";

  first.setStatusAndUnlock(ScanCache::STATUS_BLOCKED);
  ASSERT_EQ(second.wait_for(STUCK_AFTER), std::future_status::ready);
  EXPECT_EQ(second.get(), ScanCache::STATUS_BLOCKED) << "found the first thread's verdict";
}

TEST(ScanCacheLocking, WaiterScansItselfWhenTheFirstGivesUp) {
  ScanCache cache;
  std::promise<void> started;
  std::future<Status> second;
  {
    ScanCache::ItemProxy first = cache.getStatus(PATH, modifiedAt(MTIME), PROCESS);
    second = std::async(std::launch::async, [&] {
      started.set_value();
      return lookup(cache, PATH);
    });
    ASSERT_EQ(started.get_future().wait_for(STUCK_AFTER), std::future_status::ready);
  }
  ASSERT_EQ(second.wait_for(STUCK_AFTER), std::future_status::ready);
  EXPECT_EQ(second.get(), ScanCache::STATUS_NO_VERDICT);
}

// A scan under way holds no lock: lookups of every other file, its bucket's
// included, go on at once, and so do invalidations, whose effect the scan's
// verdict does not undo.
TEST(ScanCacheLocking, ScanUnderWayHoldsNoLookupOfAnotherFile) {
  ScanCache cache;
  std::future<Status> otherBucket;
  std::future<Status> sameBucket;
  std::future<Status> otherContent;
  ScanCache::ItemProxy held = cache.getStatus(PATH, modifiedAt(MTIME), PROCESS);

  otherBucket = lookupElsewhere(cache, OTHER_BUCKET_PATH);
  EXPECT_EQ(otherBucket.wait_for(STUCK_AFTER), std::future_status::ready) << "waited for another bucket";
  sameBucket = lookupElsewhere(cache, SAME_BUCKET_PATH);
  EXPECT_EQ(sameBucket.wait_for(STUCK_AFTER), std::future_status::ready) << "waited for a scan of another file";
  otherContent = std::async(std::launch::async, [&cache] { return lookup(cache, PATH, modifiedAt(MTIME + 1)); });
  EXPECT_EQ(otherContent.wait_for(STUCK_AFTER), std::future_status::ready)
      << "waited for a scan of the file's earlier content";
  EXPECT_EQ(otherContent.get(), ScanCache::STATUS_NO_VERDICT);

  held.setStatusAndUnlock(ScanCache::STATUS_ALLOWED);
  EXPECT_EQ(lookup(cache, PATH, modifiedAt(MTIME)), ScanCache::STATUS_NO_VERDICT)
      << "the verdict on the earlier content is not kept";
}

TEST(ScanCacheLocking, InvalidationDoesNotWaitAndDropsTheVerdictOfTheScanUnderWay) {
  struct Case {
    const char* name;
    std::function<void(ScanCache&)> invalidate;
  };
  const Case cases[] = {
      {"invalidate", [](ScanCache& cache) { cache.invalidate(); }},
      {"the held file", [](ScanCache& cache) { cache.invalidateFile(PATH); }},
      {"the held file, without waiting",
       [](ScanCache& cache) { EXPECT_EQ(cache.tryInvalidateFile(PATH), ScanCache::DropResult::DROPPED); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanCache cache;
    store(cache, SAME_BUCKET_PATH, ScanCache::STATUS_ALLOWED);
    std::future<void> invalidated;
    ScanCache::ItemProxy held = cache.getStatus(PATH, modifiedAt(MTIME), PROCESS);

    invalidated = std::async(std::launch::async, [&] { c.invalidate(cache); });
    ASSERT_EQ(invalidated.wait_for(STUCK_AFTER), std::future_status::ready) << "waited for the scan";

    held.setStatusAndUnlock(ScanCache::STATUS_BLOCKED);
    EXPECT_EQ(lookup(cache, PATH), ScanCache::STATUS_NO_VERDICT) << "a verdict made before the change was kept";
  }
}

// A waiter for the same file's verdict wakes when the entry goes, and scans
// itself.
TEST(ScanCacheLocking, WaiterForAForgottenEntryScansItself) {
  ScanCache cache;
  std::promise<void> started;
  std::future<Status> second;
  ScanCache::ItemProxy first = cache.getStatus(PATH, modifiedAt(MTIME), PROCESS);
  second = std::async(std::launch::async, [&] {
    started.set_value();
    return lookup(cache, PATH);
  });
  ASSERT_EQ(started.get_future().wait_for(STUCK_AFTER), std::future_status::ready);
  cache.invalidateFile(PATH);
  ASSERT_EQ(second.wait_for(STUCK_AFTER), std::future_status::ready);
  EXPECT_EQ(second.get(), ScanCache::STATUS_NO_VERDICT);
}

// A lookup of the same content under judgement that is not to wait (no one
// serves in its caller's place) comes back at once; one that waits comes back
// at its deadline; neither gets a verdict or a ticket, and the scan under way
// still stores its verdict.
TEST(ScanCacheLocking, AWaitForTheSameContentIsAskedForAndBounded) {
  const struct {
    const char* name;
    bool mayWait;
    std::chrono::milliseconds deadline;
    ScanCache::WaitOutcome outcome;
  } cases[] = {
      {"not to wait", false, std::chrono::minutes(5), ScanCache::WaitOutcome::NOT_WAITED},
      {"waits up to its deadline", true, std::chrono::milliseconds(200), ScanCache::WaitOutcome::TIMED_OUT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScanCache cache;
    ScanCache::ItemProxy first = cache.getStatus(PATH, modifiedAt(MTIME), PROCESS);
    int asked = 0;
    std::future<ScanCache::ItemProxy> second = std::async(std::launch::async, [&] {
      return cache.getStatus(PATH, modifiedAt(MTIME), PROCESS, true,
                             [&] {
                               ++asked;
                               return c.mayWait;
                             },
                             std::chrono::steady_clock::now() + c.deadline);
    });
    ASSERT_EQ(second.wait_for(STUCK_AFTER), std::future_status::ready);
    ScanCache::ItemProxy again = second.get();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(again.getStatus(), ScanCache::STATUS_NO_VERDICT);
    EXPECT_EQ(again.waitOutcome(), c.outcome);
    again.setStatusAndUnlock(ScanCache::STATUS_ALLOWED);
    first.setStatusAndUnlock(ScanCache::STATUS_BLOCKED);
    EXPECT_EQ(lookup(cache, PATH), ScanCache::STATUS_BLOCKED);
  }
}

// ---------------------------------------------------------------------------
// The table under the cache

ScanCache::Item itemFor(const std::string& path, long mtime = MTIME) {
  return ScanCache::Item{path, modifiedAt(mtime), ScanCache::STATUS_NO_VERDICT, PROCESS};
}

TEST(MultiSyncHashTable, InsertAppendsOnlyNewPathsAndCountsThem) {
  Table table;
  bool inserted = false;
  ScanCache::Item* first = table.insert(itemFor(PATH), inserted, nullptr);
  EXPECT_TRUE(inserted);
  ScanCache::Item* again = table.insert(itemFor(PATH, MTIME + 5), inserted, nullptr);
  EXPECT_FALSE(inserted);
  EXPECT_EQ(again, first);
  EXPECT_EQ(again->identity.mtimeSeconds, MTIME) << "a found entry is not overwritten";
  table.insert(itemFor(SAME_BUCKET_PATH), inserted, nullptr);
  EXPECT_TRUE(inserted);
  EXPECT_EQ(table.size(), 2u);
}

TEST(MultiSyncHashTable, HeldInsertHandsBackTheLockedBucketMutex) {
  Table table;
  bool inserted = false;
  qvp::Mutex* held = nullptr;
  table.insert(itemFor(PATH), inserted, &held);
  ASSERT_NE(held, nullptr);

  std::future<bool> sameBucket =
      std::async(std::launch::async, [&] { return table.erase(itemFor(SAME_BUCKET_PATH)); });
  EXPECT_EQ(sameBucket.wait_for(STILL_WAITING_AFTER), std::future_status::timeout);
  held->unlock();
  ASSERT_EQ(sameBucket.wait_for(STUCK_AFTER), std::future_status::ready);
  EXPECT_FALSE(sameBucket.get());
}

TEST(MultiSyncHashTable, EraseRemovesOnlyItsPathFromASharedBucket) {
  Table table;
  bool inserted = false;
  for (const std::string& path : {PATH, SAME_BUCKET_PATH, std::string("/same/13")}) {
    table.insert(itemFor(path), inserted, nullptr);
  }
  EXPECT_TRUE(table.erase(itemFor(SAME_BUCKET_PATH)));
  EXPECT_FALSE(table.erase(itemFor(SAME_BUCKET_PATH))) << "already gone";
  EXPECT_EQ(table.size(), 2u);
  for (const std::string& path : {PATH, std::string("/same/13")}) {
    table.insert(itemFor(path), inserted, nullptr);
    EXPECT_FALSE(inserted) << path << " was lost";
  }
  table.clear();
  EXPECT_EQ(table.size(), 0u);
}

}  // namespace
