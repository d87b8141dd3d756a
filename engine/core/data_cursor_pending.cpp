// Record changes, BLOB values of record buffers and full-text words whose bodies are being written: until then each
// raises 0x2C10 or does nothing, so that the units calling them build.
#include "engine/core/data_cursor.h"

namespace novrix {

void TDataCursor::DeleteAllBlobs(std::span<std::uint8_t>) { Raise(0x2C10); }
void TDataCursor::UpdateBlobSignatures(std::span<std::uint8_t>, bool) {}
bool TDataCursor::FlushBlobBuffers() { return false; }
void TDataCursor::UpdateBlobBlocks(std::span<std::uint8_t>, bool) {}
void TDataCursor::FreeAllBlobs(bool, bool) {}
void TDataCursor::CancelAllBlobs(std::span<std::uint8_t>) {}
std::vector<TBlobBuffer*> TDataCursor::ModifiedBlobs(std::uint16_t) { return {}; }

void TDataCursor::AddTextIndexes(std::span<const std::uint8_t>) {}
void TDataCursor::CreateTextIndexes(std::span<const std::uint8_t>) {}
bool TDataCursor::VerifyTextIndexes(std::span<const std::uint8_t>) { return true; }
void TDataCursor::RemoveTextIndexes(std::span<const std::uint8_t>) {}
bool TDataCursor::ModifyTextIndexes(std::span<const std::uint8_t>, std::span<const std::uint8_t>) { return false; }

} // namespace novrix
