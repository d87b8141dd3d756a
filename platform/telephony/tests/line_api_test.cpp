// The line API stand-in: structure buffers that never trust the provider, structures filled all or nothing, and
// events that reach the program only through the message loop.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/config/registry.h"
#include "platform/config/registry_store.h"
#include "platform/rtl/clock.h"
#include "platform/serial/comm_handles.h"
#include "platform/telephony/dialing_location.h"
#include "platform/telephony/line_api.h"
#include "platform/telephony/simulated_provider.h"
#include "platform/winsys/message_loop.h"

namespace qv {
namespace {

// A LINECALLINFO buffer of 128 bytes with the given used size and one piece "ABC\0" at offset 100.
LineBuffer CallInfoBuffer(DWORD used) {
  LineBuffer buffer(128);
  // Offset 8 is the third DWORD of a line structure, dwUsedSize, after dwTotalSize and
  // dwNeededSize. It is written raw so that a case can claim any used size, even one larger than
  // the buffer.
  std::memcpy(buffer.Bytes().data() + 8, &used, 4);
  // Four bytes are copied, so the terminator lands at offset 103 and the piece ends at 104. That
  // end is why a used size of 103 is one byte too small for it.
  std::memcpy(buffer.Bytes().data() + 100, "ABC", 4);
  return buffer;
}

TEST(LineBuffer, ReadsPiecesOnlyInsideTheUsedSize) {
  struct Case {
    DWORD used, offset, size;
    std::optional<String> text;  // nothing: the piece is refused
  };
  // The refusals turn on where a piece ends: 100 + 4 = 104 passes 103, and 126 + 4 = 130 passes
  // the real 128 bytes even though the used size claims more. 0xFFFFFFF0 + 0x20 wraps to 0x10 in
  // 32 bits, which would look like a valid end if the sum were not guarded.
  const Case cases[] = {
      {128, 100, 4, "ABC"},
      {128, 100, 2, "AB"},          // no terminator inside the piece
      {103, 100, 4, std::nullopt},  // ends after the used size
      {0xFFFFFFFF, 100, 4, "ABC"},  // a used size beyond the buffer counts as the buffer
      {0xFFFFFFFF, 126, 4, std::nullopt},
      {128, 0xFFFFFFF0u, 0x20, std::nullopt},  // offset + size wraps
      {128, 100, 0xFFFFFFFFu, std::nullopt},
      {128, 5000, 0, ""},  // an empty piece is empty wherever it claims to be
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.used << " " << c.offset << " " << c.size);
    const LineBuffer buffer = CallInfoBuffer(c.used);
    // Part tells a refused piece (no value) from an empty one (a value of length zero). Text gives
    // an empty string for both, so the two checks together pin down the difference.
    EXPECT_EQ(buffer.Part(c.offset, c.size).has_value(), c.text.has_value());
    EXPECT_EQ(buffer.Text(c.offset, c.size), c.text.value_or(""));
  }
}

TEST(LineBuffer, GrowsOnlyToBelievableSizes) {
  LineBuffer buffer(24);
  const DWORD needed = 100;
  // Offset 4 is dwNeededSize, the word Grow takes the new size from. Growing from 24 to 100 is
  // accepted, while 0xFFFFFFF0, nearly 4 GB, is refused and the buffer keeps its 100 bytes.
  std::memcpy(buffer.Bytes().data() + 4, &needed, 4);
  EXPECT_TRUE(buffer.Grow());
  EXPECT_EQ(buffer.Size(), 100u);
  const DWORD huge = 0xFFFFFFF0u;
  std::memcpy(buffer.Bytes().data() + 4, &huge, 4);
  EXPECT_FALSE(buffer.Grow());
  EXPECT_EQ(buffer.Size(), 100u);
}

TEST(FillStructure, WritesThePiecesOnlyWhenTheWholeAnswerFits) {
  const auto fill = [](LineBuffer& buffer) {
    // The lambda runs once the places of the pieces are known and copies them into the fixed part;
    // places[0] belongs to the first piece passed in. If the pieces do not fit, the string size
    // stays zero, as checked below.
    return FillStructure<VARSTRING>(buffer.Bytes(), VARSTRING{}, {TextPiece("COM1")},
                                    [](VARSTRING& var, auto&, const std::vector<PiecePlace>& places) {
                                      var.dwStringSize = places[0].size;
                                      var.dwStringOffset = places[0].offset;
                                    });
  };
  // VARSTRING is six DWORDs, 24 bytes, so this buffer holds the fixed part and nothing more.
  // "COM1" with its terminator takes 5 bytes, hence a needed size of 24 + 5 = 29. The fill still
  // counts as a success; the caller learns of the shortage by comparing needed with total size.
  LineBuffer small(24);
  ASSERT_TRUE(fill(small));
  VARSTRING var = small.Fixed<VARSTRING>();
  EXPECT_EQ(var.dwTotalSize, 24u);
  EXPECT_EQ(var.dwNeededSize, 29u);
  EXPECT_EQ(var.dwUsedSize, 24u);
  EXPECT_EQ(var.dwStringSize, 0u);
  // Grow relies on the needed size left by the first fill, and the second fill is required because
  // the text was not written the first time.
  ASSERT_TRUE(small.Grow());
  ASSERT_TRUE(fill(small));
  var = small.Fixed<VARSTRING>();
  EXPECT_EQ(var.dwUsedSize, 29u);
  EXPECT_EQ(small.Text(var.dwStringOffset, var.dwStringSize), "COM1");
  // 16 bytes cannot hold even the fixed part, so there is nowhere to report a needed size and the
  // fill itself fails.
  LineBuffer tiny(16);
  EXPECT_FALSE(fill(tiny));
}

class SimulatedLine : public ::testing::Test {
protected:
  SimulatedLine() : scoped_(clock_) { previous_ = SetLineServiceProvider(provider_); }
  // The application is shut down while the simulated provider is still installed, because its
  // handle came from that provider. The earlier provider is put back afterwards.
  ~SimulatedLine() override {
    if (app_ != 0) lineShutdown(app_);
    SetLineServiceProvider(previous_);
  }
  // ASSERT_EQ returns from the enclosing function, so this must be a void method called by the
  // test and cannot move into the constructor. The line it opens becomes the one opened last,
  // which is where the scripted events go.
  void Initialize() {
    DWORD devices = 0;
    ASSERT_EQ(lineInitialize(
                  &app_, [this](DWORD_PTR device, DWORD message, DWORD_PTR, DWORD_PTR p1, DWORD_PTR, DWORD_PTR) {
                    // The event is recorded before onEvent_ runs, so an event whose handler shuts
                    // the application down is still counted.
                    events_.push_back({device, message, p1});
                    if (onEvent_) onEvent_();
                  },
                  "test", &devices),
              0);
    ASSERT_EQ(devices, 1u);
    ASSERT_EQ(lineOpen(app_, 0, &line_, 0x20001, 0, 0, LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR,
                       LINEMEDIAMODE_AUTOMATEDVOICE),
              0);
  }
  // Time moves in steps of 10 ms with the message loop run after each, so timed reports are
  // delivered at their own step. A value that is not a multiple of 10 is rounded up: 15 advances
  // 20 ms.
  void Advance(int ms) {
    for (int i = 0; i < ms; i += 10) {
      clock_.Advance(10);
      ProcessMessages();
    }
  }
  struct Event {
    DWORD_PTR device;
    DWORD message;
    DWORD_PTR param1;
  };

