#pragma once
// The kernel's file-system event device as the daemon's file tracing reads it
// (see <sys/fsevents.h>): records built the way the kernel writes them, and a
// peer that serves "/dev/fsevents" below the current platform root and writes
// what the test gives it to the daemon's connection.

#include <cstdint>
#include <string>

namespace qvp_test {

// One kernel record, little-endian: type word, process id, arguments (2-byte
// type, 2-byte length, data), end marker 0xB33F.
class FsEventRecord {
 public:
  explicit FsEventRecord(uint32_t typeWord, uint32_t processId = 4242);

  // A NUL-terminated path (argument type 2 unless given).
  FsEventRecord& path(const std::string& path, uint16_t argumentType = 2);
  FsEventRecord& device(uint32_t deviceNumber);
  // The file mode, as the kernel writes it: 32 bits.
  FsEventRecord& mode(uint32_t mode);
  FsEventRecord& userId(uint32_t uid);
  FsEventRecord& timestamp(uint64_t value);
  // Any argument, data as given.
  FsEventRecord& argument(uint16_t type, const std::string& data);
  std::string bytes() const;

 private:
  std::string bytes_;
};

// The 10-byte record that says the kernel dropped events.
std::string eventsDroppedRecord();
// A record of a regular file (mode 0100644) on `deviceNumber`.
std::string fileRecord(uint32_t kernelType, const std::string& path, uint32_t deviceNumber,
                       uint32_t mode = 0100644);

// Serves "/dev/fsevents" below the platform root current when it is made.
class FsEventsPeer {
 public:
  FsEventsPeer();
  ~FsEventsPeer();
  FsEventsPeer(const FsEventsPeer&) = delete;
  FsEventsPeer& operator=(const FsEventsPeer&) = delete;

  bool isListening() const { return listener_ >= 0; }
  // Accepts the daemon's connection, waiting up to `timeoutMs`; the newest one is
  // the one written to.
  bool acceptConnection(int timeoutMs = 5000);
  // Writes all of `bytes` to the accepted connection.
  bool write(const std::string& bytes);
  // Bytes written that the daemon has not read yet.
  long unreadBytes() const;

 private:
  std::string path_;
  int listener_ = -1;
  int connection_ = -1;
};

}  // namespace qvp_test
