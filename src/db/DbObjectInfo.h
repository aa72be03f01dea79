#pragma once

namespace qvp {

// One schema object that a database must hold. Lists of them are static arrays
// ending with an entry whose name is null; objects are checked and created in
// list order, so an index or view follows the table it depends on.
struct DbObjectInfo {
  const char* name;       // the object's name in sqlite_master; null ends the list
  const char* type;       // the kind word of its DROP statement: "table", "index" or "view"
  const char* createSql;  // the complete CREATE statement of the object
};

}  // namespace qvp
