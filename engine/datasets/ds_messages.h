// The messages with which the dataset components refuse a misuse. Each is raised through the framework's database
// error (qv::DatabaseError / DatabaseErrorFmt), those with "%s" formatted with one name.
#pragma once

namespace novrix {

inline constexpr const char* SDuplicateDatabaseName = "Database name %s already exists.";
inline constexpr const char* SDuplicateSessionName = "Session name %s already exists.";
inline constexpr const char* SInvalidSessionName = "Session name %s is not valid.";
inline constexpr const char* SDatabaseNameMissing = "Database name is missing.";
inline constexpr const char* SInvalidDatabaseName = "Database name %s is not valid.";
inline constexpr const char* SSessionNameMissing = "Session name is missing.";
inline constexpr const char* SDatabaseOpen = "Cannot perform this operation on an open database.";
inline constexpr const char* SDatabaseClosed = "Cannot perform this operation on a closed database.";
inline constexpr const char* SDatabaseHandleSet = "Database handle owned by a different session";
inline constexpr const char* SSessionActive = "Cannot perform this operation on an active session.";
inline constexpr const char* SAutoSessionActive = "Cannot perform this operation on the active auto-session.";
inline constexpr const char* SAutoSessionExclusive = "The active auto-session can be the only active session.";
inline constexpr const char* SAutoSessionExists = "This auto-session already exists.";
// TNOVRIXDataSet::InternalOpen raises this when CreateHandle hands back null, as the version in
// TNOVRIXDataSet itself does, so a subclass has to supply the cursor.
inline constexpr const char* SHandleError = "Error creating table handle.";
inline constexpr const char* SEmptySQLStatement = "No SQL statement available";
inline constexpr const char* SNoParameterValue = "No value for parameter '%s'";
// SetFieldData raises this in a state that takes no values, and also when a stored field is set
// while calculated fields are being computed.
inline constexpr const char* SNotEditing = "Table is not in edit or insert mode.";
inline constexpr const char* STableMismatch = "Source and destination tables are incompatible.";
// Besides a read-only field being set, this answers a write to the old value of a field through
// SetStateFieldValue, whether or not the field is read-only.
inline constexpr const char* SFieldReadOnly = "Field %s cannot be modified.";
// Raised while search keys are entered, for a field outside the active index or one with a
// negative field number.
inline constexpr const char* SNotIndexField = "Field %s is not in the current index.";
inline constexpr const char* SCircularDataLink = "Circular data links are not allowed.";
// Valid positions run from 0 to the key field count less one: with three key fields, 3 raises
// this.
inline constexpr const char* SFieldIndexError = "Field index out of range.";
inline constexpr const char* SNoFieldIndexes = "No fields defined for the current index.";
// The position was valid here, but no field component carries that field number. The name comes
// from the cursor's definition and stays empty when the cursor can't supply it.
inline constexpr const char* SIndexFieldMissing = "Cannot access index field %s.";
inline constexpr const char* SBeginTransError = "Database %s already has an active transaction.";
inline constexpr const char* SEndTransError = "Database %s has no active transaction.";
inline constexpr const char* SNoTableName = "Missing table name.";
inline constexpr const char* SNoPartialCompare = "Field %s cannot be compared by its leading characters.";

} // namespace novrix
