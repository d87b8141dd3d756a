// A modem's text as real modems send it: lines read as result codes, rings and caller-ID keys, the hexadecimal
// caller-ID messages (MESG, unformatted single- and multiple-data reports), values cleaned of control bytes and
// spelled-out reasons, cutting text into complete lines across reads, and one call's caller ID gathered for a provider.
#include <gtest/gtest.h>

#include "platform/telephony/modem_text.h"

namespace qv {
namespace {

// Items as "D:1210 T:0930 N:4165551234 M:SMITH JOHN R:P S:O" (date, time, number, name, no-number and no-name
// reason), for compact tables.
String Describe(const std::vector<TCallerIDItem>& items) {
  String text;
  for (const TCallerIDItem& item : items) {
    static constexpr char kLetters[] = {'D', 'T', 'N', 'M', 'R', 'S'};
    if (!text.empty()) text += ' ';
    text += kLetters[static_cast<int>(item.Field)];
    text += ':';
    text += item.Value;
  }
  return text;
}

TEST(ModemText, ReadsKeysWithoutRegardToCaseAndSkipsNoiseBeforeThem) {
  struct Case {
    const char* line;
    TModemKey kind;
    const char* key;
    const char* value;
    const char* items;
  };
  const Case cases[] = {
      {"NMBR = 4165551234", TModemKey::mkNumber, "NMBR", "4165551234", "N:4165551234"},
      {"NMBR:4165551234", TModemKey::mkNumber, "NMBR", "4165551234", "N:4165551234"},
      {"\tNAME =  SMITH JOHN \x01", TModemKey::mkName, "NAME", "SMITH JOHN", "M:SMITH JOHN"},
      {"NAME: JOHN = DOE", TModemKey::mkOther, "NAME: JOHN", "DOE", ""}, // the "=" wins over an earlier ":"
      {"TIME = 09:30", TModemKey::mkDateTime, "TIME", "09:30", "T:09:30"},
      {"DATE=1210", TModemKey::mkDateTime, "DATE", "1210", "D:1210"},
      {"CALLER NUMBER: 9055551234", TModemKey::mkNumber, "CALLER NUMBER", "9055551234", "N:9055551234"},
      {"CALLER'S NUMBER = 9055551234", TModemKey::mkNumber, "CALLER'S NUMBER", "9055551234", "N:9055551234"},
      {"DDN = 5551234", TModemKey::mkNumber, "DDN", "5551234", "N:5551234"},
      {"DDN_NMBR= 5551234", TModemKey::mkNumber, "DDN_NMBR", "5551234", "N:5551234"},
      {"CALLER NAME = X", TModemKey::mkName, "CALLER NAME", "X", "M:X"},
      {"CALLER'S NAME = X", TModemKey::mkName, "CALLER'S NAME", "X", "M:X"},
      {"REASON FOR NO NUMBER: P", TModemKey::mkNoNumberReason, "REASON FOR NO NUMBER", "P", "R:P"},
      {"REASON FOR NO CALLER NUMBER = O", TModemKey::mkNoNumberReason, "REASON FOR NO CALLER NUMBER", "O", "R:O"},
      {"REASON FOR NO NAME = P", TModemKey::mkNoNameReason, "REASON FOR NO NAME", "P", "S:P"},
      {"REASON FOR NO CALLER NAME = O", TModemKey::mkNoNameReason, "REASON FOR NO CALLER NAME", "O", "S:O"},
      {"REASON FOR NO NUMBER =", TModemKey::mkNoNumberReason, "REASON FOR NO NUMBER", "", ""},
      {"MESG = 030735353531323132", TModemKey::mkMesg, "MESG", "030735353531323132", "N:5551212"},
      // Letter case does not matter, nor noise bytes before the key on the same line.
      {"Ring", TModemKey::mkRing, "Ring", "", ""},
      {"Nmbr = 4165551234", TModemKey::mkNumber, "Nmbr", "4165551234", "N:4165551234"},
      {"Reason For No Name: O", TModemKey::mkNoNameReason, "Reason For No Name", "O", "S:O"},
      {"ok", TModemKey::mkOK, "ok", "", ""},
      {"\x7f\xff\x10NMBR = 4165551234", TModemKey::mkNumber, "NMBR", "4165551234", "N:4165551234"},
      {"\x80\x13RING", TModemKey::mkRing, "RING", "", ""},
      // Result codes and rings.
      {"OK", TModemKey::mkOK, "OK", "", ""},
      {" OK", TModemKey::mkOther, " OK", "", ""}, // a blank is no noise: without a separator nothing is trimmed
      {"VCON", TModemKey::mkConnect, "VCON", "", ""},
      {"CONNECT", TModemKey::mkConnect, "CONNECT", "", ""},
      {"CONNECT 9600", TModemKey::mkConnect, "CONNECT 9600", "", ""},
      {"ERROR", TModemKey::mkError, "ERROR", "", ""},
      {"NO CARRIER", TModemKey::mkError, "NO CARRIER", "", ""},
      {"BUSY", TModemKey::mkError, "BUSY", "", ""},
      {"NO DIALTONE", TModemKey::mkError, "NO DIALTONE", "", ""},
      {"RING", TModemKey::mkRing, "RING", "", ""},
      {"RINGING", TModemKey::mkRing, "RINGING", "", ""},
      {"RING A", TModemKey::mkRing, "RING A", "", ""},
      {"RING: 2", TModemKey::mkRing, "RING", "2", ""},
      {"NMBR", TModemKey::mkNumber, "NMBR", "", "N:"},
      {"", TModemKey::mkOther, "", "", ""},
      // Control bytes inside names and numbers are removed.
      {"NAME = SMI\x7fTH\x01 JO\x1bHN", TModemKey::mkName, "NAME", "SMI\x7fTH\x01 JO\x1bHN", "M:SMITH JOHN"},
      {"NMBR = 416\x7f" "555\x02" "1234", TModemKey::mkNumber, "NMBR", "416\x7f" "555\x02" "1234", "N:4165551234"},
  };
  for (const Case& c : cases) {
    const TModemLine line = ReadModemLine(c.line);
    EXPECT_EQ(line.Kind, c.kind) << c.line;
    EXPECT_EQ(line.Key, c.key) << c.line;
    EXPECT_EQ(line.Value, c.value) << c.line;
    EXPECT_EQ(Describe(line.Items), c.items) << c.line;
  }
}

// A text (a line, a MESG value) and the items it gives, described.
struct ItemsCase {
  const char* text;
  const char* items;
};

TEST(ModemText, SpelledOutReasonsAreTheirCodes) {
  const ItemsCase cases[] = {
      {"NMBR = Private", "N:P"},
      {"NMBR = PRIVATE", "N:P"},
      {"NMBR = Anonymous", "N:P"},
      {"NMBR = Out of Area", "N:O"},
      {"NMBR = OUT-OF-AREA", "N:O"},
      {"NMBR = OUT_OF_AREA", "N:O"},
      {"NMBR = Unavailable", "N:"},
      {"NAME = Out of Area", "M:O"},
      {"NAME = PRIVATE", "M:P"},
      {"REASON FOR NO NUMBER = Private", "R:P"},
      {"REASON FOR NO NUMBER = OUT OF AREA", "R:O"},
      {"REASON FOR NO NUMBER = Unavailable", "R:"},
      {"REASON FOR NO NAME = Anonymous", "S:P"},
      {"REASON FOR NO NUMBER = X-RAY", "R:X"}, // not spelled out: its first character, as ever
      {"NAME = PRIVATE EYE", "M:PRIVATE EYE"},
  };
  for (const ItemsCase& c : cases) EXPECT_EQ(Describe(ReadModemLine(c.text).Items), c.items) << c.text;
}

// Lines as modems of many makes send them, and what a reader takes from each.
TEST(ModemText, ReadsTheShapesRealModemsSend) {
  struct Case {
    const char* line;
    TModemKey kind;
    const char* items;
  };
  const Case cases[] = {
      // European modems: a ring, a frame around the report, the date and time in one key, NBR as the number.
      {"CID RING", TModemKey::mkRing, ""},
      {"CALLING MSG", TModemKey::mkOther, ""},
      {"END MSG", TModemKey::mkOther, ""},
      {"DATE TIME=12/10 09:30", TModemKey::mkDateTime, "D:1210 T:0930"},
      {"DATE TIME = 12/10", TModemKey::mkDateTime, "D:1210"},
      {"NBR=0123456789", TModemKey::mkNumber, "N:0123456789"},
      {"NBR = 0123456789", TModemKey::mkNumber, "N:0123456789"},
      // ISDN adapters: the caller is FM; a ring may carry the caller's number.
      {"FM:0301234567 TO:0309876543", TModemKey::mkNumber, "N:0301234567"},
      {"TO:0309876543", TModemKey::mkCalled, ""},
      {"RING;0301234567;0309876543", TModemKey::mkRing, "N:0301234567"},
      {"RING;;0309876543", TModemKey::mkRing, ""},
      {"RING;0301234567", TModemKey::mkRing, "N:0301234567"},
      // GSM and 3G sticks.
      {"+CLIP: \"+4930123456\",145,,,,0", TModemKey::mkClip, "N:+4930123456"},
      {"+CLIP: \"0301234567\",129", TModemKey::mkClip, "N:0301234567"},
      {"+CLIP: \"\",128,,,,1", TModemKey::mkClip, "N:P"},
      {"+CLIP: \"\",128,,,,2", TModemKey::mkClip, "N:"},
      {"+CLIP: \"0301234567\",129,,,\"ARCHER, L\",0", TModemKey::mkClip, "N:0301234567 M:ARCHER, L"},
      {"+CRING: VOICE", TModemKey::mkRing, ""},
      // Name and number on one line: each key starts a field.
      {"NAME=ARCHER L       NMBR=5071234567", TModemKey::mkName, "M:ARCHER L N:5071234567"},
      {"NMBR = 5071234567 NAME = ARCHER L", TModemKey::mkNumber, "N:5071234567 M:ARCHER L"},
      {"DATE=1210 TIME=0930 NMBR=5071234567", TModemKey::mkDateTime, "D:1210 T:0930 N:5071234567"},
      // A key inside a value is no key: it needs a blank before and a separator after it.
      {"NAME = BEST NAMES INC", TModemKey::mkName, "M:BEST NAMES INC"},
      {"NAME = ATONAME=X", TModemKey::mkName, "M:ATONAME=X"},
      // Printable noise before a key (DLE codes shown as text).
      {"^PR^PXNAME=ARCHER L", TModemKey::mkName, "M:ARCHER L"},
      {"^P.^PXNMBR = 5071234567", TModemKey::mkNumber, "N:5071234567"},
      {"^P.^PXDDN_NMBR = 5071234567", TModemKey::mkNumber, "N:5071234567"},
      {"NICKNAME = X", TModemKey::mkOther, ""}, // a word ending in a key is no noise
  };
  for (const Case& c : cases) {
    const TModemLine line = ReadModemLine(c.line);
    EXPECT_EQ(line.Kind, c.kind) << c.line;
    EXPECT_EQ(Describe(line.Items), c.items) << c.line;
  }
}

// Rings as modems report them (a ring alone, distinctive-ring timing, a voice modem's <DLE>R, rings run together
// before the caller-ID keys) and the caller's number in the shapes that need no key of the usual kind.
TEST(ModemText, CountsEveryShapeOfRingAndFindsTheNumberWithoutTheUsualKeys) {
  struct Case {
    const char* line;
    TModemKey kind;
    int rings;
    const char* items;
  };
  const Case cases[] = {
      {"RING", TModemKey::mkRing, 1, ""},
      {"DRON=5", TModemKey::mkRing, 1, ""},
      {"DROF=40", TModemKey::mkOther, 0, ""},
      {"\x10R", TModemKey::mkRing, 1, ""},
      {"\x10X", TModemKey::mkOther, 0, ""},
      {"RING RING DATE=0224 NAME=ONMBR=5072884388", TModemKey::mkDateTime, 2, "D:0224 M:O N:5072884388"},
      {"RING NMBR=5072884388", TModemKey::mkNumber, 1, "N:5072884388"},
      {"NAME=ONMBR=5072884388", TModemKey::mkName, 0, "M:O N:5072884388"},
      {"NAME=PNMBR=P", TModemKey::mkName, 0, "M:P N:P"},
      {"RING A: 2", TModemKey::mkRing, 1, ""}, // no caller-ID key after the rings: one ring, as ever
      // A U.S. Robotics Courier's key.
      {"CallerID: 4951234567", TModemKey::mkNumber, 0, "N:4951234567"},
      // A bare line of digits (ISDN adapters); numeric result codes, reports and noise are no number.
      {"0301234567", TModemKey::mkBareNumber, 0, "N:0301234567"},
      {"+4930123456", TModemKey::mkBareNumber, 0, "N:+4930123456"},
      {"4", TModemKey::mkOther, 0, ""},
      {"150", TModemKey::mkOther, 0, ""},
      {"\x95\x83" "0301234567", TModemKey::mkOther, 0, ""},
      {"0301234567 ", TModemKey::mkOther, 0, ""},
      {"041231323130303933303431363535353132333456", TModemKey::mkReport, 0, "D:1210 T:0930 N:4165551234"},
      // Zeros alone are a withheld number.
      {"NMBR = 0000000000", TModemKey::mkNumber, 0, "N:P"},
      {"NMBR = 4160000000", TModemKey::mkNumber, 0, "N:4160000000"},
  };
  for (const Case& c : cases) {
    const TModemLine line = ReadModemLine(c.line);
    EXPECT_EQ(line.Kind, c.kind) << c.line;
    EXPECT_EQ(line.Rings, c.rings) << c.line;
    EXPECT_EQ(Describe(line.Items), c.items) << c.line;
  }
}

TEST(ModemText, WordsForAWithheldOrUnknownNumberAreTheirCodes) {
  const ItemsCase cases[] = {
      {"NMBR = Restricted", "N:P"},   {"NMBR = WITHHELD", "N:P"},     {"NMBR = blocked", "N:P"},
      {"NMBR = Anonymous", "N:P"},    {"NMBR = PRIVATE", "N:P"},      {"NMBR = Unknown", "N:"},
      {"NMBR = UNAVAILABLE", "N:"},   {"NMBR = out of area", "N:O"},  {"NBR = Restricted", "N:P"},
      {"NAME = Withheld", "M:P"},     {"REASON FOR NO NUMBER = Restricted", "R:P"},
      {"NAME = RESTRICTED AREA CO", "M:RESTRICTED AREA CO"},
  };
  for (const ItemsCase& c : cases) EXPECT_EQ(Describe(ReadModemLine(c.text).Items), c.items) << c.text;
}

TEST(ModemText, NamesSentAsUtf8BecomeWindows1252) {
  const ItemsCase cases[] = {
      {"NAME = M\xC3\x9CLLER J\xC3\x96RG", "M:M\xDCLLER J\xD6RG"},
      {"NAME = \xE2\x82\xAC SHOP", "M:\x80 SHOP"},      // the euro sign has a Windows-1252 byte
      {"NAME = \xD0\x98\xD0\x92\xD0\x90\xD0\x9D", "M:????"}, // letters it lacks
      {"NAME = M\xDCLLER", "M:M\xDCLLER"},                   // not UTF-8: as sent
      {"NAME = \xC3\x9C\xFF", "M:\xC3\x9C\xFF"},             // not all well-formed: as sent
      {"NAME = \xC0\xAF", "M:\xC0\xAF"},                     // an overlong form is not UTF-8
  };
  for (const ItemsCase& c : cases) EXPECT_EQ(Describe(ReadModemLine(c.text).Items), c.items) << c.text;
}

TEST(ModemText, DecodesMesgParametersAndMessagesByTheirLengths) {
  const ItemsCase cases[] = {
      {"030735353531323132", "N:5551212"},
      {"0307393939383838376C", "N:9998887"},       // the checksum after the number is not part of it
      {"03 07 39 39 39 38 38 38 37 6C", "N:9998887"}, // blanks between pairs
      {"0307616263", ""},                             // shorter than its length says
      {"03ff35353531323132", ""},
      {"0302353535", "N:55"},
      {"030235353", "N:55"},                          // a last single digit is left over
      {"020735353531323132", ""},                     // another parameter type
      {"0307", ""},
      {"03073G", ""},                                 // not hexadecimal: nothing, and no exception
      {"03ZZ35", ""},
      {"ZZ0735", ""},
      {"0x0735", ""},
      {"3 035", ""},                                  // a blank inside a pair
      {"", ""},
      // A whole message passed on as MESG.
      {"800C020A393035353535303030306B", "N:9055550000"},
  };
  for (const ItemsCase& c : cases) EXPECT_EQ(Describe(DecodeMesg(c.text)), c.items) << c.text;

  String s = "3Ax";
  EXPECT_EQ(PopHexByte(s), 0x3A);
  EXPECT_EQ(s, "x");
  EXPECT_EQ(PopHexByte(s), std::nullopt);
  s = "g1";
  EXPECT_EQ(PopHexByte(s), std::nullopt);
  EXPECT_EQ(s, "g1");
}

TEST(ModemText, DecodesUnformattedSingleAndMultipleDataReports) {
  struct Case {
    const char* line;
    TModemKey kind;
    const char* items;
  };
  const Case cases[] = {
      {"041231323130303933303431363535353132333456", TModemKey::mkReport, "D:1210 T:0930 N:4165551234"},
      {"041231323130303933303431363535353132333457", TModemKey::mkOther, ""}, // a wrong checksum: nothing
      {"0412313231303039333034313635353531323334", TModemKey::mkReport, "D:1210 T:0930 N:4165551234"},
      {"0412313231303039333034313635353531", TModemKey::mkOther, ""},         // cut short
      {"040931323130303933305013", TModemKey::mkReport, "D:1210 T:0930 N:P"},
      {"802201083132313030393330020A34313635353531323334070A534D495448204A4F484ED0", TModemKey::mkReport,
       "D:1210 T:0930 N:4165551234 M:SMITH JOHN"},
      {"80 10 01 08 31 32 31 30 30 39 33 30 04 01 50 08 01 50 29", TModemKey::mkReport, "D:1210 T:0930 R:P S:P"},
      {"80160108313231303039333004014F07077F534D490054486B", TModemKey::mkReport, "D:1210 T:0930 R:O M:SMITH"},
      // A parameter that runs past the message ends the reading; what came before it stands.
      {"800C0108313231303039333002FF", TModemKey::mkReport, "D:1210 T:0930"},
      {"06030102034F", TModemKey::mkOther, ""}, // a message of another type
      {"1234567890123456", TModemKey::mkOther, ""}, // too long for a number (which "123456" would be)
      {"BEEF", TModemKey::mkOther, ""},
  };
  for (const Case& c : cases) {
    const TModemLine line = ReadModemLine(c.line);
    EXPECT_EQ(line.Kind, c.kind) << c.line;
    EXPECT_EQ(Describe(line.Items), c.items) << c.line;
    if (c.kind == TModemKey::mkReport) {
      EXPECT_EQ(Describe(DecodeCallerIDMessage(c.line)), c.items) << c.line;
    }
  }
}

TEST(ModemCallerID, GathersOneCallsFieldsAndFlags) {
  struct Case {
    std::vector<const char*> lines;
    const char* number;
    const char* name;
    bool blocked;
    bool outOfArea;
  };
  const Case cases[] = {
      {{"DATE = 1210", "TIME = 0930", "NMBR = 4165551234", "NAME = SMITH JOHN"}, "4165551234", "SMITH JOHN", false,
       false},
      {{"NMBR = 4165551234", "NMBR = 9055550000"}, "4165551234", "", false, false},
      {{"NMBR = Private", "NAME = Anonymous"}, "P", "P", true, false},
      {{"REASON FOR NO NUMBER: OUT-OF-AREA"}, "O", "", false, true},
      {{"NMBR = P", "NMBR = 9055550000"}, "9055550000", "", false, false},
      {{"80 10 01 08 31 32 31 30 30 39 33 30 04 01 50 08 01 50 29"}, "P", "P", true, false},
  };
  for (const Case& c : cases) {
    TModemCallerID report;
    bool found = false;
    for (const char* line : c.lines) found = report.Apply(ReadModemLine(line)) || found;
    EXPECT_TRUE(found) << c.lines.front();
    EXPECT_EQ(report.Number, c.number) << c.lines.front();
    EXPECT_EQ(report.Name, c.name) << c.lines.front();
    EXPECT_EQ(report.Blocked(), c.blocked) << c.lines.front();
    EXPECT_EQ(report.OutOfArea(), c.outOfArea) << c.lines.front();
  }
  TModemCallerID report;
  EXPECT_FALSE(report.Apply(ReadModemLine("DATE = 1210")));
  EXPECT_FALSE(report.Apply(ReadModemLine("RING")));
  EXPECT_EQ(report.Date, "1210");
}

TEST(ModemLineSplitter, EndsLinesAtCrLfOrEitherAloneAndKeepsATailAcrossReads) {
  struct Case {
    std::vector<const char*> chunks;
    std::vector<const char*> lines;
    const char* tail;
  };
  const Case cases[] = {
      {{"RING\r\n\r\nNMBR = 1\r\n"}, {"RING", "", "NMBR = 1"}, ""},
      {{"RING\nNMBR = 1\n"}, {"RING", "NMBR = 1"}, ""},
      {{"RING\rNMBR = 1\r"}, {"RING", "NMBR = 1"}, ""},
      {{"NMBR = 41655", "51234\r\n"}, {"NMBR = 4165551234"}, ""},
      {{"NMBR = 1\r", "\nNAME = X"}, {"NMBR = 1", ""}, "NAME = X"},
      {{"NA", "ME", " = X\n", "RI"}, {"NAME = X"}, "RI"},
  };
  for (const Case& c : cases) {
    TModemLineSplitter splitter;
    std::vector<String> lines;
    for (const char* chunk : c.chunks) {
      for (String& line : splitter.Take(chunk)) lines.push_back(std::move(line));
    }
    EXPECT_EQ(lines, std::vector<String>(c.lines.begin(), c.lines.end())) << c.chunks.front();
    EXPECT_EQ(splitter.Pending(), c.tail) << c.chunks.front();
  }
  // NUL bytes inside a line are dropped.
  TModemLineSplitter splitter;
  EXPECT_EQ(splitter.Take(std::string_view("\0RI\0NG\r\n", 8)), std::vector<String>{"RING"});
  // A line still unfinished is never given out: "NMBR = 41655" is not a number.
  EXPECT_TRUE(splitter.Take("NMBR = 41655").empty());
  splitter.Clear();
  EXPECT_EQ(splitter.Take("\r\n"), std::vector<String>{""});
}

TEST(ModemLineSplitter, GivesAVoiceModemsRingAsALineOfItsOwnWhereverItComes) {
  TModemLineSplitter splitter;
  EXPECT_EQ(splitter.Take("\x10R\x10R"), (std::vector<String>{"\x10R", "\x10R"}));
  // Cut between its two bytes, and inside a line that goes on around it.
  EXPECT_TRUE(splitter.Take("NMBR = 41\x10").empty());
  EXPECT_EQ(splitter.Take("R65551234\r\n"), (std::vector<String>{"\x10R", "NMBR = 4165551234"}));
  // Any other DLE code stays where it is (noise before a key).
  EXPECT_EQ(splitter.Take("\x10XNMBR = 1\r"), std::vector<String>{"\x10XNMBR = 1"});
}

TEST(ModemLineSplitter, ACallerIDBlockCutAtAnyByteGivesTheSameLines) {
  const String block = "DATE = 1210\r\nTIME = 0930\r\nNMBR = 4165551234\r\nNAME = SMITH JOHN\r\n";
  const std::vector<String> whole = TModemLineSplitter().Take(block);
  for (std::size_t cut = 1; cut < block.size(); ++cut) {
    TModemLineSplitter splitter;
    std::vector<String> lines = splitter.Take(std::string_view(block).substr(0, cut));
    std::vector<String> rest = splitter.Take(std::string_view(block).substr(cut));
    lines.insert(lines.end(), rest.begin(), rest.end());
    // Only a cut between CR and LF adds an empty line, which readers skip.
    std::erase(lines, String());
    EXPECT_EQ(lines, whole) << cut;
  }
}

TEST(ModemLineSplitter, GivesOutALineThatNeverEndsOnceItReachesTheCap) {
  TModemLineSplitter splitter;
  const String noise(TModemLineSplitter::kMaxLineLength * 2 + 10, 'x');
  const std::vector<String> lines = splitter.Take(noise);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), TModemLineSplitter::kMaxLineLength);
  EXPECT_EQ(splitter.Pending().size(), 10u);
}

