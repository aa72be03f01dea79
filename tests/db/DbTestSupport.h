#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "src/db/DbConnection.h"
#include "support/TempRoot.h"

namespace qvp_test {

// Runs the sqlite3 command-line tool on `dbPath` with `sql` and returns what it
// prints: an outside view of the file for crafting and checking databases.
inline std::string runSqliteTool(const std::string& dbPath, const std::string& sql) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return "<pipe failed>";
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    execlp("sqlite3", "sqlite3", "-batch", dbPath.c_str(), sql.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeEnds[1]);
  std::string output;
  char buffer[4096];
  ssize_t count;
  while ((count = read(pipeEnds[0], buffer, sizeof(buffer))) > 0) output.append(buffer, static_cast<size_t>(count));
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return output;
}

// Records the text of every statement run on SQLite connections opened while it
// lives (an auto-extension attaches a statement trace to each new connection).
class SqlTrace {
 public:
  SqlTrace() {
    std::lock_guard<std::mutex> guard(mutex());
    current() = this;
    sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(&attach));
  }
  ~SqlTrace() {
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)(void)>(&attach));
    std::lock_guard<std::mutex> guard(mutex());
    current() = nullptr;
  }
  SqlTrace(const SqlTrace&) = delete;
  SqlTrace& operator=(const SqlTrace&) = delete;

  std::vector<std::string> statements() const {
    std::lock_guard<std::mutex> guard(mutex());
    return statements_;
  }
  size_t count(const std::string& text) const {
    size_t found = 0;
    for (const std::string& statement : statements()) found += statement == text ? 1 : 0;
    return found;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex instance;
    return instance;
  }
  static SqlTrace*& current() {
    static SqlTrace* instance = nullptr;
    return instance;
  }
  static int attach(sqlite3* db, const char**, const void*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &record, nullptr);
    return SQLITE_OK;
  }
  static int record(unsigned, void*, void*, void* text) {
    std::lock_guard<std::mutex> guard(mutex());
    if (current() != nullptr && text != nullptr) current()->statements_.emplace_back(static_cast<const char*>(text));
    return 0;
  }

  std::vector<std::string> statements_;
};

// The statements SQLite holds prepared for the connections opened while it
// lives (an auto-extension notes each new connection): what the database layer
// keeps, seen from below it. Read it while those connections are open.
class PreparedStatements {
 public:
  PreparedStatements() {
    std::lock_guard<std::mutex> guard(mutex());
    current() = this;
    sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(&note));
  }
  ~PreparedStatements() {
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)(void)>(&note));
    std::lock_guard<std::mutex> guard(mutex());
    current() = nullptr;
  }
  PreparedStatements(const PreparedStatements&) = delete;
  PreparedStatements& operator=(const PreparedStatements&) = delete;

  // How many statements of `text` are prepared.
  size_t count(const std::string& text) const {
    size_t found = 0;
    forEach(text, [&found](sqlite3_stmt*) { ++found; });
    return found;
  }
  // Runs of the statements of `text` since each was prepared.
  int runs(const std::string& text) const {
    int total = 0;
    forEach(text, [&total](sqlite3_stmt* stmt) { total += sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_RUN, 0); });
    return total;
  }
  // Every statement prepared, of any text.
  size_t total() const {
    size_t found = 0;
    for (sqlite3* db : connections()) {
      for (sqlite3_stmt* stmt = sqlite3_next_stmt(db, nullptr); stmt != nullptr; stmt = sqlite3_next_stmt(db, stmt)) {
        ++found;
      }
    }
    return found;
  }

 private:
  template <typename Visit>
  void forEach(const std::string& text, Visit visit) const {
    for (sqlite3* db : connections()) {
      for (sqlite3_stmt* stmt = sqlite3_next_stmt(db, nullptr); stmt != nullptr; stmt = sqlite3_next_stmt(db, stmt)) {
        if (text == sqlite3_sql(stmt)) visit(stmt);
      }
    }
  }
  // A copy, so that no connection's own lock is taken under ours: SQLite calls
  // note() with a connection's lock held.
  std::vector<sqlite3*> connections() const {
    std::lock_guard<std::mutex> guard(mutex());
    return connections_;
  }
  static std::mutex& mutex() {
    static std::mutex instance;
    return instance;
  }
  static PreparedStatements*& current() {
    static PreparedStatements* instance = nullptr;
    return instance;
  }
  static int note(sqlite3* db, const char**, const void*) {
    std::lock_guard<std::mutex> guard(mutex());
    if (current() != nullptr) current()->connections_.push_back(db);
    return SQLITE_OK;
  }

  std::vector<sqlite3*> connections_;
};

// The main database's file below a test's private root.
inline std::string databasePath(const TempRoot& root) { return root.dir() + "/rights.s3db"; }

// Long enough for a thread that is not blocked to finish an update.
constexpr std::chrono::milliseconds SETTLE_TIME(150);

