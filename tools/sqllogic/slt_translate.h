// The translation of the corpus's table definitions into the dialect: a column declared `INTEGER PRIMARY KEY`
// becomes a plain column and a `PRIMARY KEY (column)` constraint after the last column, the type `TEXT` becomes
// `VARCHAR(250)`, and per-column `ASC`/`DESC` in `CREATE INDEX` are dropped (the whole index is descending when every
// column is). Only CREATE TABLE and CREATE INDEX are touched; every other statement, queries above all, comes back
// as it was. Pure functions, thread-neutral.
#pragma once

#include <string>
#include <string_view>

namespace novrix::sqllogic {

std::string TranslateDefinition(std::string_view sql);

} // namespace novrix::sqllogic