  // The clock is declared before scoped_, which is built from it. Members are constructed in
  // declaration order and destroyed in reverse, so the clock outlives its installation.
  VirtualClock clock_;
  ScopedClock scoped_;
  std::shared_ptr<SimulatedProvider> provider_ =
      std::make_shared<SimulatedProvider>(std::make_shared<MemoryRegistryStore>());
  std::shared_ptr<LineServiceProvider> previous_;
  HLINEAPP app_ = 0;
  HLINE line_ = 0;
  std::vector<Event> events_;
  std::function<void()> onEvent_;
};

TEST_F(SimulatedLine, DeliversEventsOnlyFromTheMessageLoopInOrder) {
  Initialize();
  provider_->Offer();
  provider_->Ring();
  EXPECT_TRUE(events_.empty());
  ProcessMessages();
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].message, LINE_CALLSTATE);
  EXPECT_EQ(events_[0].param1, LINECALLSTATE_OFFERING);
  EXPECT_EQ(events_[1].message, LINE_LINEDEVSTATE);
  // For LINE_CALLSTATE the device argument of the callback is the call handle, which is how the
  // program learns of a new call.
  const HCALL call = events_[0].device;

  // The answer is reported connected after the answer delay, the drop at once, both from the loop.
  events_.clear();
  EXPECT_EQ(lineAnswer(call, {}), 0);
  // With the default delay of 500 ms this advances 490 ms in 49 steps and nothing may arrive. The
  // next 10 ms complete the delay and bring the connected report.
  Advance(provider_->AnswerDelayMs - 10);
  EXPECT_TRUE(events_.empty());
  Advance(10);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].param1, LINECALLSTATE_CONNECTED);
  EXPECT_EQ(lineDrop(call, {}), 0);
  EXPECT_EQ(events_.size(), 1u);
  ProcessMessages();
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[1].param1, LINECALLSTATE_IDLE);
}

