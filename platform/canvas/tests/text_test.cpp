#include "platform/canvas/draw_text.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <string>
#include <vector>

#include "platform/canvas/testing/test_support.h"
#include "platform/rtl/cp1252.h"

namespace qv {
namespace {

using test::Canvas;

// The ink of black text on white inside r, as a bounding box (empty when there is none).
TRect InkBox(const Canvas& c, const TRect& r = {0, 0, 1000, 1000}) {
  TRect box;
  for (int y = std::max(0, r.Top); y < std::min(r.Bottom, c.bitmap->Height()); ++y)
    for (int x = std::max(0, r.Left); x < std::min(r.Right, c.bitmap->Width()); ++x)
      if (c.At(x, y) == clBlack) box = UnionRect(box, {x, y, x + 1, y + 1});
  return box;
}

class FixedText : public ::testing::Test {
protected:
  TFixedTextEngine engine_;  // 8 x 13 cells, ascent 10
  ScopedTextEngine installed_{engine_};
};

TEST_F(FixedText, TextOutAlignsTheCellOnTheReferencePoint) {
  struct Case {
    unsigned align;
    TRect cell;  // text "ab" at (40, 30)
  };
  const Case cases[] = {{TA_LEFT | TA_TOP, {40, 30, 56, 43}},   {TA_RIGHT | TA_TOP, {24, 30, 40, 43}},
                        {TA_CENTER | TA_TOP, {32, 30, 48, 43}}, {TA_LEFT | TA_BOTTOM, {40, 17, 56, 30}},
                        {TA_LEFT | TA_BASELINE, {40, 20, 56, 33}}};
  for (const Case& k : cases) {
    Canvas c(100, 60);
    c.dc->SetBkColor(clYellow);
    c.dc->SetTextAlign(k.align);
    c.dc->TextOut(40, 30, "ab");
    EXPECT_EQ(c.Count({0, 0, 100, 60}, clYellow) + c.Count({0, 0, 100, 60}, clBlack), 16 * 13) << k.align;
    EXPECT_EQ(InkBox(c), (TRect{k.cell.Left, k.cell.Top + 1, k.cell.Right - 1, k.cell.Top + 10})) << k.align;
  }
}

TEST_F(FixedText, ExtTextOutFillsAndClipsToItsRectangle) {
  Canvas c(100, 30);
  c.dc->SetBkMode(TRANSPARENT);
  c.dc->SetBkColor(clAqua);
  const TRect r{10, 5, 30, 25};
  c.dc->ExtTextOut(12, 6, ETO_OPAQUE | ETO_CLIPPED, &r, "abcdef");
  EXPECT_EQ(InkBox(c), (TRect{12, 7, 30, 16}));
  EXPECT_EQ(c.Count({0, 0, 100, 30}, clAqua) + c.Count({0, 0, 100, 30}, clBlack), 400);
}

TEST_F(FixedText, RotatedTextRunsDownwards) {
  Canvas c(40, 60);
  LogFont font;
  font.Escapement = font.Orientation = 2700;
  c.dc->SelectObject(font);
  c.dc->SetBkMode(TRANSPARENT);
  c.dc->SetTextAlign(TA_BOTTOM);
  c.dc->TextOut(10, 5, "abc");
  // The cell is 13 wide (its height) to the right of x and 24 long downwards; tops of the glyphs face right.
  EXPECT_EQ(InkBox(c), (TRect{10 + 3, 5, 10 + 12, 5 + 23}));
  c.Dump("rotated_fixed");
}

TEST_F(FixedText, PrefixCharactersUnderlineTheAccelerator) {
  struct Case {
    const char* text;
    unsigned flags;
    int inkedCells;       // character boxes drawn
    int underlineLeft;    // -1: no underline
  };
  const Case cases[] = {
      {"&File", 0, 4, 0},           {"Fi&le", 0, 4, 16},          {"A&&B", 0, 3, -1},
      {"&File", DT_NOPREFIX, 5, -1}, {"&File", DT_HIDEPREFIX, 4, -1}, {"Fi&le", DT_PREFIXONLY, 0, 16},
      {"Save &As&", 0, 6, 40}};
  for (const Case& k : cases) {
    Canvas c(100, 20);
    TRect r{0, 0, 100, 20};
    DrawText(*c.dc, k.text, r, DT_SINGLELINE | k.flags);
    const TRect underline = InkBox(c, {0, 11, 100, 12});
    if (k.underlineLeft < 0) {
      EXPECT_TRUE(underline.IsEmpty()) << k.text;
    } else {
      EXPECT_EQ(underline, (TRect{k.underlineLeft, 11, k.underlineLeft + 8, 12})) << k.text;
    }
    EXPECT_EQ(c.Count({0, 5, 100, 6}, clBlack), 7 * k.inkedCells) << k.text;
  }
}

TEST_F(FixedText, AlignmentInsideTheRectangle) {
  struct Case {
    unsigned flags;
    TPoint cell;  // top-left of "abc" (24 x 13) in (10, 10, 90, 50)
  };
  const Case cases[] = {{DT_LEFT | DT_SINGLELINE, {10, 10}},  {DT_CENTER | DT_SINGLELINE, {38, 10}},
                        {DT_RIGHT | DT_SINGLELINE, {66, 10}}, {DT_VCENTER | DT_SINGLELINE, {10, 23}},
                        {DT_BOTTOM | DT_RIGHT | DT_SINGLELINE, {66, 37}}, {DT_VCENTER, {10, 10}}};
  for (const Case& k : cases) {
    Canvas c(100, 60);
    TRect r{10, 10, 90, 50};
    DrawText(*c.dc, "abc", r, k.flags);
    EXPECT_EQ(InkBox(c), (TRect{k.cell.X, k.cell.Y + 1, k.cell.X + 23, k.cell.Y + 10})) << k.flags;
  }
}

TEST_F(FixedText, WordBreakLinesAndCalculatedRectangle) {
  Canvas c(100, 60);
  TRect calc{5, 5, 5 + 64, 5};
  const int height = DrawText(*c.dc, "aaa bbb ccc\r\nd", calc, DT_WORDBREAK | DT_CALCRECT);
  EXPECT_EQ(height, 39);
  EXPECT_EQ(calc, (TRect{5, 5, 5 + 56, 5 + 39}));
  EXPECT_EQ(InkBox(c), TRect{}) << "calculating draws nothing";
  TRect r = calc;
  DrawText(*c.dc, "aaa bbb ccc\r\nd", r, DT_WORDBREAK);
  EXPECT_EQ(InkBox(c), (TRect{5, 6, 5 + 55, 5 + 26 + 10}));
  EXPECT_EQ(c.Count({0, 6, 100, 7}, clBlack), 6 * 7) << "first line: aaa bbb";
  EXPECT_EQ(c.Count({0, 19, 100, 20}, clBlack), 3 * 7) << "second line: ccc";
  EXPECT_EQ(c.Count({0, 32, 100, 33}, clBlack), 7) << "third line: d";
}

TEST_F(FixedText, WordWiderThanTheRectangleKeepsItsLineAndIsClipped) {
  Canvas c(100, 60);
  TRect r{0, 0, 20, 60};
  EXPECT_EQ(DrawText(*c.dc, "abcdef gh", r, DT_WORDBREAK), 26);
  EXPECT_EQ(InkBox(c), (TRect{0, 1, 20, 23}));
}

TEST_F(FixedText, EndEllipsisInANarrowRectangle) {
  Canvas c(100, 20);
  TRect r{0, 0, 40, 20};
  DrawText(*c.dc, "abcdefghij", r, DT_SINGLELINE | DT_END_ELLIPSIS);
  // "ab" plus "..." fill the 5 cells; the dots are inked like any character.
  EXPECT_EQ(c.Count({0, 5, 100, 6}, clBlack), 5 * 7);
  Canvas fits(100, 20);
  TRect wide{0, 0, 80, 20};
  DrawText(*fits.dc, "abcdefghij", wide, DT_SINGLELINE | DT_END_ELLIPSIS);
  EXPECT_EQ(fits.Count({0, 5, 100, 6}, clBlack), 70);
  Canvas accel(100, 20);
  TRect narrow{0, 0, 40, 20};
  DrawText(*accel.dc, "abcd&efgh", narrow, DT_SINGLELINE | DT_END_ELLIPSIS);
  EXPECT_TRUE(InkBox(accel, {0, 11, 100, 12}).IsEmpty()) << "an accelerator cut off is not underlined";
}

// The fixed engine, counting the characters it is asked to measure and to render.
class CountingTextEngine final : public ITextEngine {
public:
  TTextMetric GetMetrics(const LogFont& font) override { return fixed_.GetMetrics(font); }
  int TextWidth(const LogFont& font, std::string_view text) override {
    measured += text.size();
    return fixed_.TextWidth(font, text);
  }
  std::size_t FitCount(const LogFont& font, std::string_view text, int width) override {
    measured += text.size();
    return fixed_.FitCount(font, text, width);
  }
  using ITextEngine::Render;
  std::shared_ptr<const TTextMask> Render(const LogFont& font, std::string_view text, int left, int width) override {
    rendered += text.size();
    return fixed_.Render(font, text, left, width);
  }
  bool HasFace(std::string_view face) override { return fixed_.HasFace(face); }

