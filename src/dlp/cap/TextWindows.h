#pragma once

#include <cstddef>

namespace cf {

// How a long buffer is cut for a search whose cost and memory are to stay
// bounded whatever the buffer's size: each window owns a stretch of about
// `ownedSize` bytes and also holds at least `margin` bytes either side of it, so
// that whatever a finding in the owned stretch spans and whatever its checks look
// at lies inside the window. Window edges fall just after ASCII white space: the
// bytes on either side of such an edge are lower-cased as they are in the whole
// buffer, and no identifier, address or keyword check walks across white space
// further than the margin. An `ownedSize` of 0 asks for no windows at all.
struct TextWindowing {
  std::size_t ownedSize = 0;
  std::size_t margin = 0;
};

// One window of a buffer, as offsets into it: the window holds [begin, end) and
// owns [ownedBegin, ownedEnd). The owned stretches of successive windows follow
// each other without gap or overlap from the buffer's start to its end.
struct TextWindow {
  std::size_t begin;
  std::size_t end;
  std::size_t ownedBegin;
  std::size_t ownedEnd;
};

// Cuts `length` bytes at `text` into windows, one at a time.
class TextWindows {
 public:
  TextWindows(const char* text, std::size_t length, const TextWindowing& windowing);

  // True when the buffer is short enough, or windowing off, so that one search
  // over the whole of it is the way.
  bool single() const;

  // The window that owns the bytes from `ownedBegin` on (0 for the first; the
  // previous window's ownedEnd for the next). The last window's ownedEnd is the
  // buffer's length.
  TextWindow windowFrom(std::size_t ownedBegin) const;

 private:
  // The first offset after `from` (or `from` itself) that follows a white-space
  // byte; the buffer's length when there is none.
  std::size_t edgeAtOrAfter(std::size_t from) const;
  // The last offset at or before `from` that follows a white-space byte; 0 when
  // there is none.
  std::size_t edgeAtOrBefore(std::size_t from) const;

  const char* text_;
  std::size_t length_;
  TextWindowing windowing_;
};

}  // namespace cf
