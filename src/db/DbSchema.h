#pragma once

#include <set>
#include <string>

#include "src/db/DbObjectInfo.h"

namespace qvp {

class DbConnection;

// The schema check and repair that runs at every open, the main database's
// tables and the installation instance id kept in its settings table.
class DbSchema {
 public:
  // Creates every listed object that is missing and drops and recreates every
  // one whose stored definition differs (its rows are lost). Objects not in the
  // list are left alone. A null list means the main database's list, which also
  // makes sure the installation instance id exists. True when no DROP and no
  // CREATE failed. The objects made anew go to `created` when given.
  static bool initializeSchema(DbConnection& connection, const DbObjectInfo* objects,
                               std::set<std::string>* created = nullptr);
  // True when an object called `name` exists; `mismatch` tells whether its stored
  // definition differs from `expectedSql` by compareQueries.
  static bool objectExists(DbConnection& connection, const char* name, const char* expectedSql, bool& mismatch);
  // True when the two texts have the same words: only the characters 0-9, A-Z,
  // a-z and '_' count, compared without regard to case. So SQLite's own
  // normalisation of a stored CREATE text never causes a repair, while a changed
  // word, name or number does.
  static bool compareQueries(const char* first, const char* second);
  // Reads the installation instance id into `id`, or makes and stores a new
  // random one when none made only of decimal digits exists. True when a valid
  // id was found or the new one was stored.
  static bool assureInstallInstanceId(DbConnection& connection, std::string& id);

  // The main database's tables, ending with an entry whose name is null.
  static const DbObjectInfo dbSchema_[];
};

}  // namespace qvp
