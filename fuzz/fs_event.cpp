// Bytes as the kernel's file-event stream delivers them, through the monitor's
// own record loop. The buffer is exactly the bytes read, so a read at or past
// their end stops the run; the loop ends with the offset of a cut record inside
// the buffer, and every event it keeps is a traced operation on a regular file.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fsevent/FileSystemMonitor.h"
#include "fsevent/FsEvent.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<char[]> buffer(new char[size == 0 ? 1 : size]);
  if (size > 0) memcpy(buffer.get(), data, size);
  const long length = static_cast<long>(size);
  qvp::FsEvent event;
  bool fatal = false;
  const long cut = qvp::FileSystemMonitor::parseRecords(buffer.get(), length, event, fatal, [](qvp::FsEvent& kept) {
    FUZZ_REQUIRE(!kept.path.empty());
    FUZZ_REQUIRE(kept.deviceNumber != 0);
    FUZZ_REQUIRE((static_cast<uint16_t>(kept.mode) & 0xF000) == 0x8000);
    FUZZ_REQUIRE(kept.eventType == 6 || kept.eventType == 8 || kept.eventType == 9);
  });
  FUZZ_REQUIRE(cut >= 0 && cut <= length);
  return 0;
}
