#include "src/dlp/cap/extract/SpoolFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "support/FilterTestSupport.h"
#include "support/TempRoot.h"

// The documents whose readers need a whole file are spooled to a private
// temporary file. When that file cannot be made or written the document goes
// unread: that is logged with the kind, the item and errno, and the scan says
// that it was cut short.

namespace {

// A file on /dev/full: every write that reaches the device fails with ENOSPC.
struct FullDevice {
  FILE* file = std::fopen("/dev/full", "w");
  ~FullDevice() {
    if (file != nullptr) std::fclose(file);
  }
};

TEST(SpoolFile, AWriteThatReachesAFullDiskFailsWithItsErrno) {
  FullDevice full;
  ASSERT_NE(full.file, nullptr);
  // More than the stream holds back: the write reaches the device at once.
  const std::string large(1 << 20, 'x');
  const char* cursor = large.data();
  errno = 0;
  EXPECT_EQ(cf::spoolInput(full.file, cursor, large.data() + large.size()), -1);
  EXPECT_EQ(errno, ENOSPC);
}

TEST(SpoolFile, AWriteHeldBackByTheStreamFailsAtTheFlush) {
  FullDevice full;
  ASSERT_NE(full.file, nullptr);
  const std::string small = "a few bytes";
  const char* cursor = small.data();
  ASSERT_EQ(cf::spoolInput(full.file, cursor, small.data() + small.size()), 0);
  EXPECT_EQ(cursor, small.data() + small.size());
  errno = 0;
  EXPECT_FALSE(cf::flushSpoolFile(full.file));
  EXPECT_EQ(errno, ENOSPC);

  qvp_test::TempRoot root;
  const std::string path = root.path("/spooled");
  FILE* file = std::fopen(path.c_str(), "w+b");
  ASSERT_NE(file, nullptr);
  cursor = small.data();
  ASSERT_EQ(cf::spoolInput(file, cursor, small.data() + small.size()), 0);
  EXPECT_TRUE(cf::flushSpoolFile(file));
  std::fclose(file);
  EXPECT_EQ(filter_test::readFile(path), small);
}

TEST(SpoolFile, AFailureNamesKindItemAndErrnoAndCutsTheScanShort) {
  const struct {
    const char* kind;
    const char* item;
    cf::SpoolStep step;
    int error;
    const char* logged;
    const char* cause;
  } cases[] = {
      {"PDF", "", cf::SpoolStep::CREATE, ENOENT,
       "ERROR  PDF document left unread: its temporary file could not be made, errno: 2,No such file or directory [",
       "PDF document left unread: its temporary file could not be made, errno: 2"},
      {"Word", "docs/minutes.doc", cf::SpoolStep::WRITE, ENOSPC,
       "ERROR  Word document 'docs/minutes.doc' left unread: its temporary file could not be written, errno: "
       "28,No space left on device [",
       "Word document left unread: its temporary file could not be written, errno: 28"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    qvp_test::TempRoot root;
    root.enableLog();
    cf::FilterChainState state;
    cf::reportSpoolFailure(c.kind, c.item, c.step, c.error, state);
    EXPECT_NE(root.logText().find(c.logged), std::string::npos) << root.logText();
    EXPECT_TRUE(state.contentSkipped());
    EXPECT_EQ(state.skipCause, c.cause);
  }
}

}  // namespace
