#pragma once

// A multi-pattern byte matcher: a trie with Aho-Corasick failure links. Patterns
// are added while the automaton is open; finalizing computes the failure links,
// merges the outputs and freezes it; then any number of threads may search it at
// once. Plain C structures and malloc'ed memory, so the structure can be embedded
// by value. It knows nothing of encodings or letter case: every pattern and text
// is bytes.

#include <cstddef>
#include <cstdint>

extern "C" {

// The longest pattern the automaton takes.
#define AC_PATTERN_MAX_LENGTH 256

// A pattern as the caller describes it. Copied by value into the automaton, which
// never owns the bytes: they must stay valid as long as the automaton is used.
typedef struct AC_STRING {
  const unsigned char* data;
  std::uint32_t length;
  // Returned unchanged with every match.
  void* tag;
} AC_STRING;

struct ac_node;

// One outgoing edge of a state. The byte is compared as a signed character, which
// fixes the order of the sorted edge arrays.
typedef struct ac_edge {
  char byte;
  struct ac_node* next;
} ac_edge;

// One trie state.
typedef struct ac_node {
  // The state to fall back to when no edge fits; null only for the root.
  struct ac_node* failure;
  // The patterns that end here: its own first, then those of its failure chain,
  // nearest first (after finalizing). No two of one array have the same length.
  AC_STRING* matched;
  std::uint16_t depth;
  // At least one pattern ends here, directly or through the failure chain.
  std::uint16_t final;
  std::uint16_t matchedCount;
  std::uint16_t matchedCapacity;
  // In insertion order until finalizing, then sorted by byte.
  ac_edge* edges;
  std::uint16_t edgeCount;
  std::uint16_t edgeCapacity;
  // The node's state in the search table, numbered when finalizing (it fills
  // what would be padding).
  std::uint32_t state;
} ac_node;

// Built for each position at which patterns end.
typedef struct AC_MATCH {
  // Every pattern that ends at `position`.
  AC_STRING* patterns;
  // Index in the text just after the last byte of the matches.
  std::size_t position;
  std::uint32_t count;
} AC_MATCH;

// A text to search.
typedef struct AC_TEXT {
  const unsigned char* data;
  std::uint32_t length;
} AC_TEXT;

// Called at every position at which patterns end; a non-zero result ends the search.
typedef int (*AC_MATCH_CALLBACK)(AC_MATCH* match, void* param);

struct ac_search_table;

// The automaton. Its owner embeds it by value; the automaton never allocates or
// frees this structure itself.
typedef struct AC_AUTOMATA {
  ac_node* root;
  // Every node in creation order, the root first.
  ac_node** nodes;
  std::uint32_t nodeCount;
  std::uint32_t nodeCapacity;
  AC_MATCH_CALLBACK matchCallback;
  // 1 while patterns may be added, 0 after finalizing.
  std::uint32_t open;
  std::uint32_t patternCount;
  // For each byte, 1 + the position of the root's edge for it in the root's sorted
  // edges; 0 when the root has no such edge. Wide enough for all 256 bytes.
  std::uint16_t rootTable[256];
  // Faster transitions for the search, built when finalizing; null while open.
  struct ac_search_table* searchTable;
} AC_AUTOMATA;

// Result codes of ac_automata_add_string.
enum {
  AC_ADDED = 0,
  AC_DUPLICATE = 1,
  AC_TOO_LONG = 2,
  AC_EMPTY = 3,
  AC_FINALIZED = 4,
};

// Clears the structure, creates the root, stores the callback and opens it.
void ac_automata_init(AC_AUTOMATA* automaton, AC_MATCH_CALLBACK callback);

// Adds one pattern: AC_ADDED, AC_DUPLICATE (the same bytes were added before; the
// earlier pattern and its tag stay), AC_TOO_LONG, AC_EMPTY or AC_FINALIZED,
// tested in the order finalized, empty, too long.
int ac_automata_add_string(AC_AUTOMATA* automaton, const AC_STRING* pattern);

// Finalizes: failure links, merged outputs, sorted edges, root table; closes it.
void ac_automata_locate_failure(AC_AUTOMATA* automaton);

// Runs the text through the automaton, calling the callback at every position at
// which patterns end, until the text ends or the callback returns non-zero. Does
// nothing while the automaton is open. Allocates nothing.
void ac_automata_search(const AC_AUTOMATA* automaton, const AC_TEXT* text, void* param);

// Frees every node and the node list; the structure and the pattern bytes stay.
// ac_automata_init may follow to start over.
void ac_automata_release(AC_AUTOMATA* automaton);

// Tests only: the memory that full transition rows may take in automata finalized
// from now on (0: the normal budget), so that small automata have states without
// rows too. Not for use while other threads finalize automata.
void ac_automata_set_rows_budget_for_testing(std::size_t bytes);

}  // extern "C"