  std::size_t measured = 0;
  std::size_t rendered = 0;

private:
  TFixedTextEngine fixed_;
};

TEST(DrawTextCost, AHugeAlignedLineDrawsOnlyWhatTheClipShows) {
  CountingTextEngine engine;
  ScopedTextEngine installed(engine);
  // Letters and blanks in a period that does not divide the line, so a slice drawn at a wrong place shows.
  std::string huge;
  const std::string_view pattern = "ab c  de&f g";
  while (huge.size() < (1u << 20)) huge += pattern;
  huge += "xy";
  const std::size_t n = huge.size();
  const std::size_t tail = 40;
  const std::size_t middle = 41 + (n - 41) % 2;  // n - middle is even, so the middle slice keeps the line's centre
  struct Case {
    const char* name;
    unsigned flags;
    std::string shortText;
    std::size_t measuredAtMost;
  } cases[] = {
      {"right", DT_RIGHT, huge.substr(n - tail), 1u << 16},
      {"centred", DT_CENTER, huge.substr((n - middle) / 2, middle), 4 * n},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const unsigned flags = DT_SINGLELINE | DT_NOPREFIX | k.flags;
    Canvas expected(120, 20);
    TRect r{10, 2, 110, 18};
    DrawText(*expected.dc, k.shortText, r, flags);
    engine.measured = engine.rendered = 0;
    Canvas drawn(120, 20);
    DrawText(*drawn.dc, huge, r, flags);
    EXPECT_LT(engine.rendered, 1u << 16);
    EXPECT_LE(engine.measured, k.measuredAtMost);
    int differ = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 120; ++x) differ += drawn.At(x, y) != expected.At(x, y);
    EXPECT_EQ(differ, 0);
    EXPECT_GT(drawn.Count({0, 0, 120, 20}, clBlack), 0);
  }
}

TEST_F(FixedText, ExpandTabsStopsEveryEightAverageCharacters) {
  Canvas c(200, 20);
  TRect r{0, 0, 200, 20};
  DrawText(*c.dc, "a\tb", r, DT_SINGLELINE | DT_EXPANDTABS);
  EXPECT_EQ(c.At(64, 5), clBlack);
  EXPECT_EQ(c.At(8, 5), clWhite);
  TRect calc{0, 0, 200, 0};
  DrawText(*c.dc, "a\tb", calc, DT_SINGLELINE | DT_EXPANDTABS | DT_CALCRECT);
  EXPECT_EQ(calc.Right, 72);
}

// The pinned DejaVu fonts.
TEST(PangoText, MetricsOfThePinnedFontAreFixedNumbers) {
  ITextEngine& engine = PangoTextEngine();
  LogFont font;  // "MS Sans Serif", 8 points
  const TTextMetric tm = engine.GetMetrics(font);
  EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
  EXPECT_EQ(tm.tmExternalLeading, 0);
  EXPECT_EQ(tm.tmOverhang, 0);
  EXPECT_EQ(tm.tmHeight, 14);
  EXPECT_EQ(tm.tmAscent, 11);
  EXPECT_EQ(tm.tmInternalLeading, 3);
  EXPECT_EQ(tm.tmAveCharWidth, 7);
  EXPECT_EQ(engine.TextWidth(font, "Hello, world"), 65);
  for (const char* face : {"Arial", "Tahoma", "Microsoft Sans Serif"}) {
    LogFont other = font;
    other.FaceName = face;
    EXPECT_EQ(engine.GetMetrics(other).tmHeight, tm.tmHeight) << face;
    EXPECT_EQ(engine.TextWidth(other, "Hello, world"), 65) << face;
  }
  LogFont cell = font;
  cell.Height = 20;
  EXPECT_LE(engine.GetMetrics(cell).tmHeight, 20);
  EXPECT_GE(engine.GetMetrics(cell).tmHeight, 18);
  LogFont bold = font;
  bold.Weight = FW_BOLD;
  EXPECT_GT(engine.TextWidth(bold, "Hello, world"), 65);
  EXPECT_FALSE(engine.HasFace("@Arial"));
  EXPECT_TRUE(engine.HasFace("arial"));
}

// The faces the program names draw with their pinned families; any other face with the system's family of that name
// (letter case ignored), and a face the system does not have with the sans-serif family. The families offered to
// the user are those the system has that draw as themselves: fontconfig gives each its own fonts.
TEST(PangoText, FacesResolveToTheFamiliesThatDrawThem) {
  struct Case {
    const char* face;
    const char* family;
  };
  for (const Case& c : {Case{"MS Sans Serif", "DejaVu Sans"}, Case{"arial", "DejaVu Sans"},
                        Case{"Courier New", "DejaVu Sans Mono"}, Case{"Times New Roman", "DejaVu Serif"},
                        Case{"dejavu serif", "DejaVu Serif"}, Case{"No Such Family", "DejaVu Sans"},
                        Case{"", "DejaVu Sans"}}) {
    EXPECT_EQ(MappedFamily(c.face), c.family) << c.face;
  }
  const std::vector<String> families = FontFamilyNames();
  for (const char* family : {"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"}) {
    EXPECT_NE(std::ranges::find(families, family), families.end()) << family;
  }
  const auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
  EXPECT_TRUE(std::ranges::is_sorted(families, [&](const String& a, const String& b) {
    return std::ranges::lexicographical_compare(a, b, {}, lower, lower);
  }));
  for (const String& family : families) {
    EXPECT_EQ(MappedFamily(family), family);
    FcPattern* wanted = FcPatternCreate();
    FcPatternAddString(wanted, FC_FAMILY, reinterpret_cast<const FcChar8*>(Cp1252ToUtf8(family).c_str()));
    FcConfigSubstitute(nullptr, wanted, FcMatchPattern);
    FcDefaultSubstitute(wanted);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, wanted, &result);
    bool same = false;
    FcChar8* name = nullptr;
    for (int n = 0; match && FcPatternGetString(match, FC_FAMILY, n, &name) == FcResultMatch; ++n) {
      same = same || Cp1252ToUtf8(family) == reinterpret_cast<const char*>(name);
    }
    EXPECT_TRUE(same) << family << " is drawn by another family";
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(wanted);
  }
}

