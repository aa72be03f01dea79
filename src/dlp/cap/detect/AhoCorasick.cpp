#include "src/dlp/cap/detect/AhoCorasick.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::uint32_t INITIAL_NODE_CAPACITY = 200;

// Flags in the low bits of a transition entry (see ac_search_table).
constexpr std::uint32_t ENTRY_FINAL = 1;
constexpr std::uint32_t ENTRY_SPARSE = 2;
constexpr std::uint32_t ENTRY_FLAGS = ENTRY_FINAL | ENTRY_SPARSE;
// With ENTRY_SPARSE: not yet a state but the byte just read still to be looked up
// in the high-byte record of a state with a row (see ac_search_table).
constexpr std::uint32_t ENTRY_HIGH_BYTE = 1u << 31;

// Memory the full transition rows of one automaton may take, whatever the
// pattern count (the rest of the search table grows with the trie, in step with
// it). Rows go to the shallowest states first, where nearly every byte of a text
// ends. With the forty-odd distinct bytes of an English keyword list a row takes
// 176 bytes, so about 190,000 states get one: every state of 16,000 keywords
// (109,000), nine in ten of the 174,000 of every built-in keyword table. A step
// from a state without a row reads its record, often more than one cache line
// away from anything else the walk touches; with half as much room for rows
// those tables searched text dense with findings 4 to 10% slower.
constexpr std::size_t DENSE_ROWS_BUDGET_BYTES = 32u << 20;

// Set by tests so that small automata have states without rows; 0 for the budget.
std::atomic<std::size_t> rowsBudgetForTesting{0};

std::size_t rows_budget() {
  const std::size_t budget = rowsBudgetForTesting.load(std::memory_order_relaxed);
  return budget != 0 ? budget : DENSE_ROWS_BUDGET_BYTES;
}

}  // namespace

// The transitions the search runs on, derived from the trie when finalizing.
//
// States are numbered breadth first, the root 0, so a state's failure always has
// a smaller number than the state. The first `denseStateCount` states get a full
// row: for every column (a class of bytes) the transition entry of the state
// reached after following failure links, so one load moves the search on. The
// other states get a record of their own edges and their failure, in one piece
// so that a step from such a state touches one or two cache lines.
//
// A transition entry names the state reached (the budget keeps row offsets far
// below 2^31; records would need half a billion states to reach 2^29 words):
// - a state with a row: the offset of its row in `rows` (state * rowStride; the
//   stride is a multiple of 4, so the low two bits are free for the flags);
// - any other state: the offset of its record in `records` shifted left by two,
//   with ENTRY_SPARSE;
// either way with ENTRY_FINAL when patterns end there.
//
// When the patterns are mostly ASCII but also use bytes from 0x80 up (keywords in
// other scripts beside English ones) and a column for every byte would leave
// states without rows, all bytes from 0x80 up share one column instead: rows get
// narrower, so more states get one within the budget, and text in English, which
// holds no such byte, never leaves the rows. In that column a row holds, where
// its state has edges on such bytes, ENTRY_HIGH_BYTE | ENTRY_SPARSE and the
// offset of the state's high-byte record (shifted left by two): its edges on
// those bytes and, in place of a failure, the same column of its failure's row.
// Otherwise it holds that column of its failure's row (the root's: 0, itself).
struct StateMatches {
  AC_STRING* patterns;
  std::uint32_t count;
};

struct ac_search_table {
  // The column of each byte value. Bytes that occur in no pattern share one column,
  // which leads back to the root from every state; in narrow rows the bytes from
  // 0x80 up share another.
  std::uint8_t columnOfByte[256];
  // Entries per row: the column count plus one, rounded up to a multiple of 4. The
  // last entry of a row holds where its state's patterns are in `matches` (for a
  // state that ends patterns), so a match needs no division.
  std::uint32_t rowStride;
  std::uint32_t denseStateCount;
  std::uint32_t stateCount;
  // The depth of the deepest state: the length of the longest pattern.
  std::uint32_t longestPattern;
  std::uint32_t* rows;
  // The records of the states without a row, in state order, then the high-byte
  // records of states with a row. A record is: the entry of the failure state
  // (without ENTRY_FINAL; for a high-byte record, see above), where the state's
  // patterns are in `matches` (0 in a high-byte record), the edge count, the
  // edge bytes sorted as signed characters and packed four to a word, then the
  // entries the edges lead to.
  std::uint32_t* records;
  // The patterns of each state that ends patterns, in state order, side by side
  // so that a hit reads one entry rather than chasing its node. Only those
  // states have one: in a large keyword list most states end none.
  StateMatches* matches;
};

