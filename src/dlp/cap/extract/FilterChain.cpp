#include "src/dlp/cap/extract/FilterChain.h"

#include <algorithm>
#include <cstring>

#include "src/dlp/cap/extract/FilterFactory.h"
#include "src/dlp/cap/extract/ScanProviderInterface.h"
#include "src/util/Logger.h"

namespace cf {

void FilterChain::writeTrailer(char* chunk, size_t n) {
  std::memset(chunk + n, ' ', 4);
  std::memset(chunk + n + 4, 0, 4);
}

FilterChain::FilterChain() = default;
FilterChain::~FilterChain() = default;

int FilterChain::processBytes(const char* data, size_t len, const std::string& mime, uint64_t offset,
                              ScanProviderInterface& provider, bool isFinal) {
  if (offset == 0) {
    levels_.clear();
    const ScanProviderSettings wanted = provider.getSettings();
    maxDepth_ = wanted.maxDepth;
    settings_ = wanted.settings;
    levels_.reserve(static_cast<size_t>(maxDepth_) + 1);
    current_ = FilterChainState();
    expansion_ = ExpansionBudget(settings_.limits().expansionBudget);
    head_.clear();
    headMime_ = mime;
    stream_ = StreamState::GATHERING;
  }

  if (stream_ == StreamState::NONE) return provider.scanData(data, len, *this);

  if (stream_ == StreamState::GATHERING) {
    if (!isFinal && head_.size() + len < SELECTION_WINDOW) {
      head_.append(data, len);
      return 0;
    }
    if (!head_.empty()) {
      head_.append(data, len);
      data = head_.data();
      len = head_.size();
    }
    stream_ = StreamState::RUNNING;
    std::unique_ptr<DataFilter> top = createFilterForContent(data, len, headMime_, std::string(), nullptr, settings_,
                                                             nullptr);
    if (!top) top = makeDefaultFilter(settings_);
    levels_.emplace_back();
    levels_.back().filter = std::move(top);
    const int result = runLevel(data, len, provider, isFinal, FilterChainState());
    std::string().swap(head_);
    return result;
  }

  if (levels_.empty()) return provider.scanData(data, len, *this);
  return runLevel(data, len, provider, isFinal, FilterChainState());
}

std::string FilterChain::getCurrentItemName(const char* separator) const {
  const char* joint = separator != nullptr ? separator : "";
  std::string name;
  for (size_t i = 0; i <= current_.level && i < levels_.size(); ++i) {
    const std::string& part = levels_[i].filter->itemName();
    if (i > 0 && !(i == current_.level && part.empty())) name += joint;
    name += part;
  }
  return name;
}

int FilterChain::runLevel(const char* data, size_t len, ScanProviderInterface& provider, bool isFinal,
                          FilterChainState state) {
  const uint32_t level = state.level;
  if (level >= levels_.size()) return provider.scanData(data, len, *this);

  state.expansion = &expansion_;
  current_ = state;
  DataFilter* filter = levels_[level].filter.get();
  char* out = outputBuffer(level);
  const FilterChainState deeper{level + 1, 0};

  if (len != 0) {
    const char* cursor = data;
    const char* const end = data + len;
    while (cursor < end) {
      state.flags &= static_cast<uint8_t>(~FilterChainState::CALL_FLAGS);
      const std::string nameBefore = filter->itemName();
      const char* const before = cursor;
      int n = filter->update(cursor, end, out, CHUNK_SIZE, state);
      if (n == 0 && cursor == before && (state.flags & FilterChainState::CALL_FLAGS) == 0) {
        // A filter that neither reads, writes nor announces would be called forever.
        QLOG_ERROR("Filter at level %u made no progress, dropping the rest of its input", level);
        n = -1;
      }
      tellSkippedContent(state, provider);

      int stopped = 0;
      const CallOutput output = takeCallOutput(level, filter, nameBefore, n, state, out, provider, stopped);
      if (output == CallOutput::STOPPED) return stopped;
      if (output == CallOutput::METADATA_SCANNED) continue;

      const int result = levels_[level].itemPending ? holdItemOutput(level, out, static_cast<size_t>(n), provider)
                                                    : runLevel(out, static_cast<size_t>(n), provider, false, deeper);
      if (result != 0) return result;
    }
  }

  if (!isFinal) return 0;

  for (;;) {
    state.flags &= static_cast<uint8_t>(~FilterChainState::CALL_FLAGS);
    const std::string nameBefore = filter->itemName();
    const int n = filter->finalUpdate(out, CHUNK_SIZE, state);
    tellSkippedContent(state, provider);

    int stopped = 0;
    const CallOutput output = takeCallOutput(level, filter, nameBefore, n, state, out, provider, stopped);
    if (output == CallOutput::STOPPED) return stopped;
    if (output == CallOutput::METADATA_SCANNED) {
      if (n > 0) continue;
      return 0;
    }

    if (n > 0) {
      const int result = levels_[level].itemPending ? holdItemOutput(level, out, static_cast<size_t>(n), provider)
                                                    : runLevel(out, static_cast<size_t>(n), provider, false, deeper);
      if (result != 0) return result;
      continue;
    }

    // The filter is done: its last item starts if it has not yet, then the deeper
    // levels finish.
    const int started = startPendingItem(level, provider);
    if (started != 0) return started;
    return runLevel(out, 0, provider, true, deeper);
  }
}

void FilterChain::tellSkippedContent(FilterChainState& state, ScanProviderInterface& provider) {
  if (!state.contentSkipped()) return;
  // The item a filter reads is named by the levels above it; the filter's cause
  // names what it skipped inside.
  std::string container;
  for (uint32_t i = 0; i < state.level && i < levels_.size(); ++i) {
    if (i > 0) container += "//";
    container += levels_[i].filter->itemName();
  }
  const std::string reason = container.empty() ? state.skipCause : container + ": " + state.skipCause;
  state.flags &= static_cast<uint8_t>(~FilterChainState::CONTENT_SKIPPED);
  state.skipCause.clear();
  provider.scanCutShort(reason, *this);
}

FilterChain::CallOutput FilterChain::takeCallOutput(uint32_t level, DataFilter* filter, const std::string& nameBefore,
                                                    int n, const FilterChainState& state, char* out,
                                                    ScanProviderInterface& provider, int& stopped) {
  const auto stop = [&stopped](int result) {
    stopped = result;
    return CallOutput::STOPPED;
  };
  if (n < 0 || state.newItem()) {
    // The deeper levels finish the previous item under its own name first.
    const std::string announced = filter->itemName();
    filter->setItemName(nameBefore);
    const int flushed = finishItem(level, provider);
    filter->setItemName(announced);
    if (flushed == 1 || (n >= 0 && flushed != 0)) return stop(flushed);
  }
  if (n < 0) return stop(level == 0 ? -1 : 0);
  if (n > 0) writeTrailer(out, static_cast<size_t>(n));

  if (state.newItem()) {
    if (state.metadataOutput()) {
      if (onNewFilterItem(provider, state, filter, out, static_cast<size_t>(n)) == 1) return stop(1);
    } else {
      Level& announcing = levels_[level];
      announcing.itemPending = true;
      announcing.pendingLength = 0;
      announcing.pendingFlags = state.flags;
    }
  }

  if (!state.metadataOutput()) return CallOutput::DATA;
  const int started = startPendingItem(level, provider);
  if (started != 0) return stop(started);
  current_ = state;
  if (provider.scanMetadata(out, static_cast<size_t>(n), *this) == 1) return stop(1);
  return CallOutput::METADATA_SCANNED;
}

int FilterChain::finishItem(uint32_t level, ScanProviderInterface& provider) {
  const int started = startPendingItem(level, provider);
  if (started != 0) return started;
  if (levels_.size() <= static_cast<size_t>(level) + 1) return 0;
  return runLevel(outputBuffer(level), 0, provider, true, FilterChainState{level + 1, 0});
}

int FilterChain::holdItemOutput(uint32_t level, char* out, size_t n, ScanProviderInterface& provider) {
  char* pending = pendingBuffer(level);
  size_t& held = levels_[level].pendingLength;
  const size_t taken = std::min(CHUNK_SIZE - held, n);
  std::memcpy(pending + held, out, taken);
  held += taken;
  if (held < CHUNK_SIZE) return 0;

  const int started = startPendingItem(level, provider);
  if (started != 0 || taken == n) return started;
  // The rest of this output follows the item's first chunk.
  const size_t rest = n - taken;
  std::memmove(out, out + taken, rest);
  writeTrailer(out, rest);
  return runLevel(out, rest, provider, false, FilterChainState{level + 1, 0});
}

int FilterChain::startPendingItem(uint32_t level, ScanProviderInterface& provider) {
  Level& announcing = levels_[level];
  if (!announcing.itemPending) return 0;
  announcing.itemPending = false;
  const size_t n = announcing.pendingLength;
  announcing.pendingLength = 0;
  const FilterChainState itemState{level, announcing.pendingFlags};
  DataFilter* filter = announcing.filter.get();

  char* pending = pendingBuffer(level);
  if (n > 0) writeTrailer(pending, n);
  if (onNewFilterItem(provider, itemState, filter, pending, n) == 1) return 1;
  return runLevel(pending, n, provider, false, FilterChainState{level + 1, 0});
}

int FilterChain::onNewFilterItem(ScanProviderInterface& provider, const FilterChainState& state, DataFilter* filter,
                                 const char* data, size_t n) {
  current_ = state;
  if (provider.beforeBeginNewItem(*this) == 1) return 1;

  std::string mime;
  if (n > 0) {
    FilePropertiesCheckOptions options;
    options.fileSize = 1;
    options.whitelistedLocation = 1;
    options.blacklistedNames = 1;
    if (provider.getNewItemMimeType(data, n, *this, mime, options) == 1) return 1;
  }

  const size_t childLevel = static_cast<size_t>(state.level) + 1;
  levels_.resize(childLevel);
  if (childLevel >= maxDepth_) return provider.afterBeginNewItem(*this, settings_);

  std::unique_ptr<DataFilter> child =
      createFilterForContent(data, n, mime, getCurrentItemName("//"), filter, settings_, &state);
  FilterSettings childSettings = settings_;
  if (child) {
    childSettings = child->settings();
    levels_.emplace_back();
    levels_.back().filter = std::move(child);
  }

  if (state.base64Content()) {
    QLOG_DEBUG("Base64 encoded content, skipping file type check");
    return 0;
  }
  return provider.afterBeginNewItem(*this, childSettings);
}

char* FilterChain::outputBuffer(uint32_t level) { return levelBuffer(outputs_, level); }

char* FilterChain::pendingBuffer(uint32_t level) { return levelBuffer(pendings_, level); }

char* FilterChain::levelBuffer(std::vector<std::unique_ptr<char[]>>& buffers, uint32_t level) {
  if (buffers.size() <= level) buffers.resize(static_cast<size_t>(level) + 1);
  if (!buffers[level]) {
    buffers[level].reset(new char[LEAD_BYTES + CHUNK_SIZE + TRAILER_BYTES]);
    std::memset(buffers[level].get(), ' ', LEAD_BYTES);
  }
  return buffers[level].get() + LEAD_BYTES;
}

}  // namespace cf