// The cadence is learned over a full cycle (ending at its long silence), not from a first near-repeat of short gaps;
// a gap that missed rings explain (a sum of the cycle's gaps within the ring period) fits, any other does not.
TEST(RingCadence, LearnsAFullCycleAndTakesGapsOfMissedRings) {
  struct Case {
    const char* label;
    std::vector<std::int64_t> gaps; // all fit
    std::int64_t next;
    bool fits;
  } cases[] = {
      {"plain, a ring out of it", {6000, 6000, 6000}, 2000, false},
      {"plain, one ring missed", {6000, 6000}, 12000, false}, // beyond the ring period
      {"distinctive, a short burst missed", {1200, 4800, 1200, 4800}, 6000, true},
      {"distinctive, a long gap after a short one", {1200, 4800, 1200}, 4800, true},
      {"distinctive, a ring out of it", {1200, 4800, 1200, 4800}, 3000, false},
      {"short-short-long: the first near-repeat teaches nothing", {1100, 1100}, 4000, true},
      {"short-short-long, learned, a burst missed", {1100, 1100, 4000, 1100, 1100, 4000}, 5100, true},
      {"short-short-long, learned, its long gap", {1100, 1100, 4000, 1100, 1100, 4000, 1100, 1100}, 4000, true},
      {"unlearned: every gap fits", {6000}, 2500, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TRingCadence cadence(8000);
    std::int64_t now = 100000;
    ASSERT_TRUE(cadence.Ring(now));
    for (const std::int64_t gap : c.gaps) ASSERT_TRUE(cadence.Ring(now += gap));
    EXPECT_EQ(cadence.Ring(now + c.next), c.fits);
    // What is learned is one whole cycle, ending at its long silence.
    if (!cadence.Cycle().empty()) {
      EXPECT_GE(cadence.Cycle().back(), TRingCadence::kCycleSilenceMs);
    }
  }
}

// One ring per cadence cycle as heard: the first DRON= of a cycle counts, a DROF= of 2 s or more (or that silence
// by the clock) ends the cycle, and a RING after the cycle's bursts is that same ring.
TEST(RingCycle, CountsOneRingPerCycle) {
  struct Step {
    std::int64_t atMs;
    const char* line;
  };
  struct Case {
    const char* label;
    std::vector<Step> steps;
    int rings;
  } cases[] = {
      {"the published two-burst pattern, three cycles",
       {{0, "DRON=5"}, {0, "DROF=11"}, {0, "DRON=5"}, {0, "DROF=34"}, {0, "RING"},
        {6000, "DRON=5"}, {6000, "DROF=11"}, {6000, "DRON=5"}, {6000, "DROF=34"}, {6000, "RING"},
        {12000, "DRON=5"}, {12000, "DROF=11"}, {12000, "DRON=5"}, {12000, "DROF=34"}, {12000, "RING"}},
       3},
      {"AT+VDR=1,10: bursts, then RING a second later",
       {{0, "DRON=5"}, {1600, "DRON=5"}, {2600, "RING"}, {6000, "DRON=5"}, {7600, "DRON=5"}, {8600, "RING"}},
       2},
      {"bursts alone, cycles told apart by the clock",
       {{0, "DRON=5"}, {1600, "DRON=5"}, {6000, "DRON=5"}, {7600, "DRON=5"}},
       2},
      {"plain DROF then DRON", {{0, "DROF=40"}, {0, "DRON=20"}, {6000, "DROF=40"}, {6000, "DRON=20"}}, 2},
      {"RING alone", {{0, "RING"}, {6000, "RING"}, {12000, "RING RING DATE=0224"}}, 4},
      {"a RING long after a burst is a ring of its own", {{0, "DRON=20"}, {6000, "RING"}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TRingCycle cycle;
    int rings = 0;
    for (const Step& step : c.steps) rings += cycle.Rings(ReadModemLine(step.line), step.atMs);
    EXPECT_EQ(rings, c.rings);
  }
}

} // namespace
} // namespace qv