// Metrics and widths are kept per font: fonts that differ in one measured property each get their own answers,
// asked in any order, and a text answers the same whether measured first or again.
TEST(PangoText, KeptMeasurementsBelongToTheirFont) {
  ITextEngine& engine = PangoTextEngine();
  const LogFont plain;
  std::vector<LogFont> fonts(5, plain);
  fonts[1].Weight = FW_BOLD;
  fonts[2].Height = -16;
  fonts[3].Height = 24;
  fonts[4].FaceName = "Courier New";
  const std::string text = "Caption of the toolbar";
  std::vector<int> widths, heights;
  for (const LogFont& font : fonts) {
    widths.push_back(engine.TextWidth(font, text));
    heights.push_back(engine.GetMetrics(font).tmHeight);
  }
  for (std::size_t i = 1; i < fonts.size(); ++i) EXPECT_NE(widths[i], widths[0]) << i;
  EXPECT_GT(heights[2], heights[0]);
  EXPECT_GT(heights[3], heights[2]);
  for (std::size_t i = fonts.size(); i-- > 0;) {
    EXPECT_EQ(engine.TextWidth(fonts[i], text), widths[i]) << i;
    EXPECT_EQ(engine.GetMetrics(fonts[i]).tmHeight, heights[i]) << i;
  }
}