TEST_F(SimulatedLine, ShuttingDownInsideTheCallbackDropsTheRest) {
  Initialize();
  // Two events are queued, and the first one's delivery shuts the application down, so the second
  // must be discarded and the count stays at 1. Clearing app_ keeps the fixture's destructor from
  // shutting down the same handle again.
  onEvent_ = [this] {
    lineShutdown(app_);
    app_ = 0;
  };
  provider_->Offer();
  provider_->Ring();
  ProcessMessages();
  EXPECT_EQ(events_.size(), 1u);
}

TEST_F(SimulatedLine, PassthroughParametersMakeTheCallsPortAvailable) {
  Initialize();
  provider_->Offer();
  ProcessMessages();
  const HCALL call = events_.at(0).device;
  LineBuffer id(64);
  // The call exists but has no passthrough parameters yet, so its port is refused. The same
  // request succeeds once lineSetCallParams has set the passthrough bearer mode.
  EXPECT_EQ(lineGetID(0, 0, call, LINECALLSELECT_CALL, id.Bytes(), "comm/datamodem"), LINEERR_OPERATIONUNAVAIL);
  ASSERT_EQ(lineSetCallParams(call, LINEBEARERMODE_PASSTHROUGH, 9600, 9600), 0);
  ASSERT_EQ(lineGetID(0, 0, call, LINECALLSELECT_CALL, id.Bytes(), "comm/datamodem"), 0);
  const VARSTRING var = id.Fixed<VARSTRING>();
  const auto data = id.Part(var.dwStringOffset, var.dwStringSize);
  ASSERT_TRUE(data && data->size() > sizeof(std::uintptr_t));
  std::uintptr_t handle = 0;
  // The piece is plain bytes with no promised alignment, so the handle is copied out instead of
  // being read through a cast pointer. The port's name starts right after it, which is why the
  // offset goes up and the size goes down by sizeof handle.
  std::memcpy(&handle, data->data(), sizeof handle);
  EXPECT_EQ(id.Text(var.dwStringOffset + sizeof handle, var.dwStringSize - sizeof handle), provider_->Modem(0).PortName());
  // The handle is the program's own duplicate of the modem's port: closing it leaves the modem working.
  ASSERT_NE(CommPortOf(handle), nullptr);
  EXPECT_TRUE(CloseCommHandle(handle));
  EXPECT_EQ(CommPortOf(handle), nullptr);
  // Asked about the line, the provider hands no port out.
  ASSERT_EQ(lineGetID(line_, 0, 0, LINECALLSELECT_LINE, id.Bytes(), "comm/datamodem"), 0);
  const VARSTRING lineVar = id.Fixed<VARSTRING>();
  const auto lineData = id.Part(lineVar.dwStringOffset, lineVar.dwStringSize);
  // A size of exactly one handle shows that no name follows, in contrast to the answer for the
  // call, which had to be longer.
  ASSERT_TRUE(lineData && lineData->size() == sizeof handle);
  std::memcpy(&handle, lineData->data(), sizeof handle);
  EXPECT_EQ(handle, 0u);
}

