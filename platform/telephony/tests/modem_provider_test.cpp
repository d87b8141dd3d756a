// The modem provider over scripted modems on pseudo-terminals: finding the ports, the init sequence, calls from the
// modem's RING and caller-ID text, answering and hanging up by command lists, passthrough, and lost ports.
#include "platform/telephony/modem_provider.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/config/registry.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/strings.h"
#include "platform/serial/comm_handles.h"
#include "platform/serial/pty_modem.h"
#include "platform/telephony/tests/scripted_ports.h"
#include "platform/winsys/message_loop.h"

namespace qv {
namespace {

// How a lock of a live process is reported: its process ID and command name ("locked by process 12 (bash)").
std::string LockedBy(long pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return "locked by process " + std::to_string(pid) + " (" + name + ")";
}

namespace fs = std::filesystem;

constexpr std::uint32_t kRingTimeoutMs = telephony_test::ScriptedPorts::kRingTimeoutMs;

class ModemProviderTest : public ::testing::Test {
protected:
  ~ModemProviderTest() override {
    if (app_ != 0) provider_->Shutdown(app_);
  }

  PtyModem& Plug(const std::string& name) {
    handledAtPlug_ = provider_ ? provider_->BytesHandled() : 0;
    return ports_.Plug(name);
  }
  String Path(const std::string& name) const { return ports_.Path(name); }
  String LockFile(const std::string& name) const { return ports_.LockFile(name); }

  void MakeProvider() { provider_ = std::make_shared<ModemProvider>(ports_.Options(), registry_); }

  DWORD Initialize() {
    if (!provider_) MakeProvider();
    DWORD devices = 0;
    EXPECT_EQ(provider_->Initialize(
                  &app_,
                  [this](DWORD_PTR device, DWORD message, DWORD_PTR, DWORD_PTR p1, DWORD_PTR, DWORD_PTR p3) {
                    Record(device, message, p1, p3);
                  },
                  "test", &devices),
              0);
    return devices;
  }

  // Opens the device and lets its init run; answers the commands the modem got.
  std::vector<String> Open(DWORD deviceID, PtyModem& modem) {
    EXPECT_EQ(provider_->Open(app_, deviceID, &line_, 0x20001, 0, 0, 6, LINEMEDIAMODE_AUTOMATEDVOICE), 0);
    ProcessMessages();
    return Commands(modem);
  }

  static std::vector<String> Commands(PtyModem& modem) {
    std::vector<String> commands;
    while (std::optional<String> command = modem.NextCommand(0)) commands.push_back(*command);
    return commands;
  }

  void Record(DWORD_PTR device, DWORD message, DWORD_PTR p1, DWORD_PTR p3) {
    switch (message) {
    case LINE_CALLSTATE:
      call_ = device;
      events_.push_back(p1 == LINECALLSTATE_OFFERING    ? "offering"
                        : p1 == LINECALLSTATE_IDLE      ? "idle"
                        : p1 == LINECALLSTATE_CONNECTED ? "connected"
                                                        : "callstate " + std::to_string(p1));
      break;
    case LINE_LINEDEVSTATE:
      if (p1 == LINEDEVSTATE_CONNECTED) {
        ++ready_;
      } else {
        events_.push_back("ring " + std::to_string(p3));
      }
      break;
    case LINE_CALLINFO: {
      LineBuffer info(4096);
      EXPECT_EQ(provider_->GetCallInfo(device, info.Bytes()), 0);
      const LINECALLINFO fixed = info.Fixed<LINECALLINFO>();
      events_.push_back("callerid " + info.Text(fixed.dwCallerIDOffset, fixed.dwCallerIDSize) + "/" +
                        info.Text(fixed.dwCallerIDNameOffset, fixed.dwCallerIDNameSize) + " flags " +
                        std::to_string(fixed.dwCallerIDFlags));
      break;
    }
    case LINE_CLOSE:
      events_.push_back("close");
      break;
    default:
      events_.push_back("message " + std::to_string(message));
    }
  }

  // Sends a burst and waits until the provider has acted on it (and on the modem's answers to its commands).
  void Send(PtyModem& modem, std::string_view text) {
    telephony_test::ScriptedPorts::SendAndSettle(modem, text, *provider_,
                                                 static_cast<std::int64_t>(handledAtPlug_) -
                                                     static_cast<std::int64_t>(notForProvider_));
  }

  // Lets clock time pass with the message loop running, in timer-sized steps.
  void Advance(std::uint32_t ms) {
    for (std::uint32_t done = 0; done < ms; done += 10) {
      clock_.Advance(10);
      ProcessMessages();
    }
  }

