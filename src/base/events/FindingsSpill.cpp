#include "src/base/events/FindingsSpill.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "src/util/FileUtil.h"
#include "src/util/Logger.h"
#include "src/util/SafeOpen.h"
#include "src/util/TempFiles.h"

namespace qvp {

namespace {

const char SPILL_NAME_TEMPLATE[] = "qvp-XXXXXXXX";
// No finding comes near this: one that does is not spilled, and a length past
// it read back is damage.
const uint32_t RECORD_LIMIT = uint32_t{1} << 20;

std::atomic<uint64_t> g_spilledBytes{0};
std::atomic<size_t> g_spills{0};

void putNumber(std::string& out, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

void putText(std::string& out, const std::string& text) {
  putNumber(out, text.size(), 4);
  out += text;
}

// Reads what putNumber and putText wrote, never past the record's end.
class RecordReader {
 public:
  explicit RecordReader(const std::string& record) : record_(record) {}

  bool number(uint64_t& value, size_t bytes) {
    if (record_.size() - at_ < bytes) return false;
    value = 0;
    for (size_t i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(static_cast<unsigned char>(record_[at_ + i])) << (8 * i);
    at_ += bytes;
    return true;
  }
  bool text(std::string& value) {
    uint64_t length = 0;
    if (!number(length, 4) || record_.size() - at_ < length) return false;
    value.assign(record_, at_, static_cast<size_t>(length));
    at_ += static_cast<size_t>(length);
    return true;
  }
  bool atEnd() const { return at_ == record_.size(); }

 private:
  const std::string& record_;
  size_t at_ = 0;
};

std::string encode(const DispatchedFinding& finding) {
  std::string record;
  putNumber(record, static_cast<uint32_t>(finding.type), 4);
  putNumber(record, static_cast<uint64_t>(finding.fileSize), 8);
  putNumber(record, finding.objectId, 8);
  putNumber(record, (finding.hideNotifications ? 1u : 0u) | (finding.noFileContent ? 2u : 0u), 1);
  for (const std::string* text : {&finding.path, &finding.threatName, &finding.matchedText, &finding.processName,
                                  &finding.policyName, &finding.ruleName}) {
    putText(record, *text);
  }
  // The parameters a finding carries are texts.
  const Json::Value& values = finding.parameters.values();
  const std::vector<std::string> names = values.isObject() ? values.getMemberNames() : std::vector<std::string>();
  std::vector<std::pair<std::string, std::string>> texts;
  for (const std::string& name : names) {
    if (values[name].isString()) texts.emplace_back(name, values[name].asString());
  }
  putNumber(record, texts.size(), 4);
  for (const auto& entry : texts) {
    putText(record, entry.first);
    putText(record, entry.second);
  }
  return record;
}

bool decode(const std::string& record, DispatchedFinding& finding) {
  RecordReader reader(record);
  uint64_t type = 0;
  uint64_t fileSize = 0;
  uint64_t flags = 0;
  uint64_t parameters = 0;
  uint64_t objectId = 0;
  if (!reader.number(type, 4) || !reader.number(fileSize, 8) || !reader.number(objectId, 8) ||
      !reader.number(flags, 1)) {
    return false;
  }
  finding.objectId = static_cast<unsigned long long>(objectId);
  finding.type = static_cast<int>(static_cast<uint32_t>(type));
  finding.fileSize = static_cast<int64_t>(fileSize);
  finding.hideNotifications = (flags & 1u) != 0;
  finding.noFileContent = (flags & 2u) != 0;
  for (std::string* text : {&finding.path, &finding.threatName, &finding.matchedText, &finding.processName,
                            &finding.policyName, &finding.ruleName}) {
    if (!reader.text(*text)) return false;
  }
  if (!reader.number(parameters, 4)) return false;
  for (uint64_t i = 0; i < parameters; ++i) {
    std::string name;
    std::string value;
    if (!reader.text(name) || !reader.text(value)) return false;
    finding.parameters.set(name.c_str(), value);
  }
  return reader.atEnd();
}

}  // namespace

std::unique_ptr<FindingsSpill> FindingsSpill::create() {
  if (g_spills.fetch_add(1) >= SPILLS_LIMIT) {
    --g_spills;
    QLOG_ERROR("findings not spilled: %zu spills are open", SPILLS_LIMIT);
    return nullptr;
  }
  std::string folder;
  file_util::getTempPath(folder);
  std::string path = folder + SPILL_NAME_TEMPLATE;
  const int fd = file_util::createUniqueFile(path, O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    --g_spills;
    QLOG_ERROR("findings spill not created in '%s', errno: %d, %s", folder.c_str(), error, strerror(error));
    return nullptr;
  }
  if (unlink(path.c_str()) != 0) {
    // A file that keeps its name could outlive the findings: not used.
    const int error = errno;
    --g_spills;
    QLOG_ERROR("findings spill '%s' not unlinked, errno: %d, %s", path.c_str(), error, strerror(error));
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<FindingsSpill>(new FindingsSpill(fd));
}

FindingsSpill::~FindingsSpill() {
  close(fd_);
  g_spilledBytes -= size_;
  --g_spills;
}

bool FindingsSpill::append(const DispatchedFinding& finding) {
  const std::string record = encode(finding);
  if (record.size() > RECORD_LIMIT) return false;
  std::string bytes;
  putNumber(bytes, record.size(), 4);
  bytes += record;
  if (g_spilledBytes.fetch_add(bytes.size()) + bytes.size() > SPILLED_BYTES_LIMIT) {
    g_spilledBytes -= bytes.size();
    return false;
  }
  if (pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(size_)) != static_cast<ssize_t>(bytes.size())) {
    const int error = errno;
    g_spilledBytes -= bytes.size();
    QLOG_ERROR("findings spill not written, errno: %d, %s", error, strerror(error));
    return false;
  }
  size_ += bytes.size();
  ++added_;
  return true;
}

std::vector<DispatchedFinding> FindingsSpill::readNext(size_t count) {
  std::vector<DispatchedFinding> findings;
  while (findings.size() < count && read_ < added_) {
    char header[4];
    uint64_t length = 0;
    std::string record;
    bool read = file_util::readOpenFileAt(fd_, header, sizeof header, readOffset_) == static_cast<ssize_t>(sizeof header);
    if (read) {
      for (size_t i = 0; i < sizeof header; ++i) length |= static_cast<uint64_t>(static_cast<unsigned char>(header[i])) << (8 * i);
      read = length <= RECORD_LIMIT;
    }
    if (read) {
      record.resize(static_cast<size_t>(length));
      read = file_util::readOpenFileAt(fd_, &record[0], record.size(), readOffset_ + sizeof header) ==
             static_cast<ssize_t>(record.size());
    }
    DispatchedFinding finding;
    if (!read || !decode(record, finding)) {
      QLOG_ERROR("findings spill unreadable: %zu findings not stored", added_ - read_);
      read_ = added_;
      break;
    }
    readOffset_ += sizeof header + length;
    ++read_;
    findings.push_back(std::move(finding));
  }
  return findings;
}

}  // namespace qvp
