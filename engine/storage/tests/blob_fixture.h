// An in-memory table with an integer and a BLOB field for the BLOB tests, opened shared, with helpers to store and
// load values through BLOB buffers, to look at blocks, and to patch the BLOB file behind the table's back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/blob_buffer.h"
#include "engine/storage/testing/storage_doubles.h"
#include "engine/storage/testing/table_factory.h"

namespace novrix::testing {

class BlobTest : public ::testing::Test {
protected:
  static constexpr const char* kBlobName = "Calls.BLB";

  void Open(std::uint16_t blockSize = 512, bool encrypted = false) {
    TableSpec spec;
    spec.Fields = {MakeField("ID", kFieldTypeInteger), MakeField("Note", kFieldTypeBlob)};
    spec.BlobBlockSize = blockSize;
    spec.Encrypted = encrypted;
    table = factory.Create("Calls", spec);
    table->OpenTable();
  }

  TBlobFile& Blob() { return table->BlobFile(); }

  std::uint32_t Store(const std::string& value, std::uint32_t first = 0, std::uint32_t signature = 7) {
    TBlobBuffer buffer(cursor, Blob());
    buffer.BlobSignature = signature;
    buffer.FirstBlock = first;
    buffer.SetSize(static_cast<std::int32_t>(value.size()));
    std::memcpy(buffer.GetBuffer().data(), value.data(), value.size());
    buffer.Write();
    return buffer.FirstBlock;
  }

  std::string Load(std::uint32_t first, std::uint32_t signature = 7) {
    TBlobBuffer buffer(cursor, Blob());
    buffer.BlobSignature = signature;
    buffer.FirstBlock = first;
    buffer.Read();
    return std::string(buffer.GetBuffer().begin(), buffer.GetBuffer().end());
  }

  void Flush() { table->FlushBuffers(false, false, false, false, false); }

  // Writes everything, then drops the caches and rereads the headers, so that the next access reads the file.
  void Settle() {
    Flush();
    table->FreeBuffers(false, true);
  }

  struct BlockView {
    std::uint32_t prev, next;
    std::uint16_t used;
    std::uint32_t signature, length;
  };
  BlockView View(std::uint32_t n) {
    TBlock* block = nullptr;
    EXPECT_TRUE(Blob().GetBlock(cursor, n, false, 1, block));
    TBlockHold hold(Blob(), block);
    return {block->GetPrevBlockNumber(), block->GetNextBlockNumber(), block->GetBlockLength(),
            block->GetBlobSignature(), block->GetBlobLength()};
  }

  // The free chain from its head.
  std::vector<std::uint32_t> FreeChain() {
    std::vector<std::uint32_t> chain;
    for (std::uint32_t n = Blob().GetHeader().FirstFreeBlock(); n != 0 && chain.size() < 100; n = View(n).next) {
      chain.push_back(n);
    }
    return chain;
  }

  std::string FileBytes() { return MemoryFileBytes(kBlobName); }

  // Patches the file and makes the table read it again.
  void Patch(std::int64_t offset, const std::string& bytes) {
    Flush();
    PatchMemoryFile(kBlobName, offset, bytes);
    table->FreeBuffers(false, true);
  }

  // Offset of a field of block n's header (block size 512).
  static std::int64_t At(std::uint32_t n, std::int64_t field) { return BlockOffsetOf(n, 512) + field; }

  template <class T>
  static std::string LE(T value) {
    return StoredBytes(value);
  }

  static std::string Text(std::size_t size, char seed = 'a') {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + i % 23);
    return text;
  }

  // Declared first: the files live in its list, and the table must go before it.
  ScopedCountingFileList files;
  FakeDirectory directory;
  TableFactory factory{directory};
  FakeCursor cursor;
  std::unique_ptr<TDataTable> table;
};

} // namespace novrix::testing