  std::vector<String> TakeEvents() { return std::exchange(events_, {}); }

  // Runs the message loop until the provider has reported `count` events (real-time bound). No clock time passes, so
  // an open burst stays open.
  void WaitForEvents(std::size_t count = 1) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (events_.size() < count && std::chrono::steady_clock::now() < until) {
      ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Shuts the line app down and initializes again: the scan a retry after a lost modem makes.
  DWORD Reinitialize() {
    EXPECT_EQ(provider_->Shutdown(app_), 0);
    return Initialize();
  }

  VirtualClock clock_;
  ScopedClock scoped_{clock_};
  telephony_test::ScriptedPorts ports_{clock_};
  std::shared_ptr<RegistryStore> registry_ = std::make_shared<MemoryRegistryStore>();
  std::shared_ptr<ModemProvider> provider_;
  HLINEAPP app_ = 0;
  HLINE line_ = 0;
  HCALL call_ = 0;
  std::vector<String> events_;
  // Inits that ended with the modem answering (LINEDEVSTATE_CONNECTED).
  int ready_ = 0;
  // Bytes the modem sent that the program read (passthrough), or that went to an earlier modem.
  std::uint64_t notForProvider_ = 0;
  std::uint64_t handledAtPlug_ = 0;
};

TEST(ModemReplies, AreReadAsModemsGiveThem) {
  const std::pair<const char*, ModemReply> cases[] = {
      {"OK", ModemReply::Success},       {" OK ", ModemReply::Success},    {"VCON", ModemReply::Success},
      {"CONNECT 9600", ModemReply::Success}, {"ERROR", ModemReply::Failure}, {"NO CARRIER", ModemReply::Failure},
      {"BUSY", ModemReply::Failure},     {"NO DIALTONE", ModemReply::Failure}, {"4", ModemReply::Failure},
      {"+CME ERROR: 3", ModemReply::Failure}, {"RING", ModemReply::None}, {"NMBR = 4165551234", ModemReply::None},
      {"OKAY", ModemReply::None},       {"150", ModemReply::Failure},
      {"0301234567", ModemReply::None}, // a caller's number from an ISDN adapter, no result code
  };
  for (const auto& [line, reply] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(ClassifyReply(line), reply);
  }
}

// Every candidate port is looked at; each one that is not a device says why.
TEST_F(ModemProviderTest, ScanFindsAnsweringModemsAndSaysWhyOthersAreSkipped) {
  PtyModem& named = Plug("ttyUSB0");
  named.Reply("OK");                          // AT
  named.Reply("U.S. Robotics 56K Voice\r\nOK"); // AT+GMM
  Plug("ttyACM0").Reply("");                   // silent
  Plug("ttyUSB1");                             // locked by a live process
  std::ofstream(LockFile("ttyUSB1")) << "     " << getppid() << "\n";
  Plug("ttyUSB2");                             // a stale lock: its process is gone
  std::ofstream(LockFile("ttyUSB2")) << "  99999999\n";
  std::ofstream((ports_.Dev() / "ttyUSB3").string()) << "not a terminal";
  fs::create_symlink(ports_.Dev() / "nothing", ports_.Dev() / "ttyUSB4");
  std::ofstream((ports_.Dev() / "console").string());  // matches no pattern

  EXPECT_EQ(Initialize(), 2u);
  struct Expected {
    std::string name;
    String deviceName;
    String reason;
  };
  const Expected expected[] = {
      {"ttyACM0", "", "no answer to AT"},
      {"ttyUSB0", "U.S. Robotics 56K Voice", ""},
      {"ttyUSB1", "", LockedBy(getppid())},
      {"ttyUSB2", "Modem on ttyUSB2", ""},
      {"ttyUSB3", "", "not a serial port"},
      {"ttyUSB4", "", "no such device"},
  };
  const std::vector<ModemPortReport>& scan = provider_->LastScan();
  ASSERT_EQ(scan.size(), std::size(expected));
  for (std::size_t i = 0; i < scan.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(scan[i].Path, Path(expected[i].name));
    EXPECT_EQ(scan[i].Name, expected[i].deviceName);
    EXPECT_EQ(scan[i].Reason, expected[i].reason);
  }
  // The probe released every port it claimed, and the stale lock is gone.
  for (const char* name : {"ttyACM0", "ttyUSB0", "ttyUSB2"}) EXPECT_FALSE(fs::exists(LockFile(name))) << name;
  EXPECT_TRUE(fs::exists(LockFile("ttyUSB1")));

  // Two modems are two devices, each with its own line ID and driver key.
  LineBuffer first(8192), second(8192);
  ASSERT_EQ(provider_->GetDevCaps(app_, 0, 0x20001, 0, first.Bytes()), 0);
  ASSERT_EQ(provider_->GetDevCaps(app_, 1, 0x20001, 0, second.Bytes()), 0);
  const LINEDEVCAPS a = first.Fixed<LINEDEVCAPS>(), b = second.Fixed<LINEDEVCAPS>();
  EXPECT_EQ(first.Text(a.dwLineNameOffset, a.dwLineNameSize), "U.S. Robotics 56K Voice");
  EXPECT_EQ(second.Text(b.dwLineNameOffset, b.dwLineNameSize), "Modem on ttyUSB2");
  EXPECT_NE(a.dwPermanentLineID, b.dwPermanentLineID);
  EXPECT_EQ(first.Text(a.dwDevSpecificOffset + 8, a.dwDevSpecificSize - 8), String(kModemDriversKey) + "\\ttyUSB0");
}

TEST_F(ModemProviderTest, ListedPortsAreTheDevicesWithTheirOwnInitString) {
  Plug("ttyUSB0");
  PtyModem& listed = Plug("ttyUSB1");
  TRegistry registry(registry_);
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(registry.OpenKey("\\" + String(kModemPortsKey), true));
  registry.WriteString(Path("ttyUSB1"), "AT&F1|AT#CID=2");
  registry.CloseKey();
  // A command list of the driver key edited by hand is kept; a missing one gets the defaults.
  const String driver = "\\" + String(kModemDriversKey) + "\\ttyUSB1";
  ASSERT_TRUE(registry.OpenKey(driver + "\\VoiceAnswer", true));
  registry.WriteString("1", "AT#CLS=8<cr>");
  registry.WriteString("2", "ATA<CR>");
  registry.CloseKey();
  ASSERT_EQ(Initialize(), 1u);
  Commands(listed);
  EXPECT_EQ(Open(0, listed), (std::vector<String>{"ATZ", "AT&F1", "AT#CID=2"}));
  ASSERT_TRUE(registry.OpenKeyReadOnly(driver + "\\EnableCallerID"));
  EXPECT_EQ(registry.ReadString("1"), "AT#CID=2<cr>");
  ASSERT_TRUE(registry.OpenKeyReadOnly(driver + "\\Hangup"));
  EXPECT_EQ(registry.ReadString("1"), "ATH<cr>");

  Send(listed, "RING\r\n");
  EXPECT_EQ(provider_->Answer(call_, {}), 0);
  EXPECT_EQ(Commands(listed), (std::vector<String>{"AT#CLS=8", "ATA"}));
}

// The first caller-ID command answered OK is used and remembered for the port; the next init starts with it.
TEST_F(ModemProviderTest, InitFallsBackThroughTheCallerIDCommandsAndRemembersTheOneThatWorked) {
  PtyModem& modem = Plug("ttyUSB0");
  ASSERT_EQ(Initialize(), 1u);
  Commands(modem);
  for (const char* reply : {"OK", "OK", "ERROR", "OK"}) modem.Reply(reply);
  EXPECT_EQ(Open(0, modem), (std::vector<String>{"ATZ", "ATE0V1Q0S0=0", "AT+VCID=1", "AT#CID=1"}));
  EXPECT_TRUE(TakeEvents().empty());
  EXPECT_EQ(ready_, 1);
  // The open port is exclusive: other programs' opens fail (only root's succeed, as here).
  const int other = open(modem.PortName().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  int exclusive = 0;
  EXPECT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  close(other);

  ASSERT_EQ(provider_->Close(line_), 0);
  ProcessMessages();
  EXPECT_FALSE(fs::exists(LockFile("ttyUSB0")));
  EXPECT_EQ(Open(0, modem), (std::vector<String>{"ATZ", "ATE0V1Q0S0=0", "AT#CID=1"}));
  EXPECT_TRUE(fs::exists(LockFile("ttyUSB0")));
}

TEST_F(ModemProviderTest, AModemThatStopsAnsweringClosesTheLine) {
  PtyModem& modem = Plug("ttyUSB0");
  ASSERT_EQ(Initialize(), 1u);
  Commands(modem);
  modem.Reply("OK");
  modem.Reply("");
  EXPECT_EQ(Open(0, modem), (std::vector<String>{"ATZ", "ATE0V1Q0S0=0"}));
  ProcessMessages();
  EXPECT_EQ(TakeEvents(), std::vector<String>{"close"});
  EXPECT_EQ(ready_, 0);
  EXPECT_EQ(provider_->Close(line_), LINEERR_INVALLINEHANDLE);
  EXPECT_FALSE(fs::exists(LockFile("ttyUSB0")));
}

TEST_F(ModemProviderTest, RingsAndCallerIDMakeACallThatEndsAfterTheRingTimeout) {
  PtyModem& modem = Plug("ttyUSB0");
  ASSERT_EQ(Initialize(), 1u);
  Open(0, modem);
  Send(modem, "\r\nRING\r\n");
  EXPECT_EQ(TakeEvents(), (std::vector<String>{"offering", "ring 1"}));
  Send(modem, "\r\nDATE = 1210\r\nTIME = 0930\r\nNMBR = 4165551234\r\nNAME = SMITH JOHN\r\n");
  EXPECT_EQ(TakeEvents(), std::vector<String>{"callerid 4165551234/SMITH JOHN flags " +
                                              std::to_string(LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME)});
  Send(modem, "RING A\r\n");
  Advance(kRingTimeoutMs - 100);
  Send(modem, "RING\r\n");
  EXPECT_EQ(TakeEvents(), (std::vector<String>{"ring 2", "ring 3"}));
  Advance(kRingTimeoutMs + 20);
  EXPECT_EQ(TakeEvents(), std::vector<String>{"idle"});
  EXPECT_EQ(provider_->DeallocateCall(call_), 0);
  // Rings after the call ended start a new call.
  Send(modem, "RING\r\n");
  EXPECT_EQ(TakeEvents(), (std::vector<String>{"offering", "ring 1"}));
}

// A complete caller-ID report offers its call even when no RING came with it (lines that send caller ID before the
// first ring, modems set for distinctive ring); the rings that follow are its rings, and a report while a call
// has another caller's number is the next (waiting) caller's call.
TEST_F(ModemProviderTest, ACallerIDReportOffersItsCallWithOrWithoutARing) {
  PtyModem& modem = Plug("ttyUSB0");
  ASSERT_EQ(Initialize(), 1u);
  Open(0, modem);
  Send(modem, "NMBR = P\r\n");
  EXPECT_EQ(TakeEvents(), (std::vector<String>{"offering", "callerid P/ flags 1"}));
  Advance(2000);
  Send(modem, "RING\r\n");
  EXPECT_EQ(TakeEvents(), std::vector<String>{"ring 1"});

  // Caller ID and the ring in one burst give one report.
  Advance(kRingTimeoutMs + 20);
  TakeEvents();
  Send(modem, "NMBR = O\r\nRING\r\n");
  EXPECT_EQ(TakeEvents(), (std::vector<String>{"offering", "ring 1", "callerid O/ flags 2"}));

  // A report no RING ever follows: the call it offered ends after the ring period like any other.
  Advance(kRingTimeoutMs + 20);
  TakeEvents();
  Send(modem, "DATE = 0310\r\nTIME = 1400\r\nNMBR = 4165557777\r\n");
  EXPECT_EQ(TakeEvents(), (std::vector<String>{"offering", "callerid 4165557777/ flags 16"}));
  Advance(kRingTimeoutMs + 20);
  EXPECT_EQ(TakeEvents(), std::vector<String>{"idle"});

  // Distinctive-ring timing and a voice modem's <DLE>R are rings; the date and time alone offer nothing.
  Send(modem, "DATE = 0310\r\n");
  EXPECT_TRUE(TakeEvents().empty());
  Send(modem, "DROF=40\r\nDRON=20\r\n");
  EXPECT_EQ(TakeEvents(), (std::vector<String>{"offering", "ring 1"}));
  Advance(6000);
  Send(modem, "\x10R");
  EXPECT_EQ(TakeEvents(), std::vector<String>{"ring 2"});

  // Call waiting: another caller's report during the call is a call of its own.
  Send(modem, "NMBR = 4165551234\r\n");
  EXPECT_EQ(TakeEvents(), std::vector<String>{"callerid 4165551234/ flags 16"});
  Send(modem, "NMBR = 9055550000\r\n");
  EXPECT_EQ(TakeEvents(), (std::vector<String>{"idle", "offering", "callerid 9055550000/ flags 16"}));
}

// A bare line of digits is the caller's number once a call rings (ISDN adapters), never before.
TEST_F(ModemProviderTest, DigitsAloneAreTheNumberOnlyAfterARing) {
  PtyModem& modem = Plug("ttyUSB0");
  ASSERT_EQ(Initialize(), 1u);
  Open(0, modem);
  Send(modem, "0301234567\r\n");
  EXPECT_TRUE(TakeEvents().empty());
  Send(modem, "RING\r\n0301234567\r\n");
  EXPECT_EQ(TakeEvents(), (std::vector<String>{"offering", "ring 1", "callerid 0301234567/ flags 16"}));
}

// The next call's first RING within the ring period does not count for the call whose caller gave up: a ring out
// of the cadence the call's rings kept starts a new call.
TEST_F(ModemProviderTest, ARingOutOfTheCallsCadenceStartsTheNextCall) {
  PtyModem& modem = Plug("ttyUSB0");
  ASSERT_EQ(Initialize(), 1u);
  Open(0, modem);
  for (int ring = 0; ring < 4; ++ring) {
    if (ring > 0) Advance(6000);
    Send(modem, "RING\r\n");
  }
  EXPECT_EQ(TakeEvents(), (std::vector<String>{"offering", "ring 1", "ring 2", "ring 3", "ring 4"}));
  Advance(2000);
  Send(modem, "RING\r\n");
  EXPECT_EQ(TakeEvents(), (std::vector<String>{"idle", "offering", "ring 1"}));
  Advance(6000);
  Send(modem, "RING\r\n");
  EXPECT_EQ(TakeEvents(), std::vector<String>{"ring 2"});
  // A distinctive cadence (short and long gaps) is the call's own.
  Advance(kRingTimeoutMs + 20);
  TakeEvents();
  for (const int gap : {0, 1000, 4000, 1000, 4000, 1000}) {
    Advance(gap);
    Send(modem, "RING\r\n");
  }
  EXPECT_EQ(TakeEvents(),
            (std::vector<String>{"offering", "ring 1", "ring 2", "ring 3", "ring 4", "ring 5", "ring 6"}));
}

// A line cut by a pause is read whole once its end comes; one cut off by the end of the call is never read.
TEST_F(ModemProviderTest, OnlyCompleteLinesAreRead) {
  PtyModem& modem = Plug("ttyUSB0");
  ASSERT_EQ(Initialize(), 1u);
  Open(0, modem);
  Send(modem, "RING\r\nNMBR = 41655");
  Send(modem, "51234\r\n");
  EXPECT_EQ(TakeEvents(), (std::vector<String>{"offering", "ring 1", "callerid 4165551234/ flags 16"}));
  Send(modem, "NAME = SMI");
  Advance(kRingTimeoutMs + 20);
  Send(modem, "TH JOHN\r\nRING\r\n");
  EXPECT_EQ(TakeEvents(), (std::vector<String>{"idle", "offering", "ring 1"}));
}

// A burst's report is acted on the moment it holds a number and a name, before the pause that ends the burst; the
// rest of the burst continues that report and is reported only when it changes the number or the name.
TEST_F(ModemProviderTest, AReportWithNumberAndNameIsActedOnBeforeItsBurstEnds) {
  PtyModem& modem = Plug("ttyUSB0");
  ASSERT_EQ(Initialize(), 1u);
  Open(0, modem);
  const String both = " flags " + std::to_string(LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME);

  modem.Send("RING\r\nDATE = 1210\r\nTIME = 0930\r\nNMBR = 4165551234\r\n");
  modem.Send("NAME = SMITH JOHN\r\n");
  WaitForEvents(3);
  EXPECT_EQ(TakeEvents(), (std::vector<String>{"offering", "ring 1", "callerid 4165551234/SMITH JOHN" + both}));
  // The same report again in the same burst: nothing changed. Another number there is another caller's report.
  modem.Send("NAME = SMITH JOHN\r\nNMBR = 4165551234\r\n");
  Send(modem, "NMBR = 9055550000\r\n");
  EXPECT_EQ(TakeEvents(), (std::vector<String>{"idle", "offering", "callerid 9055550000/ flags 16"}));

  // A name that changes after the early report is reported at the burst's end.
  Advance(kRingTimeoutMs + 20);
  TakeEvents();
  modem.Send("NAME = O\r\nNMBR = 4165557777\r\n");
  WaitForEvents(2);
  EXPECT_EQ(TakeEvents(), (std::vector<String>{"offering", "callerid 4165557777/O" + both}));
  Send(modem, "NAME = JONES MARY\r\n");
  EXPECT_EQ(TakeEvents(), std::vector<String>{"callerid 4165557777/JONES MARY" + both});

  // Another caller's complete report during the call is acted on before the pause as well.
  modem.Send("NMBR = 9055550000\r\nNAME = BROWN ANN\r\n");
  WaitForEvents(3);
  EXPECT_EQ(TakeEvents(), (std::vector<String>{"idle", "offering", "callerid 9055550000/BROWN ANN" + both}));
  Send(modem, "");
  EXPECT_TRUE(TakeEvents().empty());
}

// A modem that never pauses: its lines are acted on once the burst holds the most it keeps.
TEST_F(ModemProviderTest, ABurstThatNeverPausesIsActedOnAtItsMostLines) {
  PtyModem& modem = Plug("ttyUSB0");
  ASSERT_EQ(Initialize(), 1u);
  Open(0, modem);
  std::string noise;
  for (std::size_t line = 1; line < ModemProvider::kMaxBurstLines; ++line) noise += "LINE NOISE\r\n";
  modem.Send(noise + "RING\r\n");
  WaitForEvents(2);
  EXPECT_EQ(TakeEvents(), (std::vector<String>{"offering", "ring 1"}));
}

struct AnswerCase {
  const char* name;
  std::vector<String> replies;  // to AT+FCLASS=8 and ATA
  std::vector<String> commands;
  std::vector<String> events;
  LONG result;
};

TEST_F(ModemProviderTest, AnswerRunsTheVoiceAnswerListAndHangsUpWhenItFails) {
  const AnswerCase cases[] = {
      {"voice connect", {"OK", "VCON"}, {"AT+FCLASS=8", "ATA"}, {"connected"}, 0},
      {"echo and connect", {"AT+FCLASS=8\r\nOK", "CONNECT 1200"}, {"AT+FCLASS=8", "ATA"}, {"connected"}, 0},
      {"silent", {"OK", ""}, {"AT+FCLASS=8", "ATA", "ATH", "AT+FCLASS=0"}, {"idle"}, LINEERR_OPERATIONFAILED},
      // Silent to the hang-up as well: the modem is gone, and the line with it.
      {"dead", {"OK", "", ""}, {"AT+FCLASS=8", "ATA", "ATH"}, {"close"}, LINEERR_OPERATIONFAILED},
  };
  PtyModem& modem = Plug("ttyUSB0");
  ASSERT_EQ(Initialize(), 1u);
  Open(0, modem);
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    Send(modem, "RING\r\n");
    TakeEvents();
    for (const String& reply : c.replies) modem.Reply(reply);
    EXPECT_EQ(provider_->Answer(call_, {}), c.result);
    ProcessMessages();
    EXPECT_EQ(Commands(modem), c.commands);
    EXPECT_EQ(TakeEvents(), c.events);
    if (c.result == 0) {
      EXPECT_EQ(provider_->Drop(call_, {}), 0);
      ProcessMessages();
      EXPECT_EQ(Commands(modem), (std::vector<String>{"ATH", "AT+FCLASS=0"}));
      EXPECT_EQ(TakeEvents(), std::vector<String>{"idle"});
    }
    EXPECT_EQ(provider_->DeallocateCall(call_), c.events.back() == "close" ? LINEERR_INVALCALLHANDLE : 0);
  }
}

// A modem without voice mode answers ERROR to AT+FCLASS=8: the call is still taken off the line, off hook for a
// second and then hung up with the plain hang-up. A failing step ends the call, a silent one the line.
TEST_F(ModemProviderTest, AModemWithoutVoiceModeBlocksByGoingOffHookAndOnHookAgain) {
  const AnswerCase cases[] = {
      {"off and on hook", {"ERROR", "OK", "OK"}, {"AT+FCLASS=8", "ATH1", "ATH0"}, {"connected", "idle"}, 0},
      {"caller gone", {"ERROR", "NO CARRIER"}, {"AT+FCLASS=8", "ATH1"}, {"idle"}, LINEERR_OPERATIONFAILED},
      // Voice class was switched on for the answer that failed: the modem goes back to data class.
      {"ATA refused", {"OK", "ERROR", "OK", "OK", "OK"}, {"AT+FCLASS=8", "ATA", "ATH1", "ATH0", "AT+FCLASS=0"},
       {"connected", "idle"}, 0},
      {"gone after ATA refused", {"OK", "ERROR", "NO CARRIER", "OK"}, {"AT+FCLASS=8", "ATA", "ATH1", "AT+FCLASS=0"},
       {"idle"}, LINEERR_OPERATIONFAILED},
      // NO CARRIER to the answer itself: the caller is gone; never off hook, back to data class.
      {"caller gone at ATA", {"OK", "NO CARRIER", "OK"}, {"AT+FCLASS=8", "ATA", "AT+FCLASS=0"}, {"idle"},
       LINEERR_OPERATIONFAILED},
      {"silent data class", {"OK", "NO CARRIER", ""}, {"AT+FCLASS=8", "ATA", "AT+FCLASS=0"}, {"close"},
       LINEERR_OPERATIONFAILED},
      {"silent off hook", {"ERROR", ""}, {"AT+FCLASS=8", "ATH1"}, {"close"}, LINEERR_OPERATIONFAILED},
      {"silent on hook", {"ERROR", "OK", ""}, {"AT+FCLASS=8", "ATH1", "ATH0"}, {"connected", "close"}, 0},
  };
  PtyModem& modem = Plug("ttyUSB0");
  ASSERT_EQ(Initialize(), 1u);
  Open(0, modem);
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    Send(modem, "RING\r\n");
    TakeEvents();
    for (const String& reply : c.replies) modem.Reply(reply);
    const std::int64_t before = clock_.MonotonicMs();
    EXPECT_EQ(provider_->Answer(call_, {}), c.result);
    ProcessMessages();
    EXPECT_EQ(Commands(modem), c.commands);
    EXPECT_EQ(TakeEvents(), c.events);
    if (c.events.front() == "connected") {
      EXPECT_GE(clock_.MonotonicMs() - before, 1000);
    }
    if (c.events.back() == "close") {
      ASSERT_EQ(Initialize(), 1u);
      Commands(modem);
      Open(0, modem);
    } else {
      EXPECT_EQ(provider_->DeallocateCall(call_), 0);
    }
  }
}

TEST_F(ModemProviderTest, APortLostMidCallClosesTheLineAndIsFoundAgainWhenItReturns) {
  PtyModem& modem = Plug("ttyUSB0");
  ASSERT_EQ(Initialize(), 1u);
  Open(0, modem);
  Send(modem, "RING\r\n");
  TakeEvents();
  modem.HangUp();
  WaitForEvents();
  EXPECT_EQ(TakeEvents(), std::vector<String>{"close"});
  EXPECT_FALSE(fs::exists(LockFile("ttyUSB0")));
  Advance(kRingTimeoutMs + 20);
  EXPECT_TRUE(TakeEvents().empty());

  // While it is gone, a new scan does not find it; once it is back, it is the same device again.
  ASSERT_EQ(provider_->Shutdown(app_), 0);
  EXPECT_EQ(Initialize(), 0u);
  ASSERT_EQ(provider_->LastScan().size(), 1u);
  EXPECT_NE(provider_->LastScan()[0].Reason, "");
  ASSERT_EQ(provider_->Shutdown(app_), 0);
  PtyModem& back = Plug("ttyUSB0");
  ASSERT_EQ(Initialize(), 1u);
  Commands(back);
  EXPECT_EQ(Open(0, back).size(), 3u);
  Send(back, "RING\r\n");
  EXPECT_EQ(TakeEvents(), (std::vector<String>{"offering", "ring 1"}));
}

// Until the lost modem answers again, a new line app reopens the lost port and probes only the ports that are new
// since the last scan: the other modems and ports are not opened (a probe resets some devices and costs each silent
// port the probe limit). A scan on request still looks at every port, and leaves the search on.
TEST_F(ModemProviderTest, WhileAModemIsLostOnlyItsPortAndNewPortsAreProbed) {
  PtyModem& lost = Plug("ttyUSB0");
  PtyModem& other = Plug("ttyUSB1");
  PtyModem& silent = Plug("ttyACM0");
  silent.Reply("");
  ASSERT_EQ(Initialize(), 2u);
  Commands(other);
  Commands(silent);
  Open(0, lost);
  lost.HangUp();
  WaitForEvents();
  ASSERT_EQ(TakeEvents(), std::vector<String>{"close"});

  const auto probed = [&](std::initializer_list<PtyModem*> modems) {
    std::vector<std::size_t> counts;
    for (PtyModem* modem : modems) counts.push_back(Commands(*modem).size());
    return counts;
  };
  // Gone: its port is looked at, the others keep what the first scan found.
  EXPECT_EQ(Reinitialize(), 1u);
  EXPECT_EQ(probed({&other, &silent}), (std::vector<std::size_t>{0, 0}));
  ASSERT_EQ(provider_->LastScan().size(), 3u);
  EXPECT_EQ(provider_->LastScan()[0].Reason, "no answer to AT");
  EXPECT_NE(provider_->LastScan()[1].Reason, "");
  EXPECT_EQ(provider_->LastScan()[2].Name, "Modem on ttyUSB1");

  // A port that appears is probed once.
  PtyModem& added = Plug("ttyUSB2");
  EXPECT_EQ(Reinitialize(), 2u);
  EXPECT_EQ(Commands(added), (std::vector<String>{"AT", "AT+GMM"}));
  EXPECT_EQ(Reinitialize(), 2u);
  EXPECT_EQ(probed({&other, &silent, &added}), (std::vector<std::size_t>{0, 0, 0}));

  // Back on its port: found again, and the search is over.
  PtyModem& back = Plug("ttyUSB0");
  EXPECT_EQ(Reinitialize(), 3u);
  EXPECT_EQ(Commands(back), (std::vector<String>{"AT", "AT+GMM"}));
  EXPECT_EQ(probed({&other, &silent, &added}), (std::vector<std::size_t>{0, 0, 0}));
  silent.Reply("");
  EXPECT_EQ(Reinitialize(), 3u);
  EXPECT_EQ(probed({&back, &other, &silent, &added}), (std::vector<std::size_t>{2, 2, 1, 2}));

  // A scan on request looks at every port even while a modem is lost.
  ASSERT_EQ(Open(0, back).size(), 3u);
  back.HangUp();
  WaitForEvents();
  silent.Reply("");
  EXPECT_EQ(provider_->Scan().size(), 4u);
  EXPECT_EQ(probed({&other, &silent, &added}), (std::vector<std::size_t>{2, 1, 2}));
  // It does not end the search: the modem is still lost, and the next line app looks only where it was.
  EXPECT_EQ(Reinitialize(), 2u);
  EXPECT_EQ(probed({&other, &silent, &added}), (std::vector<std::size_t>{0, 0, 0}));
}

// A passthrough call hands the program a duplicate of the port; the provider reads again once the call is over.
TEST_F(ModemProviderTest, PassthroughHandsTheCallsPortToTheProgram) {
  PtyModem& modem = Plug("ttyUSB0");
  ASSERT_EQ(Initialize(), 1u);
  Open(0, modem);
  Send(modem, "RING\r\nNMBR = 4165551234\r\n");
  EXPECT_EQ(provider_->SetCallParams(call_, LINEBEARERMODE_PASSTHROUGH, 9600, 9600), 0);
  EXPECT_FALSE(provider_->Reads(Path("ttyUSB0")));
  // A buffer too small for the answer hands no port out; the one the provider asks for does.
  LineBuffer id(sizeof(VARSTRING));
  ASSERT_EQ(provider_->GetID(0, 0, call_, LINECALLSELECT_CALL, id.Bytes(), "comm/datamodem"), 0);
  ASSERT_TRUE(id.Grow());
  ASSERT_EQ(provider_->GetID(0, 0, call_, LINECALLSELECT_CALL, id.Bytes(), "comm/datamodem"), 0);
  const VARSTRING var = id.Fixed<VARSTRING>();
  const auto piece = id.Part(var.dwStringOffset, var.dwStringSize);
  ASSERT_TRUE(piece.has_value());
  std::uintptr_t handle = 0;
  std::memcpy(&handle, piece->data(), sizeof handle);
  EXPECT_EQ(id.Text(var.dwStringOffset + sizeof handle, var.dwStringSize - sizeof handle), Path("ttyUSB0"));
  const std::shared_ptr<SerialPort> port = CommPortOf(handle);
  ASSERT_NE(port, nullptr);
  Overlapped op;
  port->SetCommTimeouts({0, 0, 0, 0, 0});
  const IoResult read = port->ReadFile(op, 6);
  modem.Send("RING\r\n");
  if (read.status == IoStatus::Pending) op.Wait(-1);
  EXPECT_EQ(op.Data(), "RING\r\n");
  notForProvider_ += 6;
  // The provider saw the ring and caller ID of the burst it read before; the ring the program read is not its own.
  Advance(kRingTimeoutMs + 20);
  const String callerID = "callerid 4165551234/ flags " + std::to_string(LINECALLPARTYID_ADDRESS);
  EXPECT_EQ(TakeEvents(), (std::vector<String>{"offering", "ring 1", callerID}));
  EXPECT_EQ(provider_->Drop(call_, {}), 0);
  CloseCommHandle(handle);
  ProcessMessages();
  EXPECT_EQ(Commands(modem).size(), 0u);
  EXPECT_EQ(TakeEvents(), std::vector<String>{"idle"});
  EXPECT_TRUE(provider_->Reads(Path("ttyUSB0")));
  Send(modem, "RING\r\n");
  EXPECT_EQ(TakeEvents(), (std::vector<String>{"offering", "ring 1"}));
}

} // namespace
} // namespace qv
