#include "src/dlp/cap/extract/TarFilter.h"

#include <algorithm>
#include <cstring>

namespace cf {

namespace {

constexpr size_t NAME_OFFSET = 0;
constexpr size_t NAME_SIZE = 100;
constexpr size_t SIZE_OFFSET = 124;
constexpr size_t SIZE_SIZE = 12;
constexpr size_t CHECKSUM_OFFSET = 148;
constexpr size_t CHECKSUM_SIZE = 8;
constexpr size_t TYPE_OFFSET = 156;
constexpr size_t MAGIC_OFFSET = 257;

// Name records longer than this are kept only up to it; no real path comes near,
// and a forged size must not make the filter hold gigabytes.
constexpr size_t MAXIMUM_NAME_RECORD = 1024 * 1024;

// The octal number of a header field, up to its first non-octal character (a
// field that is not octal counts as 0). Leading blanks are skipped for sizes.
uint64_t readOctal(const unsigned char* field, size_t size, bool skipBlanks) {
  size_t i = 0;
  if (skipBlanks) {
    while (i < size && field[i] == ' ') ++i;
  }
  uint64_t value = 0;
  for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i) value = value * 8 + (field[i] - '0');
  return value;
}

}  // namespace

bool isTarArchive(const char* data, size_t len, const char*) {
  if (len < 512) return false;
  const unsigned char* header = reinterpret_cast<const unsigned char*>(data);
  if (std::memcmp(header + MAGIC_OFFSET, "ustar", 5) != 0) return false;
  const bool gnu = header[262] == ' ' && header[263] == ' ' && header[264] == 0;
  const bool posix = header[262] == 0 && header[263] == '0' && header[264] == '0';
  if (!gnu && !posix) return false;

  uint64_t sum = 0;
  for (size_t i = 0; i < 512; ++i) {
    const bool inChecksum = i >= CHECKSUM_OFFSET && i < CHECKSUM_OFFSET + CHECKSUM_SIZE;
    sum += inChecksum ? 0x20 : header[i];
  }
  return readOctal(header + CHECKSUM_OFFSET, CHECKSUM_SIZE, false) == sum;
}

void TarFilter::expectHeader() {
  state_ = READING_HEADER;
  headerRemaining_ = BLOCK_SIZE;
}

void TarFilter::enterPadding() {
  if (paddingRemaining_ == 0) {
    expectHeader();
  } else {
    state_ = PADDING;
  }
}

void TarFilter::onHeaderComplete() {
  dataRemaining_ = readOctal(header_ + SIZE_OFFSET, SIZE_SIZE, true);
  const uint64_t partial = dataRemaining_ % BLOCK_SIZE;
  paddingRemaining_ = partial != 0 ? static_cast<uint32_t>(BLOCK_SIZE - partial) : 0;

  const unsigned char type = header_[TYPE_OFFSET];
  if (type == 'x' || type == 'g' || type == 'X' || type == 'L' || type == 'K') {
    const bool extended = type == 'x' || type == 'g' || type == 'X';
    state_ = extended ? COLLECTING_EXTENDED_HEADER : COLLECTING_LONG_NAME;
    if (dataRemaining_ == 0) {
      if (extended) fromExtendedHeader_ = true;
      enterPadding();
    }
    return;
  }
  if (dataRemaining_ != 0) {
    state_ = MEMBER_DATA;
    updateCurrentItemName();
    return;
  }
  // A directory, link, empty file or end block: the name records before it were
  // its own, not those of the next member.
  pendingName_.clear();
  fromExtendedHeader_ = false;
  expectHeader();
}

void TarFilter::updateCurrentItemName() {
  if (!pendingName_.empty() && fromExtendedHeader_) {
    size_t lineStart = 0;
    while (lineStart < pendingName_.size()) {
      size_t lineEnd = pendingName_.find('\n', lineStart);
      if (lineEnd == std::string::npos) lineEnd = pendingName_.size();
      const size_t space = pendingName_.find(' ', lineStart);
      if (space != std::string::npos && space < lineEnd && pendingName_.compare(space + 1, 5, "path=") == 0 &&
          space + 6 <= lineEnd) {
        pendingName_ = pendingName_.substr(space + 6, lineEnd - space - 6);
        return;
      }
      lineStart = lineEnd + 1;
    }
    pendingName_.clear();
  } else if (!pendingName_.empty()) {
    if (pendingName_.back() == '\0') pendingName_.pop_back();
    return;
  }
  if (pendingName_.empty()) {
    const char* field = reinterpret_cast<const char*>(header_ + NAME_OFFSET);
    pendingName_.assign(field, strnlen(field, NAME_SIZE));
  }
}

int TarFilter::update(const char*& cursor, const char* end, char* out, size_t outSize, FilterChainState& state) {
  const size_t window = std::min(outSize, static_cast<size_t>(end - cursor));

  switch (state_) {
    case READING_HEADER: {
      const size_t count = std::min<size_t>(headerRemaining_, window);
      std::memcpy(header_ + (BLOCK_SIZE - headerRemaining_), cursor, count);
      cursor += count;
      headerRemaining_ -= static_cast<uint32_t>(count);
      if (headerRemaining_ == 0) onHeaderComplete();
      return 0;
    }

    case COLLECTING_LONG_NAME:
    case COLLECTING_EXTENDED_HEADER: {
      const size_t count = static_cast<size_t>(std::min<uint64_t>(dataRemaining_, window));
      if (pendingName_.size() < MAXIMUM_NAME_RECORD) {
        pendingName_.append(cursor, std::min(count, MAXIMUM_NAME_RECORD - pendingName_.size()));
      }
      cursor += count;
      dataRemaining_ -= count;
      if (dataRemaining_ == 0) {
        if (state_ == COLLECTING_EXTENDED_HEADER) fromExtendedHeader_ = true;
        enterPadding();
      }
      return 0;
    }

    case PADDING: {
      const size_t count = std::min<size_t>(paddingRemaining_, window);
      cursor += count;
      paddingRemaining_ -= static_cast<uint32_t>(count);
      if (paddingRemaining_ == 0) expectHeader();
      return 0;
    }

    case MEMBER_DATA: {
      if (!pendingName_.empty()) {
        setItemName(pendingName_);
        state.flags |= FilterChainState::NEW_ITEM;
        pendingName_.clear();
        fromExtendedHeader_ = false;
      }
      const size_t count = static_cast<size_t>(std::min<uint64_t>(dataRemaining_, window));
      std::memcpy(out, cursor, count);
      cursor += count;
      dataRemaining_ -= count;
      if (dataRemaining_ == 0) enterPadding();
      return static_cast<int>(count);
    }
  }
  return 0;
}

int TarFilter::finalUpdate(char*, size_t, FilterChainState&) { return 0; }

}  // namespace cf
