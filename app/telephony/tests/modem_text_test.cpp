// The modem's caller-ID text: reading lines as keys and values, MESG decoding, the caller-ID part of a line, cutting
// text into lines across reads, and the capped modem activity log.
#include <gtest/gtest.h>

#include "app/telephony/modem_activity.h"
#include "app/telephony/modem_text.h"

namespace qv {
namespace {

TEST(ModemText, ReadsKeysAndValuesByTheFirstEqualsSignElseTheFirstColon) {
  struct Case {
    const char* line;
    TModemKey kind;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"NMBR = 4165551234", TModemKey::mkNumber, "NMBR", "4165551234"},
      {"NMBR:4165551234", TModemKey::mkNumber, "NMBR", "4165551234"},
      {"\tNAME =  SMITH JOHN \x01", TModemKey::mkName, "NAME", "SMITH JOHN"},
      {"NAME: JOHN = DOE", TModemKey::mkOther, "NAME: JOHN", "DOE"},  // the "=" wins over an earlier ":"
      {"TIME = 09:30", TModemKey::mkDateTime, "TIME", "09:30"},
      {"DATE=1210", TModemKey::mkDateTime, "DATE", "1210"},
      {"CALLER NUMBER: 9055551234", TModemKey::mkNumber, "CALLER NUMBER", "9055551234"},
      {"CALLER'S NUMBER = 9055551234", TModemKey::mkNumber, "CALLER'S NUMBER", "9055551234"},
      {"DDN = 5551234", TModemKey::mkNumber, "DDN", "5551234"},
      {"CALLER NAME = X", TModemKey::mkName, "CALLER NAME", "X"},
      {"CALLER'S NAME = X", TModemKey::mkName, "CALLER'S NAME", "X"},
      {"REASON FOR NO NUMBER: P", TModemKey::mkNoNumberReason, "REASON FOR NO NUMBER", "P"},
      {"REASON FOR NO CALLER NUMBER = O", TModemKey::mkNoNumberReason, "REASON FOR NO CALLER NUMBER", "O"},
      {"REASON FOR NO NAME = P", TModemKey::mkNoNameReason, "REASON FOR NO NAME", "P"},
      {"REASON FOR NO CALLER NAME = O", TModemKey::mkNoNameReason, "REASON FOR NO CALLER NAME", "O"},
      {"MESG = 030735353531323132", TModemKey::mkMesg, "MESG", "030735353531323132"},
      {"OK", TModemKey::mkOK, "OK", ""},
      {" OK", TModemKey::mkOther, " OK", ""},  // without a separator nothing is trimmed
      {"RING", TModemKey::mkRing, "RING", ""},
      {"RINGING", TModemKey::mkRing, "RINGING", ""},
      {"RING: 2", TModemKey::mkRing, "RING", "2"},
      {"Ring", TModemKey::mkOther, "Ring", ""},
      {"nmbr = 4165551234", TModemKey::mkOther, "nmbr", "4165551234"},
      {"NMBR", TModemKey::mkNumber, "NMBR", ""},
      {"", TModemKey::mkOther, "", ""},
  };
  for (const Case& c : cases) {
    const TModemLine line = ReadModemLine(c.line);
    EXPECT_EQ(line.Kind, c.kind) << c.line;
    EXPECT_EQ(line.Key, c.key) << c.line;
    EXPECT_EQ(line.Value, c.value) << c.line;
  }
}

TEST(ModemText, DecodesOnlyADialableNumberFromHexPairs) {
  struct Case {
    const char* value;
    const char* number;
  };
  const Case cases[] = {
      {"030735353531323132", "5551212"},
      {"03ff35353531323132", "5551212"},  // the length is skipped, not compared
      {"0307616263", "abc"},
      {"030235353", "55"},                // a last single digit is left over
      {"020735353531323132", ""},         // another parameter type
      {"0307", ""},                       // 4 characters or fewer
      {"03073G", ""},                     // not hexadecimal: nothing, and no exception
      {"03ZZ35", ""},
      {"ZZ0735", ""},
      {"0x0735", ""},
      {"03 735", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeMesg(c.value), c.number) << c.value;

  String s = "3Ax";
  EXPECT_EQ(PopHexByte(s), 0x3A);
  EXPECT_EQ(s, "x");
  EXPECT_EQ(PopHexByte(s), std::nullopt);
  s = "g1";
  EXPECT_EQ(PopHexByte(s), std::nullopt);
  EXPECT_EQ(s, "g1");
}

TEST(ModemText, LinesFillTheCallRecordAsTheCallerIDRulesExpect) {
  struct Case {
    std::vector<const char*> lines;
    bool found;
    const char* number;
    const char* name;
    TCallerIDStatus status;
  };
  const Case cases[] = {
      {{"DATE = 1210", "TIME = 0930", "NMBR = 4165551234", "NAME = SMITH JOHN"}, true, "4165551234", "SMITH JOHN",
       TCallerIDStatus::idsNameAndNumber},
      {{"NAME = SMITH JOHN", "NMBR = (416) 555-1234"}, true, "4165551234", "SMITH JOHN",
       TCallerIDStatus::idsNameAndNumber},
      {{"NMBR = 4165551234", "NMBR = 9055550000"}, true, "4165551234", "UNAVAILABLE", TCallerIDStatus::idsNumberOnly},
      {{"NMBR = P", "NMBR = 9055550000"}, true, "9055550000", "UNAVAILABLE", TCallerIDStatus::idsNumberOnly},
      {{"NMBR = P"}, true, "PRIVATE", "PRIVATE", TCallerIDStatus::idsPrivate},
      {{"NAME = O", "NMBR = 4165551234"}, true, "4165551234", "OUT OF AREA", TCallerIDStatus::idsNameAndNumber},
      {{"REASON FOR NO NUMBER = P"}, true, "PRIVATE", "PRIVATE", TCallerIDStatus::idsPrivate},
      {{"REASON FOR NO NUMBER: OUT OF AREA"}, true, "OUT OF AREA", "OUT OF AREA", TCallerIDStatus::idsOutOfArea},
      {{"REASON FOR NO NAME = P", "NMBR = 4165551234"}, true, "4165551234", "PRIVATE",
       TCallerIDStatus::idsNameAndNumber},
      {{"MESG = 030735353531323132"}, true, "5551212", "UNAVAILABLE", TCallerIDStatus::idsNumberOnly},
      {{"MESG = 0207353535", "MESG = 03073G", "REASON FOR NO NUMBER =", "OK", "RING", "DATE = 1210"}, false,
       "UNAVAILABLE", "UNAVAILABLE", TCallerIDStatus::idsUnavailable},
  };
  for (const Case& c : cases) {
    TCallerIDInfo call;
    bool found = false;
    for (const char* line : c.lines) found = ApplyModemLine(ReadModemLine(line), call) || found;
    NormalizeCallerID(call);
    const std::string label = c.lines.front();
    EXPECT_EQ(found, c.found) << label;
    EXPECT_EQ(call.Number, c.number) << label;
    EXPECT_EQ(call.Name, c.name) << label;
    EXPECT_EQ(call.Status, c.status) << label;
  }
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
    EXPECT_EQ(splitter.Flush(), c.tail) << c.chunks.front();
    EXPECT_EQ(splitter.Flush(), "");
  }
}

TEST(ModemLineSplitter, ACallerIDBlockCutAtAnyByteGivesTheSameLines) {
  const String block = "DATE = 1210\r\nTIME = 0930\r\nNMBR = 4165551234\r\nNAME = SMITH JOHN\r\n";
  const std::vector<String> whole = TModemLineSplitter().Take(block);
  for (std::size_t cut = 1; cut < block.size(); ++cut) {
    TModemLineSplitter splitter;
    std::vector<String> lines = splitter.Take(std::string_view(block).substr(0, cut));
    std::vector<String> rest = splitter.Take(std::string_view(block).substr(cut));
    lines.insert(lines.end(), rest.begin(), rest.end());
    // Only a cut between CR and LF adds an empty line, which the parser skips.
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
  EXPECT_EQ(splitter.Flush().size(), 10u);
}

TEST(ModemActivity, KeepsTheNewestTrafficWithinItsCapStartingWithAWholeLine) {
  TModemActivity log;
  log.Add("\r\nIncoming call...");
  log.Add("NMBR = 4165551234\r\n");
  EXPECT_EQ(log.Text(), "\r\nIncoming call...NMBR = 4165551234\r\n");
  for (int i = 0; i < 20000; ++i) log.Add("RING\r\n");
  EXPECT_LE(log.Text().size(), TModemActivity::kMaxSize);
  EXPECT_GE(log.Text().size(), TModemActivity::kMaxSize - 6);
  EXPECT_TRUE(log.Text().starts_with("RING\r\n"));
  log.Add(String(TModemActivity::kMaxSize + 5, 'z'));
  EXPECT_EQ(log.Text(), String(TModemActivity::kMaxSize, 'z'));
  log.Clear();
  EXPECT_EQ(log.Text(), "");
}

} // namespace
} // namespace qv