// Masks of short texts are kept; a text longer than those kept is drawn afresh each time, and with spaces after it
// it shows the same pixels as the short text over the short text's width. Every font, text and slice, asked twice in
// turn, gives the mask drawn afresh.
TEST(PangoText, KeptMasksBelongToTheirFontTextAndSlice) {
  ITextEngine& engine = PangoTextEngine();
  std::vector<LogFont> fonts(4);
  fonts[1].Weight = FW_BOLD;
  fonts[2].Height = -16;
  fonts[3].FaceName = "Courier New";
  const std::string texts[] = {"Smith, John", "Smith, Joan", "905-5551234"};
  const std::pair<int, int> slices[] = {{0, 1000}, {0, 30}, {5, 20}, {12, 1000}};
  const auto same = [](const TTextMask& a, const TTextMask& b) {
    return a.Left == b.Left && a.Width == b.Width && a.Height == b.Height && a.Coverage == b.Coverage;
  };
  std::size_t inked = 0;
  for (int round = 0; round < 2; ++round) {
    for (const LogFont& font : fonts) {
      for (const std::string& text : texts) {
        const int width = engine.TextWidth(font, text);
        for (const auto& [left, sliceWidth] : slices) {
          SCOPED_TRACE(::testing::Message() << "round " << round << " " << font.FaceName << " " << font.Height << " "
                                          << font.Weight << " \"" << text << "\" slice " << left << "+" << sliceWidth);
          const int cut = std::min(sliceWidth, width - left);
          const TTextMask kept = *engine.Render(font, text, left, sliceWidth);
          const TTextMask afresh = *engine.Render(font, text + std::string(200, ' '), left, cut);
          ASSERT_EQ(kept.Width, cut);
          EXPECT_TRUE(same(kept, afresh));
          inked += static_cast<std::size_t>(std::count_if(kept.Coverage.begin(), kept.Coverage.end(),
                                                          [](std::uint8_t c) { return c >= 128; }));
        }
      }
    }
  }
  EXPECT_GT(inked, 1000u);
}

// A mask handed out is shared with the engine while kept (asking again gives the same mask) and stays whole and
// unchanged for its holder after the engine has emptied its kept masks for room.
TEST(PangoText, AHeldMaskOutlivesTheEmptyingOfTheKeptMasks) {
  ITextEngine& engine = PangoTextEngine();
  LogFont font;
  const std::string text = "Keller, Bruno";
  const std::shared_ptr<const TTextMask> held = engine.Render(font, text);
  const TTextMask copy = *held;
  ASSERT_GT(copy.Width, 0);
  EXPECT_EQ(engine.Render(font, text), held);
  // Each of these masks holds about a MiB of coverage; together they overflow the masks kept.
  LogFont huge;
  huge.Height = -400;
  for (char c = 'A'; c < 'I'; ++c) EXPECT_GT(engine.Render(huge, std::string(8, c))->Coverage.size(), 500000u);
  const std::shared_ptr<const TTextMask> again = engine.Render(font, text);
  EXPECT_NE(again, held) << "the kept masks were not emptied";
  for (const TTextMask* mask : {held.get(), again.get()}) {
    EXPECT_EQ(mask->Left, copy.Left);
    EXPECT_EQ(mask->Width, copy.Width);
    EXPECT_EQ(mask->Height, copy.Height);
    EXPECT_EQ(mask->Coverage, copy.Coverage);
  }
}

TEST(PangoText, Cp1252HighBytesDrawTheirOwnGlyphs) {
  ITextEngine& engine = PangoTextEngine();
  LogFont font;
  font.Height = -20;
  auto ink = [](const TTextMask& m) {
    int n = 0;
    for (std::uint8_t v : m.Coverage) n += v >= 128;
    return n;
  };
  const TTextMask e = *engine.Render(font, "e"), eAcute = *engine.Render(font, "\xE9");
  ASSERT_EQ(e.Width, eAcute.Width);
  EXPECT_GT(ink(eAcute), ink(e));
  int sameBelowAccent = 0, total = 0;
  for (int y = e.Height / 2; y < e.Height; ++y)
    for (int x = 0; x < e.Width; ++x, ++total) sameBelowAccent += (e.At(x, y) >= 128) == (eAcute.At(x, y) >= 128);
  EXPECT_EQ(sameBelowAccent, total) << "the accent sits on the same e";
  const TTextMask euro = *engine.Render(font, "\x80"), undefined = *engine.Render(font, "\x81"),
                  capitalE = *engine.Render(font, "E");
  EXPECT_GT(ink(euro), 0);
  EXPECT_NE(euro.Coverage, undefined.Coverage);
  EXPECT_NE(euro.Coverage, capitalE.Coverage);
}