// Runs `update` on `connection` in another thread; `done` turns true when it returned.
inline std::thread updateInBackground(qvp::DbConnection& connection, const char* update, std::atomic<bool>& done) {
  return std::thread([&connection, update, &done] {
    connection.executeUpdate(update);
    done = true;
  });
}

// The sqlite3 tool reading the database inside an open transaction, so that it
// holds its read lock until told to commit.
class SqliteReader {
 public:
  explicit SqliteReader(const std::string& path) {
    int input[2];
    int output[2];
    if (pipe(input) != 0 || pipe(output) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(input[0], STDIN_FILENO);
      dup2(output[1], STDOUT_FILENO);
      close(input[0]);
      close(input[1]);
      close(output[0]);
      close(output[1]);
      execlp("sqlite3", "sqlite3", "-batch", path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(input[0]);
    close(output[1]);
    input_ = input[1];
    output_ = output[0];
  }
  SqliteReader(const SqliteReader&) = delete;
  SqliteReader& operator=(const SqliteReader&) = delete;
  ~SqliteReader() {
    if (input_ >= 0) close(input_);
    if (output_ >= 0) close(output_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Sends `text` and returns the next line the tool prints.
  std::string ask(const std::string& text) {
    send(text);
    std::string line;
    char byte;
    while (read(output_, &byte, 1) == 1 && byte != '\n') line += byte;
    return line;
  }
  bool send(const std::string& text) { return write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size()); }
  // Ends the tool and returns its exit status.
  int finish() {
    close(input_);
    input_ = -1;
    int status = -1;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

// Steps the change counter of the database file open as `fd` as a write would
// step it, so that connections open on the file read its pages again.
inline bool stepChangeCounter(int fd) {
  unsigned char counter[4] = {};
  if (pread(fd, counter, sizeof(counter), 24) != static_cast<ssize_t>(sizeof(counter))) return false;
  const uint32_t stepped = (static_cast<uint32_t>(counter[0]) << 24 | static_cast<uint32_t>(counter[1]) << 16 |
                            static_cast<uint32_t>(counter[2]) << 8 | counter[3]) +
                           1;
  const unsigned char bytes[4] = {static_cast<unsigned char>(stepped >> 24), static_cast<unsigned char>(stepped >> 16),
                                  static_cast<unsigned char>(stepped >> 8), static_cast<unsigned char>(stepped)};
  // The change counter, and the copy that says the header's page count is current.
  return pwrite(fd, bytes, sizeof(bytes), 24) == 4 && pwrite(fd, bytes, sizeof(bytes), 92) == 4;
}

// Damages the last page of the rows of `table` in the database file at `path`,
// as a failing disk or a torn write would: a read of the table in row order
// gives the rows on the pages before it, then fails. The table must span more
// than one page. False when the table's pages could not be found.
inline bool damageLastPageOfTable(const std::string& path, const std::string& table) {
  std::istringstream answer(
      runSqliteTool(path, "select rootpage from sqlite_master where type='table' and name='" + table +
                              "'; pragma page_size;"));
  uint32_t page = 0;
  uint32_t pageSize = 0;
  if (!(answer >> page >> pageSize) || page == 0 || pageSize < 512) return false;
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const auto bigEndian = [](const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  };
  // Interior table pages (type 5) hold their right-most child at header bytes 8-11;
  // the first page's header follows the 100-byte file header.
  bool found = false;
  for (int depth = 0; depth < 16; ++depth) {
    unsigned char header[12] = {};
    const off_t at = static_cast<off_t>(page - 1) * pageSize + (page == 1 ? 100 : 0);
    if (pread(fd, header, sizeof(header), at) != static_cast<ssize_t>(sizeof(header))) break;
    if (header[0] == 0x0D) {
      found = page != 1 && depth > 0;
      break;
    }
    if (header[0] != 0x05) break;
    page = bigEndian(header + 8);
  }
  if (found) {
    const std::string garbage(pageSize, '\xA5');
    found = pwrite(fd, garbage.data(), garbage.size(), static_cast<off_t>(page - 1) * pageSize) ==
                static_cast<ssize_t>(garbage.size()) &&
            stepChangeCounter(fd);
  }
  close(fd);
  return found;
}

// The bytes of the database file at `path`: a copy to put back later.
inline std::string databaseFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Puts `bytes`, an earlier copy of the database file at `path`, back in place,
// as a repaired disk would give it back; connections open on the file read it
// again. Written in place (the same file stays open).
inline bool restoreDatabaseFile(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char counter[4] = {};
  bool restored = pread(fd, counter, sizeof(counter), 24) == static_cast<ssize_t>(sizeof(counter)) &&
                  pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) &&
                  pwrite(fd, counter, sizeof(counter), 24) == 4 && stepChangeCounter(fd);
  close(fd);
  return restored;
}

// Number of times `needle` occurs in `text`.
inline size_t countOf(const std::string& text, const std::string& needle) {
  size_t found = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++found;
  return found;
}

}  // namespace qvp_test
