#pragma once

// What the benchmarks of the legacy office readers share: a text output that only
// counts, documents written once to temporary files, and the walk that reads one
// stream of a compound file held in memory.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "src/dlp/cap/catdoc/OleDocState.h"
#include "src/dlp/cap/catdoc/OleReader.h"

namespace qvp_bench {

// Text output that only counts: `state->user` is the std::uint64_t of text bytes.
inline int countTextBytes(const char* text, int length, _OleDocState* state) {
  auto* count = static_cast<std::uint64_t*>(state->user);
  *count += length < 0 ? std::strlen(text) : static_cast<std::size_t>(length);
  return 0;
}

// Never destroyed: the exit handler that removes the files still reads it.
inline std::vector<std::string>& temporaryFiles() {
  static auto* files = new std::vector<std::string>();
  return *files;
}

// Writes `bytes` to a new file "/tmp/<prefix>-XXXXXX", removed when the program
// exits, and gives its path; stops the program when the file cannot be written.
inline std::string temporaryFileOf(const std::string& prefix, const std::string& bytes) {
  std::string path = "/tmp/" + prefix + "-XXXXXX";
  const int fd = mkstemp(&path[0]);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  close(fd);
  if (temporaryFiles().empty()) {
    std::atexit([] {
      for (const std::string& file : temporaryFiles()) unlink(file.c_str());
    });
  }
  temporaryFiles().push_back(path);
  return path;
}

// Reads every stream named `name` of the compound file held in `bytes` with
// `reader` (do_table, do_ppt), its text going to `textOut` with `user`; false
// when the compound file cannot be opened.
inline bool readCompoundStream(const std::string& bytes, const char* name, void (*reader)(void*, _OleDocState*),
                               TextOutFunction textOut, void* user) {
  FILE* file = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  _OleDocState* document = catdoc_state_create(textOut, user);
  if (file == nullptr || document == nullptr || ole_init(file, document) == nullptr) {
    if (document != nullptr) catdoc_state_destroy(document);
    if (file != nullptr) std::fclose(file);
    return false;
  }
  while (_oleEntry* entry = ole_readdir(file, document)) {
    if (std::strcmp(entry->name, name) == 0 && ole_open(entry) == 0) {
      set_ole_func(document);
      reader(entry, document);
      set_std_func(document);
    }
    ole_close(entry);
  }
  catdoc_state_destroy(document);
  std::fclose(file);
  return true;
}

}  // namespace qvp_bench