TEST(PangoText, DrawTextCalculatedRectangleHoldsTheInkAndRotatedTextIsUpright) {
  Canvas c(200, 120);
  TRect calc{10, 10, 100, 10};
  const char* text = "Call log printed on\r\nMonday & Tuesday";
  DrawText(*c.dc, text, calc, DT_WORDBREAK | DT_NOPREFIX | DT_CALCRECT);
  TRect r = calc;
  DrawText(*c.dc, text, r, DT_WORDBREAK | DT_NOPREFIX);
  const TRect ink = InkBox(c);
  EXPECT_FALSE(ink.IsEmpty());
  EXPECT_EQ(IntersectRect(ink, calc), ink);
  EXPECT_LE(ink.Left, calc.Left + 1);
  EXPECT_GE(ink.Right, calc.Right - 2);

  Canvas rotated(60, 200);
  LogFont font;
  font.Escapement = font.Orientation = 2700;
  font.Height = -16;
  rotated.dc->SelectObject(font);
  rotated.dc->SetBkMode(TRANSPARENT);
  rotated.dc->SetTextAlign(TA_BOTTOM);
  rotated.dc->TextOut(20, 10, "Toolbar");
  const TRect box = InkBox(rotated);
  EXPECT_GT(box.Height(), 2 * box.Width()) << "the text runs down the page";
  EXPECT_GE(box.Left, 20);
  EXPECT_GE(box.Top, 10);
  rotated.Dump("rotated_pango");
  c.Dump("drawtext_pango");
}

bool SamePixels(const Canvas& a, const Canvas& b) {
  for (int y = 0; y < a.bitmap->Height(); ++y)
    for (int x = 0; x < a.bitmap->Width(); ++x)
      if (a.At(x, y) != b.At(x, y)) return false;
  return true;
}

// A line far wider than any surface shows, where it can be seen, exactly what a short line of the same characters
// shows: left, right and centred, rotated, through DrawText with and without word breaks and ellipsis.
TEST(PangoText, LongLinesShowTheSamePixelsAsShortOnes) {
  struct Case {
    const char* name;
    void (*draw)(TDeviceContext&, const std::string&);
    std::size_t shortLength;  // wide enough to fill the canvas, yet one short line
  };
  const Case cases[] = {
      {"DrawText centred vertically",
       [](TDeviceContext& dc, const std::string& text) {
         TRect r{0, 0, 120, 30};
         DrawText(dc, text, r, DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
       },
       40},
      {"DrawText word-broken",
       [](TDeviceContext& dc, const std::string& text) {
         TRect r{0, 0, 120, 30};
         DrawText(dc, text, r, DT_WORDBREAK | DT_NOPREFIX);
       },
       40},
      {"DrawText right-aligned with ellipsis",
       [](TDeviceContext& dc, const std::string& text) {
         TRect r{0, 0, 120, 30};
         DrawText(dc, text, r, DT_SINGLELINE | DT_RIGHT | DT_END_ELLIPSIS | DT_NOPREFIX);
       },
       40},
      {"TextOut", [](TDeviceContext& dc, const std::string& text) { dc.TextOut(-3, 2, text); }, 40},
      {"TextOut right-aligned",
       [](TDeviceContext& dc, const std::string& text) {
         dc.SetTextAlign(TA_RIGHT | TA_BASELINE);
         dc.TextOut(117, 20, text);
       },
       40},
      {"TextOut rotated downwards",
       [](TDeviceContext& dc, const std::string& text) {
         LogFont font;
         font.Escapement = font.Orientation = 2700;
         dc.SelectObject(font);
         dc.TextOut(20, 3, text);
       },
       40},
  };
  for (const Case& k : cases) {
    for (const std::size_t length : {std::size_t{5000}, std::size_t{500000}}) {
      Canvas longLine(120, 120), shortLine(120, 120);
      k.draw(*longLine.dc, std::string(length, 'a'));
      k.draw(*shortLine.dc, std::string(k.shortLength, 'a'));
      EXPECT_GT(InkBox(shortLine).Width(), 0) << k.name;
      EXPECT_TRUE(SamePixels(longLine, shortLine)) << k.name << ", " << length << " characters";
    }
  }
}

// Upright lines are painted a row at a time, turned ones a pixel at a time. A line turned half round about the
// canvas's centre shows the upright line's pixels turned half round: under a clip of several pieces, with the
// background opaque and transparent over a pattern, in colour and in black and white.
TEST(PangoText, UprightLinesShowThePixelsOfLinesTurnedHalfRound) {
  constexpr int kW = 150, kH = 44;
  const auto turned = [](const TRect& r) { return TRect{kW - r.Right, kH - r.Bottom, kW - r.Left, kH - r.Top}; };
  const auto background = [](int x, int y) { return ColorToPixel((x * 7 + y * 3) % 5 == 0 ? clNavy : clWhite); };
  for (const bool monochrome : {false, true}) {
    for (const int mode : {OPAQUE, TRANSPARENT}) {
      std::shared_ptr<TSurface> pictures[2];
      for (const int turn : {0, 1}) {
        pictures[turn] = std::make_shared<TSurface>(kW, kH, monochrome, ColorToPixel(clWhite));
        for (int y = 0; y < kH; ++y)
          for (int x = 0; x < kW; ++x)
            pictures[turn]->SetPixel(x, y, turn ? background(kW - 1 - x, kH - 1 - y) : background(x, y));
        std::unique_ptr<TDeviceContext> dc = TDeviceContext::CreateCompatible();
        dc->SelectObject(pictures[turn]);
        const auto place = [&](const TRect& r) { return TRegion(turn ? turned(r) : r); };
        const TRegion clip = TRegion::Combine(TRegion::Combine(place({4, 3, 140, 40}), place({30, 10, 60, 20}),
                                                               RegionOp::Diff),
                                              place({90, 0, 100, 44}), RegionOp::Diff);
        dc->SelectClipRgn(&clip);
        LogFont font;
        font.Height = -20;
        font.Escapement = font.Orientation = turn ? 1800 : 0;
        dc->SelectObject(font);
        dc->SetTextColor(clMaroon);
        dc->SetBkColor(clYellow);
        dc->SetBkMode(mode);
        dc->TextOut(turn ? kW - 2 : 2, turn ? kH - 6 : 6, "Smith, John 905-555");
      }
      int inked = 0;
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
          const std::uint32_t upright = pictures[0]->Pixel(x, y);
          ASSERT_EQ(upright, pictures[1]->Pixel(kW - 1 - x, kH - 1 - y))
              << "at " << x << "," << y << (monochrome ? " black and white" : " colour") << " mode " << mode;
          inked += upright != background(x, y) && upright != ColorToPixel(clYellow);
        }
      }
      EXPECT_GT(inked, 100);
    }
  }
}

