// Test support: transcripts of the caller-ID text real modems send, each with the call record it must give. The
// passthrough tests feed them to the program's own reader; the modem provider tests feed them to the provider.
#pragma once

#include <string>
#include <vector>

#include "app/telephony/caller_id.h"

namespace qv {

struct CallerIDTranscript {
  const char* label;
  std::vector<std::string> reads; // one burst each, a pause after it
  const char* number;
  const char* name;
  TCallerIDStatus status;
  int rings;
};

inline const std::vector<CallerIDTranscript>& CallerIDTranscripts() {
  using namespace std::string_literals;
  static const std::vector<CallerIDTranscript> transcripts = {
      {"one burst, CR LF",
       {"\r\nRING\r\n\r\nDATE = 1210\r\nTIME = 0930\r\nNMBR = 4165551234\r\nNAME = SMITH JOHN\r\n\r\nRING\r\n"},
       "4165551234", "SMITH JOHN", TCallerIDStatus::idsNameAndNumber, 2},
      {"LF only, name first, colons", {"RING\nNAME:JONES-LEE\nTIME:0930\nNMBR:9055551234\n"}, "9055551234",
       "JONES-LEE", TCallerIDStatus::idsNameAndNumber, 1},
      {"number before the first ring", {"NMBR = 4165551234\r\n", "RING\r\n"}, "4165551234", "UNAVAILABLE",
       TCallerIDStatus::idsNumberOnly, 1},
      {"private codes", {"RING\r\nDATE = 1210\r\nTIME = 0930\r\nNMBR = P\r\nNAME = P\r\n"}, "PRIVATE", "PRIVATE",
       TCallerIDStatus::idsPrivate, 1},
      {"out-of-area reasons", {"RING\r\nREASON FOR NO NUMBER: O\r\nREASON FOR NO NAME: O\r\n"}, "OUT OF AREA",
       "OUT OF AREA", TCallerIDStatus::idsOutOfArea, 1},
      {"O in the name", {"NMBR = 4165551234\r\nNAME = O\r\n"}, "4165551234", "OUT OF AREA",
       TCallerIDStatus::idsNameAndNumber, 0},
      {"MESG", {"RING\r\nMESG = 030735353531323132\r\n"}, "5551212", "UNAVAILABLE", TCallerIDStatus::idsNumberOnly, 1},
      {"split inside lines", {"RING\r\nNMBR = 41655", "51234\r\nNAME = SMI", "TH JOHN\r\n"}, "4165551234",
       "SMITH JOHN", TCallerIDStatus::idsNameAndNumber, 1},
      {"split between CR and LF", {"NMBR = 4165551234\r", "\nNAME = SMITH JOHN\r\n"}, "4165551234", "SMITH JOHN",
       TCallerIDStatus::idsNameAndNumber, 0},
      {"noise, NUL bytes, an overlong line",
       {"\0\0\xFF\xFE\r\n"s + std::string(1500, '#') + "\r\n\0RING\r\nNMBR = 4165551234\r\n"s}, "4165551234",
       "UNAVAILABLE", TCallerIDStatus::idsNumberOnly, 1},
      {"a MESG that is not hexadecimal, then the number", {"MESG = 03ZZ\r\n", "NMBR = 4165551234\r\n"},
       "4165551234", "UNAVAILABLE", TCallerIDStatus::idsNumberOnly, 0},
  };
  return transcripts;
}

} // namespace qv