TEST_F(SimulatedLine, NegotiatesWithinTheDevicesRangeAndFailsOnRequest) {
  DWORD devices = 0;
  ASSERT_EQ(lineInitialize(&app_, {}, "test", &devices), 0);
  struct Case {
    DWORD low, high;
    LONG result;
    DWORD version;
  };
  // The device supports 0x10004 to 0x20001, and the highest version common to both ranges is
  // chosen. The refused ranges miss by one: 0x10003 ends just below the device's range and 0x20002
  // starts just above it. Their version of 0 is not compared.
  for (const Case& c : {Case{0x10004, 0x20001, 0, 0x20001}, Case{0x10004, 0x10004, 0, 0x10004},
                        Case{0x10000, 0x10003, LINEERR_INCOMPATIBLEAPIVERSION, 0},
                        Case{0x20002, 0x30000, LINEERR_INCOMPATIBLEAPIVERSION, 0}}) {
    DWORD version = 0;
    LINEEXTENSIONID extension;
    EXPECT_EQ(lineNegotiateAPIVersion(app_, 0, c.low, c.high, &version, &extension), c.result);
    if (c.result == 0) {
      EXPECT_EQ(version, c.version);
    }
  }
  // The single failure is used up by the first open, so the identical second call succeeds.
  provider_->Fail("lineOpen", 1);
  HLINE line = 0;
  EXPECT_EQ(lineOpen(app_, 0, &line, 0x20001, 0, 0, LINECALLPRIVILEGE_MONITOR, LINEMEDIAMODE_UNKNOWN),
            LINEERR_OPERATIONFAILED);
  EXPECT_EQ(lineOpen(app_, 0, &line, 0x20001, 0, 0, LINECALLPRIVILEGE_MONITOR, LINEMEDIAMODE_UNKNOWN), 0);
  // A device ID is a position in the table, and the table holds one device, so 7 lies outside it.
  EXPECT_EQ(lineOpen(app_, 7, &line, 0x20001, 0, 0, LINECALLPRIVILEGE_MONITOR, LINEMEDIAMODE_UNKNOWN),
            LINEERR_BADDEVICEID);
}


// ---- The line API's own dialing location

class OwnLocation : public SimulatedLine {
protected:
  // This store is separate from the one given to the provider: driver keys go there, while the
  // dialing location is read from the store installed here.
  OwnLocation() { previousStore_ = SetRegistryStore(store_); }
  ~OwnLocation() override {
    // A test's hook may capture the test's local variables by reference, and those are gone by
    // now, so the hook must not stay installed.
    SetTranslateDialogHook(nullptr);
    SetRegistryStore(previousStore_);
  }
  // The current location's name and area code as lineGetTranslateCaps reports them.
  std::pair<String, String> Current() {
    LineBuffer buffer(1024);
    EXPECT_EQ(lineGetTranslateCaps(app_, 0x20001, buffer.Bytes()), 0);
    const auto caps = buffer.Fixed<LINETRANSLATECAPS>();
    for (DWORD i = 0; i < caps.dwNumLocations; ++i) {
      LINELOCATIONENTRY entry;
      // Each entry is fetched through Part, so a list that claims more entries than the used size
      // covers ends the walk instead of reading past the buffer.
      const auto part = buffer.Part(caps.dwLocationListOffset + i * sizeof entry, sizeof entry);
      if (!part) break;
      std::memcpy(&entry, part->data(), sizeof entry);
      if (entry.dwPermanentLocationID != caps.dwCurrentLocationID) continue;
      EXPECT_EQ(caps.dwNumLocations, provider_->Locations.empty() ? 1u : provider_->Locations.size());
      return {buffer.Text(entry.dwLocationNameOffset, entry.dwLocationNameSize),
              buffer.Text(entry.dwCityCodeOffset, entry.dwCityCodeSize)};
    }
    // The name "(none)" keeps a missing current location apart from one that merely has an empty
    // name.
    return {"(none)", ""};
  }
  // Writes the raw values past WriteDialingLocation, so that malformed texts can reach the reader.
  // Both values are replaced on every call, so nothing carries over from one case to the next.
  void Store(const String& name, const String& areaCode) {
    TRegistry registry(store_);
    ASSERT_TRUE(registry.OpenKey("\\Software\\Quorvel\\Telephony\\Location", true));
    registry.WriteString("Name", name);
    registry.WriteString("AreaCode", areaCode);
  }

  std::shared_ptr<MemoryRegistryStore> store_ = std::make_shared<MemoryRegistryStore>();
  std::shared_ptr<RegistryStore> previousStore_;
};

