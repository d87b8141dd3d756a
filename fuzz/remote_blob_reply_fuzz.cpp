// Arbitrary replies to the open of a BLOB value that a remote cursor keeps on the client (servers from 3.11): the
// status, the record with the server's handle, the value's size and its contents. A test server on 127.0.0.1 serves
// a table NOTES (Number, the memo Note) holding one record with a stored value; the cursor opens that value and the
// reply it reads is the fuzzer's. Only engine errors may come out, nothing may be allocated from a size the reply
// did not have room for, and after each input nothing stays open on the client.
//
// Input: byte 0 even: the server's status and record are kept and the items after them are the rest of the input;
// odd: the whole reply's items are the rest of the input.
// Run: build with clang and -DQUORVEL_FUZZ=ON, then
// `novrix_remote_blob_reply_fuzz -max_len=4096 -malloc_limit_mb=64 -max_total_time=300 fuzz/corpus/remote_blob_reply`.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/data_session.h"
#include "engine/core/remote_client.h"
#include "engine/core/remote_protocol.h"
#include "engine/errors/engine_error.h"
#include "engine/storage/testing/table_factory.h"
#include "tools/remoteserver/test_server.h"

namespace {

using namespace novrix;
using testserver::Bytes;

constexpr std::uint32_t kCap = 1024 * 1024;
constexpr std::uint16_t kNote = 2;

// The server, a logged-in session against it, and a cursor standing on the record.
struct TRig {
  TRig() {
    char pattern[] = "/tmp/novrix-blob-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    folder = std::string(pattern) + "/";
    {
      TDataSession local(false);
      TDataDirectory& directory = local.OpenDataDirectory("Local", folder, false);
      testing::TableSpec spec;
      spec.Fields = {testing::MakeField("Number", kFieldTypeInteger), testing::MakeField("Note", kFieldTypeBlob, 0, 1)};
      spec.PrimaryKey = {1};
      TDataTable* table = nullptr;
      if (directory.CreateDataTable("NOTES", testing::TableFactory::Layout(spec), false, false, table) != 0) std::abort();
      table->FlushBuffers(false, true, true, true, false);
      directory.CloseDataTable(*table, false, false, false);
    }
    testserver::TServerOptions options;
    options.Version = kVersionClientBlobs;
    options.Databases["Notes"] = folder;
    server = std::make_unique<testserver::TTestServer>(options);
    session.SetIsRemote(true);
    session.RemoteSettings.RemotePort = server->Port();
    session.RemoteSettings.RemoteUser = "admin";
    session.RemoteSettings.RemotePassword = "secret";
    session.RemoteSettings.MaxMessageSize = kCap;
    session.Client().Login();
    cursor = std::make_unique<TDataCursor>(session.OpenDataDirectory("Notes", "", false), false);
    cursor->SetTableName("NOTES");
    cursor->OpenCursor(false);
    record.assign(cursor->RecordSize(), 0);
    cursor->InitRecord(record);
    const std::string text = "stored value";
    std::int32_t size = 0;
    if (cursor->OpenBlob(kNote, record, 2, false, true, size) != 0 ||
        cursor->PutBlob(kNote, record, 0, std::ssize(text), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), false) != 0) {
      std::abort();
    }
    cursor->AppendRecord(record, true);
    cursor->SetToBegin();
    if (cursor->GetNextRecord(record) != 0) std::abort();
  }
  ~TRig() {
    cursor.reset();
    session.Client().Disconnect();
    server.reset();
    std::filesystem::remove_all(folder);
  }

  std::string folder;
  std::unique_ptr<testserver::TTestServer> server;
  TDataSession session{false};
  std::unique_ptr<TDataCursor> cursor;
  std::vector<std::uint8_t> record;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 65536) return 0;
  static TRig rig;
  const bool whole = (data[0] & 1) != 0;
  const Bytes input(data + 1, data + size);
  rig.server->SetReplyEdit(REQUEST_OPENBLOB, [&](Bytes& items) {
    if (whole) {
      items = input;
      return;
    }
    // Status and record: a u32 count before each.
    std::size_t kept = 0;
    for (int n = 0; n < 2 && kept + 4 <= items.size(); ++n) {
      std::uint32_t length = 0;
      std::memcpy(&length, items.data() + kept, 4);
      kept += 4 + length;
    }
    items.resize(std::min(kept, items.size()));
    items.insert(items.end(), input.begin(), input.end());
  });
  std::vector<std::uint8_t> record = rig.record;
  try {
    std::int32_t opened = 0;
    if (rig.cursor->OpenBlob(kNote, record, 0, false, false, opened) == 0) {
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(opened));
      std::int32_t read = 0;
      rig.cursor->GetBlob(kNote, record, 0, opened, bytes, read, false);
      rig.cursor->FreeBlob(kNote, record, false);
    }
  } catch (const ENOVRIXEngineError&) {
    // The only way a bad reply may end.
  }
  rig.cursor->FreeAllBlobs(true, false);
  if (rig.cursor->OpenBlobCount() != 0) std::abort();
  // The server's log of requests would grow with every input.
  rig.server->ClearRequests();
  return 0;
}
