/*
 * Checks the engine exception and the type translations against numbers written out here. The
 * error test fills the last-error contexts, raises through DbiError and compares what the
 * exception copied. The map tests repeat the expected codes instead of reading them from the
 * tables, so a change to a mapping has to be made in both places.
 */
#include "engine/datasets/type_maps.h"

#include <gtest/gtest.h>

#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"

namespace novrix {
namespace {

using enum qv::TFieldType;

TEST(EngineErrorTest, CarriesCodeContextsAndMessage) {
  // The seven texts go in the order server, user, database, table, field, index, text, so qvlog in
  // fourth place comes back as TableContext and fills the one placeholder of the message.
  AssignErrorContexts(NOVRIX_KEYORRECDELETED, 0, 0, "", "", "", "qvlog", "", "", "");
  try {
    DbiError(NOVRIX_KEYORRECDELETED);
    FAIL();
  } catch (const ENOVRIXEngineError& e) {
    EXPECT_EQ(e.EngineCode(), 8708);
    EXPECT_EQ(e.OSErrorCode(), 0);
    EXPECT_EQ(e.SocketErrorCode(), 0);
    EXPECT_EQ(e.TableContext(), "qvlog");
    EXPECT_EQ(e.Message(), "NOVRIX Engine Error # 8708 " + GetErrorString(8708));
    EXPECT_NE(e.Message().find("qvlog"), String::npos);
  }
  // The high bits of the code are dropped; an unknown code carries the engine's text for unknown errors.
  try {
    DbiError(0x1FFFE);
    FAIL();
  } catch (const ENOVRIXEngineError& e) {
    // 0x1FFFE & 0xFFFF leaves 0xFFFE, which the message prints as 65534.
    EXPECT_EQ(e.EngineCode(), 0xFFFE);
    EXPECT_EQ(e.Message(), "NOVRIX Engine Error # 65534 " + GetErrorString(0xFFFE));
  }
  // Cleared so that the qvlog context does not carry over into a later test.
  ClearErrorContexts();
}

TEST(TypeMapsTest, FrameworkTypesToEngineCodes) {
  struct Case {
    qv::TFieldType type;
    int engineType;
    int subType;
  };
  const Case cases[] = {
      {ftUnknown, 0, 0},   {ftString, 1, 0},     {ftSmallint, 5, 0},   {ftInteger, 6, 0},  {ftWord, 12, 0},
      {ftBoolean, 4, 0},   {ftFloat, 7, 0},      {ftCurrency, 7, 21},  {ftBCD, 8, 0},      {ftDate, 2, 0},
      {ftTime, 10, 0},     {ftDateTime, 11, 0},  {ftBytes, 9, 0},      {ftVarBytes, 15, 0}, {ftAutoInc, 6, 29},
      {ftBlob, 3, 0},      {ftMemo, 3, 22},      {ftGraphic, 3, 26},   {ftFmtMemo, 3, 24}, {ftParadoxOle, 3, 0},
      {ftDBaseOle, 3, 0},  {ftTypedBinary, 3, 28}, {ftCursor, 17, 0},  {ftFixedChar, 1, 31}, {ftWideString, 1, 32},
      {ftLargeint, 18, 0}, {ftADT, 20, 0},       {ftArray, 21, 0},     {ftReference, 22, 0}, {ftDataSet, 23, 0},
      {ftOraBlob, 3, 0},   {ftOraClob, 3, 0},    {ftVariant, 0, 0},    {ftInterface, 0, 0}, {ftIDispatch, 0, 0},
      {ftGuid, 1, 0},
  };
  // A framework type added without a row here stops the test before the loop.
  ASSERT_EQ(std::size(cases), static_cast<std::size_t>(qv::kFieldTypeCount));
  for (const Case& c : cases) {
    SCOPED_TRACE(qv::FieldTypeName(c.type));
    EXPECT_EQ(EngineFieldType(c.type), c.engineType);
    EXPECT_EQ(EngineSubType(c.type), c.subType);
    // EngineSubType masks the high byte away, so only a look at the table itself can show that it
    // is 0.
    EXPECT_EQ(FldSubTypeMap[static_cast<std::size_t>(c.type)] >> 8, 0);
  }
}

TEST(TypeMapsTest, EngineCodesToFrameworkTypes) {
  const qv::TFieldType expected[] = {ftUnknown, ftString,  ftDate,     ftBlob,     ftBoolean, ftSmallint,
                                     ftInteger, ftFloat,   ftBCD,      ftBytes,    ftTime,    ftDateTime,
                                     ftWord,    ftInteger, ftUnknown,  ftVarBytes, ftUnknown, ftUnknown,
                                     ftLargeint, ftLargeint, ftADT,    ftArray,    ftReference, ftDataSet};
  for (std::uint8_t code = 0; code < 24; ++code) EXPECT_EQ(DataType(code), expected[code]) << int(code);
  // 24 is the first code past the table and 255 the largest a byte can hold.
  EXPECT_EQ(DataType(24), ftUnknown);
  EXPECT_EQ(DataType(255), ftUnknown);

  // 21 and 29 lie just outside the table, while 23, 25 and 27 lie inside it and still give ftBlob.
  const std::pair<int, qv::TFieldType> blobs[] = {{21, ftBlob}, {22, ftMemo},  {23, ftBlob},      {24, ftFmtMemo},
                                                  {25, ftBlob}, {26, ftGraphic}, {27, ftBlob},   {28, ftTypedBinary},
                                                  {29, ftBlob}, {0, ftBlob}};
  for (const auto& [subType, type] : blobs) EXPECT_EQ(BlobType(static_cast<std::uint8_t>(subType)), type) << subType;
}

} // namespace
} // namespace novrix