// An upright line drawn through a clip rectangle shows, pixel for pixel, the whole line's mask placed at its cell:
// ink where the coverage is at least 128, the background colour over the rest of the cell when opaque, and the
// picture untouched elsewhere. The clips cut the cell at its first and last columns and rows, run past its ends,
// miss it, or hold all of it; lines start left of the surface and run past its right edge.
TEST(PangoText, ClippedUprightLinesShowTheWholeLinesMask) {
  ITextEngine& engine = PangoTextEngine();
  const auto background = [](int x, int y) { return ColorToPixel((x * 7 + y * 3) % 5 == 0 ? clNavy : clWhite); };
  LogFont plain, lined;
  plain.Height = -18;
  lined.Height = -13;
  lined.Weight = FW_BOLD;
  lined.Underline = true;
  const std::string text = "Wagner, Felix 905-0015";
  for (const LogFont& font : {plain, lined}) {
    const TTextMask line = *engine.Render(font, text);
    const int w = line.Width, h = line.Height;
    const int kW = w + 40, kH = h + 12;
    struct Case {
      int x, y;   // the cell's top-left corner
      TRect clip; // relative to the cell's top-left corner
    };
    const Case cases[] = {{20, 6, {-20, -6, kW, kH}},      {20, 6, {0, 0, 1, h}},
                          {20, 6, {w - 1, 0, w, h}},       {20, 6, {-5, 0, 7, h}},
                          {20, 6, {w - 7, -3, w + 5, h + 3}}, {20, 6, {11, 0, 12, 1}},
                          {20, 6, {13, h - 1, 40, h + 2}}, {20, 6, {w, 0, w + 10, h}},
                          {20, 6, {0, h, w, h + 5}},       {20, 6, {9, 3, w - 9, h - 4}},
                          {20, 6, {3, 2, 4 + 8 * 5, 3}},   {-17, 3, {17, -3, kW, kH}},
                          {kW - w / 2, 5, {-kW, -5, kW, kH}}};
    for (const Case& k : cases) {
      for (const int mode : {OPAQUE, TRANSPARENT}) {
        SCOPED_TRACE(::testing::Message() << "cell at " << k.x << "," << k.y << " clip " << k.clip.Left << ","
                                          << k.clip.Top << "," << k.clip.Right << "," << k.clip.Bottom << " mode "
                                          << mode << " height " << font.Height);
        Canvas c(kW, kH);
        for (int y = 0; y < kH; ++y)
          for (int x = 0; x < kW; ++x) c.bitmap->SetPixel(x, y, background(x, y));
        const TRect clip = OffsetRect(k.clip, k.x, k.y);
        c.dc->IntersectClipRect(clip.Left, clip.Top, clip.Right, clip.Bottom);
        c.dc->SelectObject(font);
        c.dc->SetTextColor(clMaroon);
        c.dc->SetBkColor(clYellow);
        c.dc->SetBkMode(mode);
        c.dc->TextOut(k.x, k.y, text);
        for (int y = 0; y < kH; ++y) {
          for (int x = 0; x < kW; ++x) {
            const int mx = x - k.x, my = y - k.y;
            std::uint32_t want = background(x, y);
            if (clip.Contains(x, y) && mx >= 0 && mx < w && my >= 0 && my < h) {
              if (line.At(mx, my) >= 128)
                want = ColorToPixel(clMaroon);
              else if (mode == OPAQUE)
                want = ColorToPixel(clYellow);
            }
            ASSERT_EQ(c.bitmap->Pixel(x, y), want) << "at " << x << "," << y;
          }
        }
      }
    }
  }
}

