#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "src/dlp/cap/extract/DataFilter.h"
#include "src/dlp/cap/extract/ExpansionBudget.h"
#include "src/dlp/cap/extract/FilterChainState.h"
#include "src/dlp/cap/extract/FilterSettings.h"
#include "src/util/NonCopyable.h"

namespace cf {

class ScanProviderInterface;

// Runs a stack of filters, one per nesting level, over a stream fed chunk by chunk.
// Level 0 reads the caller's bytes, level n+1 reads the output of level n, and the
// deepest output goes to the provider's scanData. When a filter announces an
// embedded item the chain asks the provider about it, drops the deeper levels and
// chooses a filter for the item's content. Text is handed on in chunks of at most
// 65,536 bytes, each with 4 spaces before it and 4 spaces and 4 zero bytes after it,
// so detectors that look one character past a chunk's edge see a delimiter.
//
// A filter is chosen from the first bytes of its content. Those are gathered first:
// up to 256 KiB of the stream (or all of it when it is shorter) for the top level,
// and up to one output chunk of the announcing filter (or the whole item when it is
// shorter) for an embedded item. So the choice does not depend on how the caller or
// the parent filter happened to cut the bytes.
//
// Each stream has one expansion budget, from the provider's settings, that every
// filter call sees in its state; content a filter leaves unread is told to the
// provider with the item it reads.
class FilterChain : qvp::NonCopyable {
 public:
  // Bytes of one output chunk of a level.
  static constexpr size_t CHUNK_SIZE = 65536;
  // Every chunk handed on has 4 spaces before it, and 4 spaces and 4 zero bytes
  // after it, so that a detector looking a few bytes beyond a chunk sees a delimiter.
  static constexpr size_t LEAD_BYTES = 4;
  static constexpr size_t TRAILER_BYTES = 8;
  // Writes the trailer behind a chunk of `n` bytes; the buffer has room for it.
  static void writeTrailer(char* chunk, size_t n);
  // Bytes of a stream gathered before its top filter is chosen.
  static constexpr size_t SELECTION_WINDOW = 256 * 1024;

  FilterChain();
  ~FilterChain();

  // Feeds one chunk of a stream. `offset` 0 starts a new stream, whose MIME type is
  // `mime` (ignored otherwise); `isFinal` marks the last chunk. Returns 1 when a
  // provider call stopped the chain, -1 when the top filter failed (the caller
  // stops feeding), 0 otherwise.
  int processBytes(const char* data, size_t len, const std::string& mime, uint64_t offset,
                   ScanProviderInterface& provider, bool isFinal);

  // The item names of levels 0 up to the running level joined by `separator`; the
  // separator is left out before a running level that has no name.
  std::string getCurrentItemName(const char* separator) const;

  uint32_t maxDepth() const { return maxDepth_; }
  const FilterSettings& settings() const { return settings_; }
  const FilterChainState& currentState() const { return current_; }
  // Number of levels that hold a filter, and the filter of one of them.
  size_t depth() const { return levels_.size(); }
  const DataFilter* filterAt(size_t level) const { return levels_[level].filter.get(); }

 private:
  struct Level {
    std::unique_ptr<DataFilter> filter;
    // The first output of an item this level announced, gathered until it can
    // choose the item's filter.
    bool itemPending = false;
    size_t pendingLength = 0;
    uint8_t pendingFlags = 0;
  };
  enum class StreamState { NONE, GATHERING, RUNNING };
  // What became of one filter call's output: the chain stopped (with a result for
  // the caller), the output was metadata and went to the provider, or it is data
  // for the deeper levels.
  enum class CallOutput { STOPPED, METADATA_SCANNED, DATA };

  int runLevel(const char* data, size_t len, ScanProviderInterface& provider, bool isFinal,
               FilterChainState state);
  // Handles the `n` bytes (-1 for a failure) that one call of the level's filter
  // wrote to `out` with `state`: the previous item finishes under `nameBefore`, the
  // trailer is written, a new item is announced or held, and metadata goes to the
  // provider. On STOPPED `stopped` holds what runLevel returns.
  CallOutput takeCallOutput(uint32_t level, DataFilter* filter, const std::string& nameBefore, int n,
                            const FilterChainState& state, char* out, ScanProviderInterface& provider, int& stopped);
  // Hands a filter's note of skipped content to the provider, with the item it
  // reads, and clears it from `state`.
  void tellSkippedContent(FilterChainState& state, ScanProviderInterface& provider);
  int finishItem(uint32_t level, ScanProviderInterface& provider);
  int startPendingItem(uint32_t level, ScanProviderInterface& provider);
  // Adds `n` bytes of the level's output `out` to the item start it gathers; a full
  // start begins the item, and the rest of `out` follows it.
  int holdItemOutput(uint32_t level, char* out, size_t n, ScanProviderInterface& provider);
  int onNewFilterItem(ScanProviderInterface& provider, const FilterChainState& state, DataFilter* filter,
                      const char* data, size_t n);
  char* outputBuffer(uint32_t level);
  char* pendingBuffer(uint32_t level);
  static char* levelBuffer(std::vector<std::unique_ptr<char[]>>& buffers, uint32_t level);

  std::vector<Level> levels_;
  uint32_t maxDepth_ = 5;
  FilterSettings settings_{FilterSettings::EXTRACT_METADATA};
  FilterChainState current_;
  // Shared by every filter of the stream; renewed with each stream.
  ExpansionBudget expansion_;

  StreamState stream_ = StreamState::NONE;
  std::string head_;
  std::string headMime_;

  // Per level, kept across items: the output chunk and the gathered item start,
  // each with room for the spaces before and the trailer after a chunk.
  std::vector<std::unique_ptr<char[]>> outputs_;
  std::vector<std::unique_ptr<char[]>> pendings_;
};

}  // namespace cf