namespace {

// ---- Nodes -------------------------------------------------------------------

ac_node* node_create() { return static_cast<ac_node*>(std::calloc(1, sizeof(ac_node))); }

void node_release(ac_node* node) {
  std::free(node->matched);
  std::free(node->edges);
  std::free(node);
}

// Linear search of the edges, which are in insertion order while building.
ac_node* node_find_next(const ac_node* node, char byte) {
  for (std::uint16_t i = 0; i < node->edgeCount; ++i) {
    if (node->edges[i].byte == byte) return node->edges[i].next;
  }
  return nullptr;
}

// Binary search of the edges once they are sorted.
ac_node* node_findbs_next(const ac_node* node, char byte) {
  int low = 0;
  int high = static_cast<int>(node->edgeCount) - 1;
  while (low <= high) {
    const int middle = (low + high) / 2;
    const char found = node->edges[middle].byte;
    if (found == byte) return node->edges[middle].next;
    if (found < byte) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return nullptr;
}

// Adds an edge for `byte` to a new zeroed node one level deeper; null when the
// node already has an edge for that byte.
ac_node* node_create_next(ac_node* node, char byte) {
  if (node_find_next(node, byte) != nullptr) return nullptr;
  ac_node* next = node_create();
  next->depth = static_cast<std::uint16_t>(node->depth + 1);
  if (node->edgeCount == node->edgeCapacity) {
    ++node->edgeCapacity;
    node->edges = static_cast<ac_edge*>(std::realloc(node->edges, node->edgeCapacity * sizeof(ac_edge)));
  }
  node->edges[node->edgeCount].byte = byte;
  node->edges[node->edgeCount].next = next;
  ++node->edgeCount;
  return next;
}

// Appends `pattern` unless a pattern of the same length is already there: every
// pattern of a node is a suffix of its path, so equal length means equal bytes.
void node_register_matchstr(ac_node* node, const AC_STRING* pattern) {
  for (std::uint16_t i = 0; i < node->matchedCount; ++i) {
    if (node->matched[i].length == pattern->length) return;
  }
  if (node->matchedCount == node->matchedCapacity) {
    ++node->matchedCapacity;
    node->matched = static_cast<AC_STRING*>(std::realloc(node->matched, node->matchedCapacity * sizeof(AC_STRING)));
  }
  node->matched[node->matchedCount++] = *pattern;
}

// Orders edges by byte as a signed character. Never 0: a node has one edge per byte.
int node_edge_compare_cs(const ac_edge* left, const ac_edge* right) { return left->byte < right->byte ? -1 : 1; }

// Insertion sort: most nodes have one or two edges, the root at most 256.
void node_sort_edges(ac_node* node) {
  for (std::uint16_t i = 1; i < node->edgeCount; ++i) {
    const ac_edge edge = node->edges[i];
    std::uint16_t j = i;
    while (j > 0 && node_edge_compare_cs(&edge, &node->edges[j - 1]) < 0) {
      node->edges[j] = node->edges[j - 1];
      --j;
    }
    node->edges[j] = edge;
  }
}

// ---- Building ----------------------------------------------------------------

void automata_register_node(AC_AUTOMATA* automaton, ac_node* node) {
  if (automaton->nodeCount == automaton->nodeCapacity) {
    automaton->nodeCapacity += automaton->nodeCapacity / 10 + INITIAL_NODE_CAPACITY;
    automaton->nodes =
        static_cast<ac_node**>(std::realloc(automaton->nodes, automaton->nodeCapacity * sizeof(ac_node*)));
  }
  automaton->nodes[automaton->nodeCount++] = node;
}

// Sets the failure link of every node below `node`, depth first. A node's failure
// is the state of the longest proper suffix of its path that is itself a path of
// the trie, or the root. `suffixes` lists the states of all proper suffixes of
// `node`'s path that are paths, longest first, ending with the root; a child's
// list is made from it by following the child's byte from each, so no suffix is
// walked from the root again. `space` has room for the lists of the levels below.
void ac_automata_dfs_traverse(const AC_AUTOMATA* automaton, const ac_node* node, ac_node* const* suffixes,
                              std::uint32_t suffixCount, ac_node** space) {
  for (std::uint16_t i = 0; i < node->edgeCount; ++i) {
    ac_node* child = node->edges[i].next;
    const char byte = node->edges[i].byte;
    // The child's path minus its first byte is the node's minus its first byte
    // plus `byte`, and so on for shorter suffixes; the child's own byte alone
    // follows from the root, which ends the node's list.
    std::uint32_t childSuffixCount = 0;
    for (std::uint32_t s = 0; s < suffixCount; ++s) {
      ac_node* next = node_find_next(suffixes[s], byte);
      if (next != nullptr) space[childSuffixCount++] = next;
    }
    space[childSuffixCount++] = automaton->root;
    child->failure = space[0];
    ac_automata_dfs_traverse(automaton, child, space, childSuffixCount, space + childSuffixCount);
  }
}

// Gives each node the patterns of its failure chain, nearest first, after its own.
void automata_merge_outputs(AC_AUTOMATA* automaton) {
  for (std::uint32_t n = 0; n < automaton->nodeCount; ++n) {
    ac_node* node = automaton->nodes[n];
    for (const ac_node* chain = node->failure; chain != nullptr; chain = chain->failure) {
      for (std::uint16_t i = 0; i < chain->matchedCount; ++i) {
        node_register_matchstr(node, &chain->matched[i]);
      }
      if (chain->final) node->final = 1;
    }
    node_sort_edges(node);
  }
}

void automata_fill_root_table(AC_AUTOMATA* automaton) {
  std::memset(automaton->rootTable, 0, sizeof(automaton->rootTable));
  const ac_node* root = automaton->root;
  for (std::uint16_t i = 0; i < root->edgeCount; ++i) {
    automaton->rootTable[static_cast<unsigned char>(root->edges[i].byte)] = static_cast<std::uint16_t>(i + 1);
  }
}

// ---- Search table ------------------------------------------------------------

constexpr std::uint32_t RECORD_FAILURE = 0;
constexpr std::uint32_t RECORD_MATCHES = 1;
constexpr std::uint32_t RECORD_EDGE_COUNT = 2;
constexpr std::uint32_t RECORD_EDGE_BYTES = 3;

std::uint32_t record_size(std::uint32_t edgeCount) { return RECORD_EDGE_BYTES + (edgeCount + 3) / 4 + edgeCount; }

// The entry of the state of `node`; `recordOffsets` holds the record offset of
// each state without a row.
std::uint32_t search_table_entry(const ac_search_table* table, const std::uint32_t* recordOffsets,
                                 const ac_node* node) {
  const std::uint32_t finalFlag = node->final ? ENTRY_FINAL : 0;
  if (node->state < table->denseStateCount) return node->state * table->rowStride | finalFlag;
  return recordOffsets[node->state - table->denseStateCount] << 2 | ENTRY_SPARSE | finalFlag;
}

// The patterns of the state that an entry with ENTRY_FINAL names.
const StateMatches& search_table_matches(const ac_search_table* table, std::uint32_t entry) {
  if (entry & ENTRY_SPARSE) return table->matches[table->records[(entry >> 2) + RECORD_MATCHES]];
  return table->matches[table->rows[(entry & ~ENTRY_FLAGS) + table->rowStride - 1]];
}

// Numbers the states breadth first, the children of each in edge order; each
// node learns its number. Returns the node of each state.
ac_node** search_table_number_states(const AC_AUTOMATA* automaton) {
  ac_node** nodeOfState = static_cast<ac_node**>(std::malloc(automaton->nodeCount * sizeof(ac_node*)));
  std::uint32_t numbered = 0;
  nodeOfState[numbered++] = automaton->root;
  for (std::uint32_t next = 0; next < numbered; ++next) {
    ac_node* node = nodeOfState[next];
    node->state = next;
    for (std::uint16_t i = 0; i < node->edgeCount; ++i) nodeOfState[numbered++] = node->edges[i].next;
  }
  return nodeOfState;
}

// Bytes from 0x80 up: in narrow rows they share one column.
bool is_high_byte(int byte) { return byte >= 0x80; }

// The bytes some pattern uses, and whether narrow rows suit the patterns: a column
// for every used byte would leave states without rows, and fewer states are
// entered on a byte from 0x80 up than on the others.
struct ColumnPlan {
  bool used[256];
  std::uint32_t usedCount;
  bool narrow;
};

std::size_t row_bytes_for(std::uint32_t columns) { return ((columns + 1 + 3) & ~3u) * sizeof(std::uint32_t); }

ColumnPlan search_table_plan_columns(const AC_AUTOMATA* automaton) {
  ColumnPlan plan{};
  std::size_t highEntered = 0;
  for (std::uint32_t n = 0; n < automaton->nodeCount; ++n) {
    const ac_node* node = automaton->nodes[n];
    for (std::uint16_t i = 0; i < node->edgeCount; ++i) {
      const unsigned char byte = static_cast<unsigned char>(node->edges[i].byte);
      plan.used[byte] = true;
      if (is_high_byte(byte)) ++highEntered;
    }
  }
  std::uint32_t usedHigh = 0;
  for (int byte = 0; byte < 256; ++byte) {
    if (!plan.used[byte]) continue;
    ++plan.usedCount;
    if (is_high_byte(byte)) ++usedHigh;
  }
  const std::size_t entered = automaton->nodeCount - 1;
  const bool wideRowsFallShort =
      static_cast<std::size_t>(automaton->nodeCount) * row_bytes_for(1 + plan.usedCount) > rows_budget();
  plan.narrow = usedHigh > 1 && wideRowsFallShort && highEntered * 2 < entered;
  return plan;
}

// One column per byte that some pattern uses (in narrow rows: per such byte below
// 0x80, and one for all from 0x80 up), and one shared by all others. Returns the
// number of columns; `highColumn` is the shared column of narrow rows, else 0.
std::uint32_t search_table_assign_columns(const ColumnPlan& plan, ac_search_table* table,
                                          unsigned char* byteOfColumn, std::uint32_t& highColumn) {
  std::uint32_t columns = 0;
  highColumn = 0;
  for (int byte = 0; byte < 256; ++byte) {
    if (!plan.used[byte]) {
      if (columns == 0) byteOfColumn[columns++] = static_cast<unsigned char>(byte);
      table->columnOfByte[byte] = 0;
    }
  }
  for (int byte = 0; byte < 256; ++byte) {
    if (!plan.used[byte]) continue;
    if (plan.narrow && is_high_byte(byte)) {
      if (highColumn == 0) {
        highColumn = columns;
        byteOfColumn[columns++] = static_cast<unsigned char>(byte);
      }
      table->columnOfByte[byte] = static_cast<std::uint8_t>(highColumn);
      continue;
    }
    byteOfColumn[columns] = static_cast<unsigned char>(byte);
    table->columnOfByte[byte] = static_cast<std::uint8_t>(columns++);
  }
  return columns;
}

std::uint32_t high_edge_count(const ac_node* node) {
  std::uint32_t count = 0;
  for (std::uint16_t i = 0; i < node->edgeCount; ++i) count += is_high_byte(static_cast<unsigned char>(node->edges[i].byte));
  return count;
}

ac_search_table* search_table_create(const AC_AUTOMATA* automaton) {
  ac_search_table* table = static_cast<ac_search_table*>(std::calloc(1, sizeof(ac_search_table)));
  table->stateCount = automaton->nodeCount;
  // Needed while the table is built only.
  ac_node** nodeOfState = search_table_number_states(automaton);

  unsigned char byteOfColumn[256];
  std::uint32_t highColumn = 0;
  const std::uint32_t columns =
      search_table_assign_columns(search_table_plan_columns(automaton), table, byteOfColumn, highColumn);
  table->rowStride = (columns + 1 + 3) & ~3u;
  const std::size_t rowBytes = table->rowStride * sizeof(std::uint32_t);
  table->denseStateCount = static_cast<std::uint32_t>(
      std::min<std::size_t>(table->stateCount, std::max<std::size_t>(1, rows_budget() / rowBytes)));

  // Breadth-first order ends with the deepest states.
  table->longestPattern = nodeOfState[table->stateCount - 1]->depth;

  // Record offsets: the states without a row, then the high-byte records of the
  // states with a row (0 for a state without high-byte edges: no record).
  const std::uint32_t sparseCount = table->stateCount - table->denseStateCount;
  std::uint32_t* recordOffsets = static_cast<std::uint32_t*>(std::malloc((sparseCount + 1) * sizeof(std::uint32_t)));
  std::size_t recordWords = 0;
  for (std::uint32_t i = 0; i < sparseCount; ++i) {
    recordOffsets[i] = static_cast<std::uint32_t>(recordWords);
    recordWords += record_size(nodeOfState[table->denseStateCount + i]->edgeCount);
  }
  std::uint32_t* highRecordOffsets = nullptr;
  if (highColumn != 0) {
    highRecordOffsets = static_cast<std::uint32_t*>(std::calloc(table->denseStateCount, sizeof(std::uint32_t)));
    for (std::uint32_t state = 0; state < table->denseStateCount; ++state) {
      const std::uint32_t highEdges = high_edge_count(nodeOfState[state]);
      if (highEdges == 0) continue;
      highRecordOffsets[state] = static_cast<std::uint32_t>(recordWords);
      recordWords += record_size(highEdges);
    }
  }
  table->records = static_cast<std::uint32_t*>(std::calloc(recordWords + 1, sizeof(std::uint32_t)));

  // A row is the state's own edges over the row of its failure state, which comes
  // earlier in breadth-first order. The states that end patterns are counted in
  // state order, rows first, then records, as `matches` lists them.
  std::uint32_t finalCount = 0;
  table->rows = static_cast<std::uint32_t*>(std::calloc(table->denseStateCount, rowBytes));
  for (std::uint32_t state = 0; state < table->denseStateCount; ++state) {
    const ac_node* node = nodeOfState[state];
    std::uint32_t* row = table->rows + static_cast<std::size_t>(state) * table->rowStride;
    const std::uint32_t* failureRow =
        node->failure ? table->rows + static_cast<std::size_t>(node->failure->state) * table->rowStride : nullptr;
    for (std::uint32_t column = 0; column < columns; ++column) {
      if (column == highColumn && highColumn != 0) continue;
      const ac_node* next = node_findbs_next(node, static_cast<char>(byteOfColumn[column]));
      if (next != nullptr) {
        row[column] = search_table_entry(table, recordOffsets, next);
      } else {
        row[column] = failureRow ? failureRow[column] : 0;
      }
    }
    if (highColumn != 0) {
      const std::uint32_t failureHigh = failureRow ? failureRow[highColumn] : 0;
      const std::uint32_t highEdges = high_edge_count(node);
      if (highEdges == 0) {
        row[highColumn] = failureHigh;
      } else {
        std::uint32_t* record = table->records + highRecordOffsets[state];
        record[RECORD_FAILURE] = failureHigh;
        record[RECORD_MATCHES] = 0;
        record[RECORD_EDGE_COUNT] = highEdges;
        char* bytes = reinterpret_cast<char*>(record + RECORD_EDGE_BYTES);
        std::uint32_t* targets = record + RECORD_EDGE_BYTES + (highEdges + 3) / 4;
        std::uint32_t e = 0;
        // The edges are sorted as signed characters, so the high bytes come first.
        for (std::uint16_t i = 0; i < node->edgeCount; ++i) {
          if (!is_high_byte(static_cast<unsigned char>(node->edges[i].byte))) continue;
          bytes[e] = node->edges[i].byte;
          targets[e++] = search_table_entry(table, recordOffsets, node->edges[i].next);
        }
        row[highColumn] = highRecordOffsets[state] << 2 | ENTRY_HIGH_BYTE | ENTRY_SPARSE;
      }
    }
    row[table->rowStride - 1] = node->final ? finalCount++ : 0;
  }
  std::free(highRecordOffsets);

  for (std::uint32_t i = 0; i < sparseCount; ++i) {
    const std::uint32_t state = table->denseStateCount + i;
    const ac_node* node = nodeOfState[state];
    std::uint32_t* record = table->records + recordOffsets[i];
    record[RECORD_FAILURE] = search_table_entry(table, recordOffsets, node->failure) & ~ENTRY_FINAL;
    record[RECORD_MATCHES] = node->final ? finalCount++ : 0;
    record[RECORD_EDGE_COUNT] = node->edgeCount;
    char* bytes = reinterpret_cast<char*>(record + RECORD_EDGE_BYTES);
    std::uint32_t* targets = record + RECORD_EDGE_BYTES + (node->edgeCount + 3) / 4;
    for (std::uint16_t e = 0; e < node->edgeCount; ++e) {
      bytes[e] = node->edges[e].byte;
      targets[e] = search_table_entry(table, recordOffsets, node->edges[e].next);
    }
  }
  std::free(recordOffsets);

  table->matches = static_cast<StateMatches*>(std::malloc((finalCount + 1) * sizeof(StateMatches)));
  std::uint32_t listed = 0;
  for (std::uint32_t state = 0; state < table->stateCount; ++state) {
    const ac_node* node = nodeOfState[state];
    if (node->final) table->matches[listed++] = {node->matched, node->matchedCount};
  }
  std::free(nodeOfState);
  return table;
}

void search_table_release(ac_search_table* table) {
  if (table == nullptr) return;
  std::free(table->rows);
  std::free(table->records);
  std::free(table->matches);
  std::free(table);
}

// Looks `wanted` up among the edges of a record: true with the entry it leads to.
bool record_edge(const std::uint32_t* record, char wanted, std::uint32_t& target) {
  const std::uint32_t edgeCount = record[RECORD_EDGE_COUNT];
  const char* bytes = reinterpret_cast<const char*>(record + RECORD_EDGE_BYTES);
  std::uint32_t low = 0;
  std::uint32_t high = edgeCount;
  while (low < high) {
    const std::uint32_t middle = (low + high) / 2;
    if (bytes[middle] == wanted) {
      target = record[RECORD_EDGE_BYTES + (edgeCount + 3) / 4 + middle];
      return true;
    }
    if (bytes[middle] < wanted) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return false;
}

// The entry a row's shared high-byte column leads to on `byte`: the edge of the
// first state of the failure chain that has one for it, or the root.
std::uint32_t search_table_high_step(const ac_search_table* table, std::uint32_t entry, unsigned char byte) {
  while (entry & ENTRY_HIGH_BYTE) {
    const std::uint32_t* record = table->records + ((entry & ~ENTRY_HIGH_BYTE) >> 2);
    std::uint32_t target = 0;
    if (record_edge(record, static_cast<char>(byte), target)) return target;
    entry = record[RECORD_FAILURE];
  }
  return entry;
}

// The entry reached on `byte` from the state without a row in `entry`: its own
// edge, or else the transition of its failure state, down to the first state
// that has a row.
std::uint32_t search_table_sparse_step(const ac_search_table* table, std::uint32_t entry, unsigned char byte) {
  do {
    const std::uint32_t* record = table->records + (entry >> 2);
    std::uint32_t target = 0;
    if (record_edge(record, static_cast<char>(byte), target)) return target;
    entry = record[RECORD_FAILURE];
  } while (entry & ENTRY_SPARSE);
  entry = table->rows[entry + table->columnOfByte[byte]];
  return entry & ENTRY_HIGH_BYTE ? search_table_high_step(table, entry, byte) : entry;
}

// ---- Searching ---------------------------------------------------------------
//
// One walk through the table is a chain of dependent loads, so a long text is cut
// into blocks, and each block into STREAMS segments that are walked side by side:
// their loads overlap. A segment's walk starts at the root as many bytes before
// the segment as the longest pattern (a state is never deeper than that, so by the
// segment's first byte the walk is in the exact state) and drops what it finds
// there. The first segment reports at once; the others hold their matches on the
// stack until the segments before them are done, so the callback still sees the
// matches in text order. When a segment finds more than PENDING_CAPACITY, the
// block finishes one segment after the other.
//
// Eight walks keep more loads in flight than four (about 7% faster on a large
// keyword list whose rows spill out of the caches) while their states still fit
// in registers; sixteen spill them and are slower than four. Segments of 4 KiB
// keep the lead small against the segment, and 512 held matches (28 KiB of
// stack for the seven later segments, 4 KiB more for the first one's run of
// steps) are one in every eight bytes, far more than keyword lists find in text.

constexpr std::size_t STREAMS = 8;
constexpr std::size_t SEGMENT_BYTES = 4096;
// Texts shorter than STREAMS such segments are walked in one piece.
constexpr std::size_t MIN_SEGMENT_BYTES = 512;
constexpr std::uint32_t PENDING_CAPACITY = 512;

struct PendingMatch {
  std::uint32_t entry;
  std::uint32_t position;
};

enum class Offer { CONTINUE, STOP, FULL };

struct SearchContext {
  const AC_AUTOMATA* automaton;
  const ac_search_table* table;
  const unsigned char* text;
  void* param;
};

// One walk over part of the text.
struct Stream {
  const unsigned char* next;
  const unsigned char* end;
  // Matches ending at or before this position are found again by the walk before.
  std::size_t reportAfter;
  // A row offset without flags between steps; a state without a row only when
  // the walk has ended or holds a match.
  std::uint32_t entry;
  // Null: report at once; otherwise matches wait here.
  PendingMatch* pending;
  std::uint32_t pendingCount;
  // `entry` ends patterns at `next`, and its match found no room in `pending`.
  bool held;
};

// Hands the patterns of the state in `entry` to the callback; true to go on.
bool search_report(const SearchContext& context, std::uint32_t entry, std::size_t position) {
  const StateMatches& matches = search_table_matches(context.table, entry);
  AC_MATCH match;
  match.patterns = matches.patterns;
  match.position = position;
  match.count = matches.count;
  return context.automaton->matchCallback(&match, context.param) == 0;
}

Offer search_offer(const SearchContext& context, Stream& stream, std::uint32_t entry) {
  const std::size_t position = static_cast<std::size_t>(stream.next - context.text);
  if (position <= stream.reportAfter) return Offer::CONTINUE;
  if (stream.pending == nullptr) return search_report(context, entry, position) ? Offer::CONTINUE : Offer::STOP;
  if (stream.pendingCount == PENDING_CAPACITY) return Offer::FULL;
  stream.pending[stream.pendingCount++] = {entry, static_cast<std::uint32_t>(position)};
  return Offer::CONTINUE;
}

// Deals with a flagged entry just reached: offers its match, and walks on through
// states without rows until one with a row is reached (or the stream ends).
Offer search_settle(const SearchContext& context, Stream& stream, std::uint32_t entry) {
  // A row's high-byte column: the byte just read decides.
  if (entry & ENTRY_HIGH_BYTE) entry = search_table_high_step(context.table, entry, stream.next[-1]);
  for (;;) {
    if (entry & ENTRY_FINAL) {
      const Offer offer = search_offer(context, stream, entry);
      if (offer == Offer::STOP) return offer;
      if (offer == Offer::FULL) {
        stream.entry = entry;
        stream.held = true;
        return offer;
      }
    }
    if (!(entry & ENTRY_SPARSE) || stream.next == stream.end) break;
    entry = search_table_sparse_step(context.table, entry, *stream.next++);
  }
  stream.entry = entry & ~ENTRY_FINAL;
  return Offer::CONTINUE;
}

// Walks the rest of a stream alone, reporting at once; false when the callback stopped.
bool search_alone(const SearchContext& context, Stream& stream) {
  for (std::uint32_t i = 0; i < stream.pendingCount; ++i) {
    if (!search_report(context, stream.pending[i].entry, stream.pending[i].position)) return false;
  }
  stream.pending = nullptr;
  stream.pendingCount = 0;
  if (stream.held) {
    stream.held = false;
    if (!search_report(context, stream.entry, static_cast<std::size_t>(stream.next - context.text))) return false;
    if (search_settle(context, stream, stream.entry & ~ENTRY_FINAL) == Offer::STOP) return false;
  }
  const std::uint32_t* rows = context.table->rows;
  const std::uint8_t* columnOfByte = context.table->columnOfByte;
  const unsigned char* end = stream.end;
  const unsigned char* next = stream.next;
  std::uint32_t entry = stream.entry;
  while (next < end) {
    entry = rows[entry + columnOfByte[*next++]];
    if (entry & ENTRY_FLAGS) {
      stream.next = next;
      if (search_settle(context, stream, entry) == Offer::STOP) return false;
      next = stream.next;
      entry = stream.entry;
    }
  }
  return true;
}

// Keeps, of found[from, count), the matches past `reportAfter`: those in a
// stream's lead are reported by the walk before. Returns the new count.
std::uint32_t search_drop_lead(PendingMatch* found, std::uint32_t from, std::uint32_t count, std::size_t reportAfter) {
  if (from == count || found[from].position > reportAfter) return count;
  std::uint32_t kept = from;
  for (std::uint32_t i = from; i < count; ++i) {
    if (found[i].position > reportAfter) found[kept++] = found[i];
  }
  return kept;
}

// Walks the streams of one block side by side; false when the callback stopped.
// The side-by-side steps write every state reached into the stream's list and
// count it only when it ends patterns, so that a match costs no branch: in text
// dense with keywords one walk or another ends a pattern every few bytes. They
// stop only at a state without a row, or before a list could overflow.
bool search_together(const SearchContext& context, Stream (&streams)[STREAMS]) {
  const std::uint32_t* rows = context.table->rows;
  const std::uint8_t* columnOfByte = context.table->columnOfByte;
  // The first stream's matches, reported after each run of steps.
  PendingMatch firstFound[PENDING_CAPACITY];
  for (;;) {
    std::size_t steps = PENDING_CAPACITY;
    for (const Stream& stream : streams) {
      steps = std::min(steps, static_cast<std::size_t>(stream.end - stream.next));
      if (stream.pending != nullptr) steps = std::min<std::size_t>(steps, PENDING_CAPACITY - stream.pendingCount);
    }
    if (steps == 0) break;
    const unsigned char* starts[STREAMS];
    std::uint32_t entries[STREAMS];
    PendingMatch* found[STREAMS];
    std::uint32_t counts[STREAMS];
    std::uint32_t countsBefore[STREAMS];
    std::uint32_t firstPositions[STREAMS];
#pragma GCC unroll 16
    for (std::size_t i = 0; i < STREAMS; ++i) {
      starts[i] = streams[i].next;
      entries[i] = streams[i].entry;
      found[i] = i == 0 ? firstFound : streams[i].pending;
      counts[i] = i == 0 ? 0 : streams[i].pendingCount;
      countsBefore[i] = counts[i];
      firstPositions[i] = static_cast<std::uint32_t>(starts[i] - context.text) + 1;
    }
    std::uint32_t flags = 0;
    std::size_t step = 0;
    while (step < steps) {
#pragma GCC unroll 16
      for (std::size_t i = 0; i < STREAMS; ++i) {
        const std::uint32_t entry = rows[(entries[i] & ~ENTRY_FINAL) + columnOfByte[starts[i][step]]];
        entries[i] = entry;
        // The step alone: the run's first position is added below, off the walk.
        found[i][counts[i]] = {entry, static_cast<std::uint32_t>(step)};
        counts[i] += entry & ENTRY_FINAL;
        flags |= entry;
      }
      ++step;
      if (flags & ENTRY_SPARSE) break;
    }
    for (std::size_t i = 0; i < STREAMS; ++i) {
      Stream& stream = streams[i];
      stream.next = starts[i] + step;
      for (std::uint32_t k = countsBefore[i]; k < counts[i]; ++k) found[i][k].position += firstPositions[i];
      counts[i] = search_drop_lead(found[i], countsBefore[i], counts[i], stream.reportAfter);
      if (i != 0) stream.pendingCount = counts[i];
    }
    for (std::uint32_t k = 0; k < counts[0]; ++k) {
      if (!search_report(context, firstFound[k].entry, firstFound[k].position)) return false;
    }
    // A walk that reached a state without a row goes on through such states
    // alone; the match of the state it reached is already counted.
    bool full = false;
    for (std::size_t i = 0; i < STREAMS; ++i) {
      Stream& stream = streams[i];
      stream.entry = entries[i] & ~ENTRY_FINAL;
      if (!(entries[i] & ENTRY_SPARSE)) continue;
      const Offer offer = search_settle(context, stream, stream.entry);
      if (offer == Offer::STOP) return false;
      if (offer == Offer::FULL) full = true;
    }
    if (full) break;
  }
  for (Stream& stream : streams) {
    if (!search_alone(context, stream)) return false;
  }
  return true;
}

// A stream over text[start, end): its walk begins early enough to be in the exact
// state at `start`.
Stream search_stream(const SearchContext& context, std::size_t start, std::size_t end, PendingMatch* pending) {
  const std::size_t lead = std::min<std::size_t>(start, context.table->longestPattern);
  Stream stream;
  stream.next = context.text + (start - lead);
  stream.end = context.text + end;
  stream.reportAfter = start;
  stream.entry = 0;
  stream.pending = pending;
  stream.pendingCount = 0;
  stream.held = false;
  return stream;
}

}  // namespace

// ---- Interface ---------------------------------------------------------------

void ac_automata_init(AC_AUTOMATA* automaton, AC_MATCH_CALLBACK callback) {
  std::memset(automaton, 0, sizeof(*automaton));
  automaton->root = node_create();
  automaton->nodeCapacity = INITIAL_NODE_CAPACITY;
  automaton->nodes = static_cast<ac_node**>(std::malloc(automaton->nodeCapacity * sizeof(ac_node*)));
  automaton->nodes[automaton->nodeCount++] = automaton->root;
  automaton->matchCallback = callback;
  automaton->open = 1;
  automaton->patternCount = 0;
}

int ac_automata_add_string(AC_AUTOMATA* automaton, const AC_STRING* pattern) {
  if (!automaton->open) return AC_FINALIZED;
  if (pattern->length == 0) return AC_EMPTY;
  if (pattern->length > AC_PATTERN_MAX_LENGTH) return AC_TOO_LONG;

  ac_node* node = automaton->root;
  for (std::uint32_t i = 0; i < pattern->length; ++i) {
    const char byte = static_cast<char>(pattern->data[i]);
    ac_node* next = node_find_next(node, byte);
    if (next == nullptr) {
      next = node_create_next(node, byte);
      automata_register_node(automaton, next);
    }
    node = next;
  }
  if (node->final) return AC_DUPLICATE;
  node->final = 1;
  node_register_matchstr(node, pattern);
  ++automaton->patternCount;
  return AC_ADDED;
}

void ac_automata_locate_failure(AC_AUTOMATA* automaton) {
  if (!automaton->open) return;
  // A node of depth d has at most d suffixes that are paths, the empty one
  // included, so the lists along one path of the trie take at most 1 + ... + depth.
  std::size_t deepest = 0;
  for (std::uint32_t n = 0; n < automaton->nodeCount; ++n)
    deepest = std::max<std::size_t>(deepest, automaton->nodes[n]->depth);
  ac_node** space = static_cast<ac_node**>(std::malloc((deepest + 1) * (deepest + 2) / 2 * sizeof(ac_node*)));
  ac_automata_dfs_traverse(automaton, automaton->root, nullptr, 0, space);
  std::free(space);
  automata_merge_outputs(automaton);
  automata_fill_root_table(automaton);
  automaton->searchTable = search_table_create(automaton);
  automaton->open = 0;
}

void ac_automata_search(const AC_AUTOMATA* automaton, const AC_TEXT* text, void* param) {
  const ac_search_table* table = automaton->searchTable;
  if (automaton->open || table == nullptr || text->length == 0 || automaton->matchCallback == nullptr) return;

  const SearchContext context{automaton, table, text->data, param};
  const std::size_t length = text->length;
  PendingMatch pending[STREAMS - 1][PENDING_CAPACITY];
  std::size_t done = 0;
  while (length - done >= STREAMS * MIN_SEGMENT_BYTES) {
    const std::size_t segment = std::min(SEGMENT_BYTES, (length - done) / STREAMS);
    Stream streams[STREAMS];
    for (std::size_t i = 0; i < STREAMS; ++i) {
      const std::size_t start = done + i * segment;
      streams[i] = search_stream(context, start, start + segment, i == 0 ? nullptr : pending[i - 1]);
    }
    if (!search_together(context, streams)) return;
    done += STREAMS * segment;
  }
  Stream rest = search_stream(context, done, length, nullptr);
  search_alone(context, rest);
}

void ac_automata_set_rows_budget_for_testing(std::size_t bytes) {
  rowsBudgetForTesting.store(bytes, std::memory_order_relaxed);
}

void ac_automata_release(AC_AUTOMATA* automaton) {
  for (std::uint32_t n = 0; n < automaton->nodeCount; ++n) node_release(automaton->nodes[n]);
  std::free(automaton->nodes);
  search_table_release(automaton->searchTable);
  automaton->root = nullptr;
  automaton->nodes = nullptr;
  automaton->nodeCount = 0;
  automaton->nodeCapacity = 0;
  automaton->searchTable = nullptr;
  automaton->open = 0;
}