TEST(PangoText, WidthsOfLongLinesAreMeasuredBeyondTheSurfaceLimit) {
  ITextEngine& engine = PangoTextEngine();
  LogFont font;
  LogFont large = font;
  large.Height = -200;
  for (const LogFont& f : {font, large}) {
    const int one = engine.TextWidth(f, "a");
    for (const std::size_t length : {std::size_t{5000}, std::size_t{400000}}) {
      EXPECT_EQ(engine.TextWidth(f, std::string(length, 'a')), static_cast<int>(length) * one)
          << f.Height << ", " << length;
    }
  }
  Canvas c(10, 10);
  EXPECT_EQ(c.dc->GetTextExtentPoint32(std::string(400000, 'a')).cx, 400000 * engine.TextWidth(font, "a"));
}

// A NUL byte is one more character the font has no glyph for, drawn as the box such characters get; the text goes
// on after it.
TEST(PangoText, NulIsDrawnAsAMissingCharacterNotAsTheEnd) {
  ITextEngine& engine = PangoTextEngine();
  LogFont font;
  const std::string withNul("a\0b", 3);
  EXPECT_EQ(engine.TextWidth(font, withNul), engine.TextWidth(font, "a\x81" "b"));
  EXPECT_GT(engine.TextWidth(font, withNul), engine.TextWidth(font, "ab"));
  const TTextMask nul = *engine.Render(font, withNul), undefined = *engine.Render(font, "a\x81" "b");
  ASSERT_EQ(nul.Width, undefined.Width);
  int boxInk = 0;
  for (int y = 0; y < nul.Height; ++y)
    for (int x = engine.TextWidth(font, "a"); x < nul.Width - engine.TextWidth(font, "b"); ++x) boxInk += nul.At(x, y) >= 128;
  EXPECT_GT(boxInk, 0) << "the box is drawn";
  for (int y = 0; y < nul.Height; ++y)
    for (int x = nul.Width - engine.TextWidth(font, "b"); x < nul.Width; ++x)
      EXPECT_EQ(nul.At(x, y), undefined.At(x, y)) << "the b after it, at " << x << "," << y;
}