TEST_F(OwnLocation, StandsInOnlyWhenTheProviderKeepsNoLocations) {
  Initialize();
  // A fresh provider keeps none, so the own location, without an area code until one is stored, stands in.
  EXPECT_EQ(Current(), std::make_pair(String("Default Location"), String("")));
  Store("Office", "905");
  EXPECT_EQ(Current(), std::make_pair(String("Office"), String("905")));
  // The entry's ID of 1 matches the provider's default CurrentLocationID, which Current needs to
  // find it. The stored "Office" is still there but no longer reported.
  provider_->Locations = {{1, "Provider's", "416", 1}};
  EXPECT_EQ(Current(), std::make_pair(String("Provider's"), String("416")));
}

TEST_F(OwnLocation, ReadsWhatTheStoreHoldsAsUntrusted) {
  struct Case {
    const char* name;
    const char* areaCode;
    String shownName, shownCode;
  };
  // The two values are treated differently: an area code that is too long or holds a non-digit is
  // dropped whole, while a long name is cut. Eight digits are still accepted and nine are not.
  const Case cases[] = {
      {"Home", "12345678", "Home", "12345678"},
      {"Home", "123456789", "Home", ""},  // longer than an area code may be
      {"Home", "90a", "Home", ""},
      {"", "", "Default Location", ""},
      {"A very long location name that goes on and on well past what a name may hold here", "1",
       "A very long location name that goes on and on well past what a ", "1"},  // 63 characters
  };
  Initialize();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store(c.name, c.areaCode);
    EXPECT_EQ(Current(), std::make_pair(c.shownName, c.shownCode));
  }
}

TEST_F(OwnLocation, AStoredLocationIsWhatTheNextReadReports) {
  Initialize();
  EXPECT_EQ(Current(), std::make_pair(String("Default Location"), String("")));
  WriteDialingLocation({"Cottage", "705"});
  EXPECT_EQ(Current(), std::make_pair(String("Cottage"), String("705")));
  // A buffer too small for the pieces asks for more room, as every structure does.
  LineBuffer small(sizeof(LINETRANSLATECAPS));
  EXPECT_EQ(lineGetTranslateCaps(app_, 0x20001, small.Bytes()), 0);
  EXPECT_GT(small.NeededSize(), sizeof(LINETRANSLATECAPS));
  EXPECT_EQ(small.Fixed<LINETRANSLATECAPS>().dwLocationListSize, 0u);
  // 12 bytes hold the three size words but not the whole fixed part, so the call fails outright,
  // whereas the buffer above was large enough to receive the needed size.
  LineBuffer tiny(12);
  EXPECT_EQ(lineGetTranslateCaps(app_, 0x20001, tiny.Bytes()), LINEERR_STRUCTURETOOSMALL);
}

TEST_F(OwnLocation, TheTranslateDialogIsTheHookForTheOwnLocationAndTheProvidersOtherwise) {
  Initialize();
  std::vector<HWND> hooked;
  SetTranslateDialogHook([&](HWND owner) {
    hooked.push_back(owner);
    return true;
  });
  // An arbitrary value that is only passed along and compared, to show that the hook receives the
  // caller's owner window.
  const HWND owner = reinterpret_cast<HWND>(0x1234);
  provider_->Locations = {{1, "Provider's", "416", 1}};
  EXPECT_EQ(lineTranslateDialog(app_, 0, 0x20001, owner, ""), 0);
  EXPECT_TRUE(hooked.empty());
  EXPECT_EQ(provider_->DialogCalls().size(), 1u);
  // Emptying the provider's list switches the dialog over at once, without a new initialization.
  // The provider's count of 1 must then stay unchanged while the hook gets its single call.
  provider_->Locations.clear();
  EXPECT_EQ(lineTranslateDialog(app_, 0, 0x20001, owner, ""), 0);
  EXPECT_EQ(hooked, std::vector<HWND>{owner});
  EXPECT_EQ(provider_->DialogCalls().size(), 1u);
  // The application handle is checked even when the hook would serve the dialog, so a hook does
  // not make an invalid handle acceptable.
  EXPECT_EQ(lineTranslateDialog(0, 0, 0x20001, owner, ""), LINEERR_INVALAPPHANDLE);
  SetTranslateDialogHook(nullptr);
  EXPECT_EQ(lineTranslateDialog(app_, 0, 0x20001, owner, ""), LINEERR_OPERATIONUNAVAIL);
}

} // namespace
} // namespace qv
