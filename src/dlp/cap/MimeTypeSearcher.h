#pragma once

namespace cf {

// The index from monitored MIME type to the policies that monitor it. No type
// is recorded yet, so the index is always empty.
class MimeTypeSearcher {
 public:
  void clear() {}
  void buildIndex() {}
};

}  // namespace cf