// What pango draws of one line on a cairo surface of coverage alone (alpha only), in the pixel size, options and
// lines the engine promises: the reference for the engine's masks, however they are made. `laidOutWidth`, when
// given, receives the width pango's layout gives the line.
std::vector<std::uint8_t> AlphaOnlyDrawing(const LogFont& font, const std::string& utf8, int width, int height,
                                           int* laidOutWidth = nullptr) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_NONE);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_FULL);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
  cairo_set_font_options(cr, options);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoContext* context = pango_layout_get_context(layout);
  pango_cairo_context_set_font_options(context, options);
  pango_cairo_context_set_resolution(context, 96);
  pango_layout_context_changed(layout);
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, MappedFamily(font.FaceName).c_str());
  pango_font_description_set_absolute_size(description, -font.Height * PANGO_SCALE);
  pango_font_description_set_weight(description, font.Weight >= 600 ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(description, font.Italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(layout, description);
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  PangoAttrList* attributes = pango_attr_list_new();
  if (font.Underline) pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
  if (font.StrikeOut) pango_attr_list_insert(attributes, pango_attr_strikethrough_new(TRUE));
  pango_layout_set_attributes(layout, attributes);
  pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
  if (laidOutWidth != nullptr) {
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    *laidOutWidth = logical.width;
  }
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  cairo_move_to(cr, 0, 0);
  pango_cairo_show_layout(cr, layout);
  cairo_surface_flush(surface);
  std::vector<std::uint8_t> coverage(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) std::copy_n(data + y * stride, width, coverage.begin() + y * width);
  pango_attr_list_unref(attributes);
  pango_font_description_free(description);
  g_object_unref(layout);
  cairo_font_options_destroy(options);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return coverage;
}

// A mask holds exactly the coverage pango draws for the line on an alpha surface: every glyph's pixels where they
// stand, the lines under and through it, glyphs without levels between 0 and 255 (no anti-aliasing), and the same
// columns when only a slice of the line is asked for. The engine composes most lines from glyphs it keeps, and has
// pango draw the rest (lines in fonts with underline or strike-out, very large fonts, characters without a glyph),
// and measures most lines without laying them out: both kinds are here, with kerned pairs, italic glyphs that reach
// into their neighbours' cells and a tab, each measured as wide as pango's layout makes it.
TEST(PangoText, MasksHoldTheCoveragePangoDrawsOnAnAlphaSurface) {
  struct Case {
    const char* face;
    int pixels;
    int weight;
    bool italic, underline, strikeOut;
  };
  const Case cases[] = {{"MS Sans Serif", 11, FW_NORMAL, false, false, false},
                        {"Arial", 13, FW_BOLD, false, false, false},
                        {"Courier New", 13, FW_NORMAL, false, true, false},
                        {"Times New Roman", 20, FW_NORMAL, true, false, true},
                        {"Tahoma", 16, FW_BOLD, true, true, true},
                        {"Arial", 24, FW_BOLD, false, false, false},
                        {"Times New Roman", 40, FW_NORMAL, true, false, false},
                        {"Arial", 120, FW_NORMAL, false, false, false}};
  const char* texts[] = {"16/12/2026 14:03", "Smith, John (555) 123-4567", "Wgjpqy \xE9\x80 |",
                         "AVATAR Toyota Wa ffj", "A\201B\tC"};
  ITextEngine& engine = PangoTextEngine();
  for (const Case& k : cases) {
    LogFont font;
    font.FaceName = k.face;
    font.Height = -k.pixels;
    font.Weight = k.weight;
    font.Italic = k.italic;
    font.Underline = k.underline;
    font.StrikeOut = k.strikeOut;
    for (const char* text : texts) {
      const TTextMask mask = *engine.Render(font, text);
      ASSERT_EQ(mask.Width, engine.TextWidth(font, text)) << k.face << ": " << text;
      ASSERT_EQ(mask.Height, engine.GetMetrics(font).tmHeight) << k.face;
      int laidOutWidth = -1;
      const std::vector<std::uint8_t> reference =
          AlphaOnlyDrawing(font, Cp1252ToUtf8(text), mask.Width, mask.Height, &laidOutWidth);
      EXPECT_EQ(mask.Width, laidOutWidth) << k.face << " " << k.pixels << ": " << text;
      EXPECT_EQ(mask.Coverage, reference) << k.face << " " << k.pixels << ": " << text;
      if (!k.underline && !k.strikeOut) {  // the lines are filled rectangles, their edges may be partly covered
        EXPECT_TRUE(std::all_of(mask.Coverage.begin(), mask.Coverage.end(),
                                [](std::uint8_t c) { return c == 0 || c == 255; }))
            << k.face << ": " << text;
      }
      EXPECT_GT(std::count(mask.Coverage.begin(), mask.Coverage.end(), 255), 20 * k.pixels / 11) << k.face;
      const int left = mask.Width / 3, width = mask.Width / 3;
      const TTextMask slice = *engine.Render(font, text, left, width);
      ASSERT_EQ(slice.Width, width);
      for (int y = 0; y < mask.Height; ++y)
        for (int x = 0; x < width; ++x)
          ASSERT_EQ(slice.At(x, y), mask.At(left + x, y)) << k.face << ": " << text << " at " << x << "," << y;
    }
  }
}

// The glyphs the engine keeps to compose lines start afresh once they pass their bound; a line drawn before and
// after that holds exactly the pixels pango draws for it each time.
TEST(PangoText, LinesComposedAfterTheKeptGlyphsStartAfreshAreStillPangosPixels) {
  ITextEngine& engine = PangoTextEngine();
  LogFont font;
  font.FaceName = "Arial";
  font.Height = -13;
  const std::string text = "Keller, Bruno (555) 019-9876";
  const auto matchesPango = [&] {
    const TTextMask mask = *engine.Render(font, text, 0, engine.TextWidth(font, text));
    return mask.Coverage == AlphaOnlyDrawing(font, text, mask.Width, mask.Height);
  };
  EXPECT_TRUE(matchesPango());
  std::string everyGlyph;
  for (char c = '!'; c <= '~'; ++c) everyGlyph += c;
  // Every printable glyph of 37 large fonts: some megabytes of coverage, more than the glyphs kept.
  for (int pixels = 60; pixels <= 96; ++pixels) {
    LogFont large;
    large.Height = -pixels;
    large.Italic = pixels % 2 == 0;
    const TTextMask mask = *engine.Render(large, everyGlyph);
    ASSERT_GT(std::count(mask.Coverage.begin(), mask.Coverage.end(), 255), 94 * pixels) << pixels;
  }
  font.Weight = FW_BOLD;  // a font whose glyphs were never kept
  EXPECT_TRUE(matchesPango());
  font.Weight = FW_NORMAL;
  EXPECT_TRUE(matchesPango());
}

TEST(PangoText, AbsurdHeightsAndDirectionsAreClamped) {
  ITextEngine& engine = PangoTextEngine();
  for (const int height : {INT_MIN, INT_MIN + 1, -100000, 100000, INT_MAX}) {
    LogFont font;
    font.Height = height;
    const TTextMetric tm = engine.GetMetrics(font);
    EXPECT_GT(tm.tmHeight, 1000) << height;
    EXPECT_LT(tm.tmHeight, 3000) << height;
    Canvas c(20, 20);
    c.dc->SelectObject(font);
    c.dc->TextOut(0, 0, "x");
    EXPECT_EQ(c.Count({0, 0, 20, 20}, clWhite), 400) << "the top-left of a huge x is blank, " << height;
  }
  for (const int escapement : {INT_MIN, INT_MAX}) {
    Canvas c(20, 20);
    LogFont font;
    font.Escapement = escapement;
    c.dc->SelectObject(font);
    c.dc->TextOut(10, 10, "x");
  }
}

} // namespace
} // namespace qv
