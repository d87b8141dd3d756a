// Record changes, BLOB values of record buffers and full-text words whose bodies are being written: until then each
// raises 0x2C10 or does nothing, so that the units calling them build.
#include "engine/core/data_cursor.h"

namespace novrix {

void TDataCursor::ClearRecord(std::span<std::uint8_t>) { Raise(0x2C10); }
void TDataCursor::InitRecord(std::span<std::uint8_t>) { Raise(0x2C10); }
void TDataCursor::CheckRecordValidity(std::span<const std::uint8_t>) { Raise(0x2C10); }
void TDataCursor::AppendRecord(std::span<std::uint8_t>, bool) { Raise(0x2C10); }
void TDataCursor::ModifyRecord(std::span<std::uint8_t>, bool, bool) { Raise(0x2C10); }
void TDataCursor::DeleteRecord(std::span<std::uint8_t>, bool) { Raise(0x2C10); }
void TDataCursor::CancelRecord() { Raise(0x2C10); }
std::uint16_t TDataCursor::CloneCurrentRecord(std::span<std::uint8_t>) { Raise(0x2C10); }

} // namespace novrix
