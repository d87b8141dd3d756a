/*
 * Checks what a view paints, on which canvas and with which colours, and how separators and
 * control items behave. A RecordingViewer draws nothing and instead notes the state of the canvas
 * it is given in the list that paints points to. ViewHost sets hostCanvas for the length of its
 * own Paint, so comparing addresses tells window painting from offscreen painting. The fixture's
 * Host builds a host on the form, gives the viewers fixed bounds, lets the first paint finish and
 * empties the records, so a test sees only the paints it causes. The pixel tests read the window
 * or a bitmap directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/canvas/color.h"
#include "platform/forms/forms.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/system_settings.h"
#include "ui/toolbar/common.h"
#include "ui/toolbar/item_kinds.h"
#include "ui/toolbar/tests/toolbar_fixture.h"
#include "ui/toolbar/view.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;

// The canvas state at the moment a viewer was asked to paint. The values are copied because the
// view can change brush and font again for the next viewer.
struct PaintRecord {
  std::string name;
  bool offscreen;
  TBrushStyle brushStyle;
  TColor brush;
  TColor font;
  bool shadow;
};

// The canvas the host paints with; a viewer painted on any other canvas was drawn offscreen.
TCanvas* hostCanvas = nullptr;
// Points to the records of the running test, from SetUp to TearDown. A RecordingViewer writes
// through it without a check, so it must be set whenever one paints.
std::vector<PaintRecord>* paints = nullptr;

class RecordingViewer : public TTBItemViewer {
public:
  using TTBItemViewer::TTBItemViewer;
  // Because nothing is drawn, pixels read inside such a viewer show the background that was erased
  // beneath it.
  void Paint(TCanvas& canvas, const TRect&, bool, bool, bool useDisabledShadow) override {
    // With hostCanvas null, as it is outside the host's Paint, the comparison is true for whatever
    // canvas is passed.
    paints->push_back({Item().Name(), &canvas != hostCanvas, canvas.Brush().Style(), canvas.Brush().Color(),
                       canvas.Font().Color(), useDisabledShadow});
  }
};

class RecordingItem : public TTBCustomItem {
public:
  explicit RecordingItem(TComponent* owner) : TTBCustomItem(owner) {}
  std::unique_ptr<TTBItemViewer> CreateItemViewer(TTBView& view, int groupLevel) override {
    return std::make_unique<RecordingViewer>(view, *this, groupLevel);
  }
};

// A control that owns a view, erases with its colour and paints the view's viewers.
class ViewHost : public TCustomControl {
public:
  ViewHost(TComponent* owner, TTBCustomItem* root, bool isToolbar) : TCustomControl(owner) {
    // The host is passed both as the first argument and as the fourth, whereas the tests that need
    // no window pass null for both.
    view = new TTBView(this, nullptr, root, this, isToolbar, false, false);
  }
  // Frees the view while the object is still a ViewHost. In a base destructor the Paint override
  // and the view member would already be gone.
  ~ViewHost() override { DestroyComponents(); }
  TTBView* view;

protected:
  void Paint() override {
    // Canvas() may be redirected to a bitmap when the window paints itself through one. The
    // viewers then still count as painted by the host, since both sides see the same canvas.
    hostCanvas = Canvas();
    view->DrawSubitems(*Canvas());
    hostCanvas = nullptr;
  }
};

class ViewPainting : public ToolbarTest {
protected:
  // The base SetUp comes first because the form is created through app.
  void SetUp() override {
    ToolbarTest::SetUp();
    paints = &records;
    form = app->CreateForm<TForm>();
    form->SetBounds(0, 0, 300, 200);
    form->Show();
  }
  void TearDown() override {
    paints = nullptr;
    ToolbarTest::TearDown();
  }
  // Call this after the items are in the root: only viewers that exist now get bounds and are
  // shown. The host belongs to the form unless a test deletes it earlier.
  ViewHost* Host(bool isToolbar) {
    auto* host = new ViewHost(form, &root, isToolbar);
    host->SetBounds(0, 0, 200, 100);
    host->SetColor(clRed);
    host->SetParent(form);
    // Lay the viewers out side by side, as the layout would.
    host->view->ValidatePositions();
    // The positions must be valid before this loop, or a pending layout would overwrite the
    // bounds. Viewer i covers x from 30 * i to 30 * i + 30 and y from 0 to 20, so viewer 1 has its
    // centre at 45,10.
    for (int i = 0; i < host->view->ViewerCount(); ++i) {
      host->view->Viewers(i)->BoundsRect = Bounds(i * 30, 0, 30, 20);
      host->view->Viewers(i)->Show = true;
    }
    // Lets the paints caused by showing the host run now, so that clearing the records removes
    // them.
    app->ProcessMessages();
    records.clear();
    return host;
  }
  RecordingItem* Add(const String& name) {
    auto* item = new RecordingItem(nullptr);
    item->SetName(name);
    root.Add(item);
    return item;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const PaintRecord& r : records) names.push_back(r.name);
    return names;
  }

  TTBRootItem root{nullptr};
  TForm* form = nullptr;
  std::vector<PaintRecord> records;
};

TEST_F(ViewPainting, TheSelectedViewerIsDrawnLastUnlessDrawingInOrderIsAskedOnce) {
  Add("a");
  Add("b");
  Add("c");
  ViewHost* host = Host(true);
  host->view->SetSelected(host->view->Viewers(0));
  TBitmap bitmap;
  bitmap.SetSize(200, 100);
  // DrawSubitems is called here without the host's Paint, so the test names the bitmap's canvas as
  // the host canvas itself.
  hostCanvas = &bitmap.Canvas();
  host->view->DrawSubitems(bitmap.Canvas());
  // The selected a moves from first to last, while b and c keep their order.
  EXPECT_THAT(Names(), ElementsAre("b", "c", "a"));
  records.clear();
  // The flag lasts for one drawing: DrawSubitems takes it out again, as the last check shows.
  host->view->State.Include(TTBViewStateFlag::vsDrawInOrder);
  host->view->DrawSubitems(bitmap.Canvas());
  EXPECT_THAT(Names(), ElementsAre("a", "b", "c"));
  EXPECT_FALSE(host->view->State.Contains(TTBViewStateFlag::vsDrawInOrder));
  hostCanvas = nullptr;
}

TEST_F(ViewPainting, AnInvalidatedViewerRepaintsAloneOffscreenOverTheWindowsBackground) {
  Add("a");
  Add("b");
  ViewHost* host = Host(true);
  TTBItemViewer& b = *host->view->Viewers(1);
  host->view->Invalidate(b);
  // The update region equals the bounds of b, 30 to 60 across, so a has no reason to repaint.
  EXPECT_EQ(GetUpdateRgn(host->Handle()), TRegion(b.BoundsRect));
  app->ProcessMessages();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name, "b");
  // The canvas was not the one the host paints with, so b went through a bitmap of its own.
  EXPECT_TRUE(records[0].offscreen);
  EXPECT_FALSE(b.State.Contains(TTBItemViewerStateFlag::tbisInvalidated));
  // The viewer drew nothing: what shows is the host's colour erased into the bitmap.
  HDC dc = GetDC(host->Handle());
  // The point 45,10 is the centre of b.
  EXPECT_EQ(dc->GetPixel(45, 10), ColorToRGB(clRed));
  ReleaseDC(host->Handle(), dc);
  // A hidden viewer is not invalidated.
  b.Show = false;
  host->view->Invalidate(b);
  // The earlier region was used up by ProcessMessages, so a region found here could only come from
  // the call just made.
  EXPECT_TRUE(GetUpdateRgn(host->Handle()).IsEmpty());
}

TEST_F(ViewPainting, ALayoutChangeRepaintsOnceThroughABitmapAndLeavesNothingToPaint) {
  Add("a");
  auto* separator = new TTBSeparatorItem(nullptr);
  root.Add(separator);
  Add("b");
  ViewHost* host = Host(true);
  // Reads the window itself, 80 by 30 pixels from the top left corner, row by row. Two results are
  // equal only if each pixel is.
  auto pixels = [&] {
    std::vector<TColor> all;
    HDC dc = GetDC(host->Handle());
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 80; ++x) all.push_back(dc->GetPixel(x, y));
    ReleaseDC(host->Handle(), dc);
    return all;
  };
  records.clear();
  // No messages are processed between this call and the checks, so the layout and the repaint must
  // both happen inside it.
  separator->SetVisible(false); // one change of the layout
  EXPECT_THAT(Names(), ElementsAre("a", "b"));
  // False because the host's own Paint ran: hostCanvas was then the canvas that leads into the
  // bitmap.
  EXPECT_FALSE(records[0].offscreen) << "painted as the window paints itself, into the bitmap";
  EXPECT_TRUE(GetUpdateRgn(host->Handle()).IsEmpty());
  separator->SetVisible(true);
  const std::vector<TColor> repainted = pixels();
  EXPECT_TRUE(GetUpdateRgn(host->Handle()).IsEmpty());
  // A fresh paint of the same layout looks the same.
  InvalidateRect(host->Handle(), nullptr, true);
  app->ProcessMessages();
  // The picture made during the layout change must match an ordinary paint pixel for pixel, or the
  // window would look different after its next repaint.
  EXPECT_EQ(pixels(), repainted);
  HDC dc = GetDC(host->Handle());
  // These bounds come from the layout that the visibility change ran, not from the fixed ones set
  // in Host.
  const TRect line = host->view->Find(separator)->BoundsRect;
  // The dark half of the etched line lies one pixel left of the middle.
  EXPECT_EQ(dc->GetPixel((line.Left + line.Right) / 2 - 1, 5), ColorToRGB(clBtnShadow));
  ReleaseDC(host->Handle(), dc);
}

TEST_F(ViewPainting, PrintingAWindowDrawsWhatItShows) {
  Add("a");
  auto* separator = new TTBSeparatorItem(nullptr);
  root.Add(separator);
  Add("b");
  ViewHost* host = Host(true);
  // Brings the window up to date first, since it serves as the pattern for the printed bitmap.
  InvalidateRect(host->Handle(), nullptr, true);
  app->ProcessMessages();
  const int width = host->ClientWidth(), height = host->ClientHeight();
  // Builds the message by hand and calls the handler directly. The bitmap's device context travels
  // in the first parameter and the PRF flags in the second, and a Result of 1 marks the message as
  // handled.
  auto print = [&](LPARAM flags, const TNCPaintProc& ncPaint) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetSize(width, height);
    TMessage message{WM_PRINT, reinterpret_cast<WPARAM>(&bitmap->Canvas().Handle()), flags};
    HandleWMPrint(host->Handle(), message, ncPaint);
    EXPECT_EQ(message.Result, 1);
    return bitmap;
  };
  int frames = 0;
  auto bitmap = print(PRF_CLIENT | PRF_ERASEBKGND | PRF_NONCLIENT | PRF_CHECKVISIBLE, [&](HWND, HDC) { ++frames; });
  EXPECT_EQ(frames, 1);
  HDC dc = GetDC(host->Handle());
  // Compares each third pixel in both directions. ASSERT_EQ ends the test at the first difference
  // and prints its coordinates.
  for (int y = 0; y < height; y += 3)
    for (int x = 0; x < width; x += 3) ASSERT_EQ(bitmap->Canvas().Pixel(x, y), dc->GetPixel(x, y)) << x << "," << y;
  ReleaseDC(host->Handle(), dc);
  // The client alone, without erasing, through WM_PRINTCLIENT: the separator's line and nothing of the red.
  auto client = std::make_unique<TBitmap>();
  client->SetSize(width, height);
  // Flags of 0 leave out PRF_ERASEBKGND, so the host's red must not reach the bitmap.
  TMessage printClient{WM_PRINTCLIENT, reinterpret_cast<WPARAM>(&client->Canvas().Handle()), 0};
  HandleWMPrintClient(*host, printClient);
  const TRect line = host->view->Find(separator)->BoundsRect;
  EXPECT_EQ(client->Canvas().Pixel((line.Left + line.Right) / 2 - 1, 3), ColorToRGB(clBtnShadow));
  // The bottom right corner lies outside the viewers, so only erasing could have turned it red.
  EXPECT_NE(client->Canvas().Pixel(width - 1, height - 1), ColorToRGB(clRed));
  // A hidden window prints nothing when asked to check.
  host->SetVisible(false);
  frames = 0;
  // The check for Result inside print applies here too: the message counts as handled although the
  // frame callback does not run.
  print(PRF_NONCLIENT | PRF_CHECKVISIBLE, [&](HWND, HDC) { ++frames; });
  EXPECT_EQ(frames, 0);
}

TEST_F(ViewPainting, BrushAndTextColoursOfEachCase) {
  // One view state and the brush, font and shadow flag a viewer must be given for it. The brush
  // colour is left empty for bsClear, because it is compared only for a solid brush.
  struct Case {
    const char* what;
    bool toolbar;
    bool selected;
    bool enabled;
    bool flatMenus;
    TBrushStyle brushStyle;
    TColor brush;
    TColor font;
    bool shadow;
  };
  const TColor menuHighlight = SystemColor(COLOR_MENUHILIGHT);
  const Case cases[] = {
      {"button", true, false, true, false, TBrushStyle::bsClear, {}, clBtnText, false},
      {"selected button", true, true, true, false, TBrushStyle::bsClear, {}, clBtnText, false},
      {"disabled button", true, false, false, false, TBrushStyle::bsClear, {}, clGrayText, true},
      {"menu entry", false, false, true, false, TBrushStyle::bsClear, {}, clMenuText, false},
      {"selected entry", false, true, true, false, TBrushStyle::bsSolid, clHighlight, clHighlightText, false},
      {"selected entry, flat menus", false, true, true, true, TBrushStyle::bsSolid, menuHighlight, clHighlightText,
       false},
      {"disabled entry on a grey window", false, false, false, false, TBrushStyle::bsClear, {}, clGrayText, true},
      {"selected disabled entry", false, true, false, false, TBrushStyle::bsSolid, clHighlight, clGrayText, false},
  };
  auto* item = Add("item");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The settings are replaced before the host is made, so its view meets them from the start.
    // Cases without flat menus put the default back after the one that has them.
    SystemSettings settings;
    settings.flatMenu = c.flatMenus;
    SetSystemSettings(settings);
    ViewHost* host = Host(c.toolbar);
    // Menu cases use the button face colour, on which a disabled entry gets the shadow. When that
    // entry is also selected, the highlight lies behind the text and the shadow is dropped.
    host->SetColor(c.toolbar ? clRed : clBtnFace);
    item->SetEnabled(c.enabled);
    host->view->SetSelected(c.selected ? host->view->Viewers(0) : nullptr);
    TBitmap bitmap;
    bitmap.SetSize(200, 100);
    // Changing the colour, the enabled state or the selection may itself cause a paint, so the
    // list is emptied just before the one call under test.
    records.clear();
    host->view->DrawItem(*host->view->Viewers(0), bitmap.Canvas(), false);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].brushStyle, c.brushStyle);
    if (c.brushStyle == TBrushStyle::bsSolid) {
      EXPECT_EQ(records[0].brush, c.brush);
    }
    EXPECT_EQ(records[0].font, c.font);
    EXPECT_EQ(records[0].shadow, c.shadow);
    // Each case makes its own host, and deleting it here leaves the shared item without a viewer
    // from an earlier case.
    delete host;
  }
}

TEST_F(ViewPainting, SeparatorLines) {
  struct Case {
    const char* what;
    bool toolbar;
    TTBViewOrientation orientation;
    bool lineSep;
    TPoint shadow;  // the etched line's dark pixel
    TPoint outside; // a pixel the line leaves alone
  };
  // A lying line has its dark row at y = 20 / 2 - 1 = 9. Most pairs also test where the line
  // begins, with the outside pixel just before its first dark one: 12 in a menu, 4 in a line
  // separator and 1 when floating. The vertical toolbar's line starts at 0, so its outside pixel
  // lies above it instead.
  const Case cases[] = {
      // 30 x 20: a horizontal toolbar's separator is a vertical line at x = 30 / 2 - 1.
      {"toolbar", true, TTBViewOrientation::tbvoHorizontal, false, {14, 0}, {14 - 1, 10}},
      {"vertical toolbar", true, TTBViewOrientation::tbvoVertical, false, {0, 9}, {0, 8}},
      {"menu", false, TTBViewOrientation::tbvoHorizontal, false, {12, 9}, {11, 9}},
      {"line separator", true, TTBViewOrientation::tbvoHorizontal, true, {4, 9}, {3, 9}},
      {"floating line separator", true, TTBViewOrientation::tbvoFloating, true, {1, 9}, {0, 9}},
      {"vertical line separator", true, TTBViewOrientation::tbvoVertical, true, {14, 4}, {14, 3}},
  };
  auto* separator = new TTBSeparatorItem(nullptr);
  root.Add(separator);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TTBView view(nullptr, nullptr, &root, nullptr, c.toolbar, false, false);
    view.SetOrientation(c.orientation);
    TTBItemViewer& viewer = *view.Viewers(0);
    // A blank separator must leave both pixels white, which also shows that the dark pixel in the
    // first pass came from the line.
    for (bool blank : {false, true}) {
      separator->SetBlank(blank);
      // After the layout the change ran: the line-break mark stands in for a wrapped toolbar's.
      if (c.lineSep) viewer.State.Include(TTBItemViewerStateFlag::tbisLineSep);
      TBitmap bitmap;
      bitmap.SetSize(30, 20);
      // A white ground makes any pixel the viewer touches stand out.
      bitmap.Canvas().Brush().SetColor(clWhite);
      bitmap.Canvas().FillRect({0, 0, 30, 20});
      viewer.Paint(bitmap.Canvas(), {0, 0, 30, 20}, false, false, false);
      EXPECT_EQ(bitmap.Canvas().Pixel(c.shadow.X, c.shadow.Y), blank ? ColorToRGB(clWhite) : ColorToRGB(clBtnShadow));
      EXPECT_EQ(bitmap.Canvas().Pixel(c.outside.X, c.outside.Y), ColorToRGB(clWhite));
    }
  }
}

TEST(ItemKindsBehaviour, ASplitButtonRelaysOutAndNoLongerClicksOnPopup) {
  TTBRootItem root(nullptr);
  auto* submenu = new TTBSubmenuItem(nullptr);
  root.Add(submenu);
  int clicks = 0;
  submenu->OnClick = [&](TComponent*) { ++clicks; };
  std::vector<TTBItemChangedAction> notices;
  // Notes the actions in the order they arrive. It is bound as an object and a member function,
  // and the same pair must be given again to unregister.
  struct Listener {
    std::vector<TTBItemChangedAction>* notices;
    void Changed(TTBCustomItem*, bool, TTBItemChangedAction action, int, TTBCustomItem*) {
      notices->push_back(action);
    }
  } listener{&notices};
  root.RegisterNotification(TTBItemChangedProc::Of<&Listener::Changed>(&listener));
  submenu->DoPopup(submenu, false);
  submenu->SetDropdownCombo(true);
  submenu->SetDropdownCombo(true);
  submenu->DoPopup(submenu, false);
  // The popup before the change clicks and the one after it does not, so the count stays at 1.
  EXPECT_EQ(clicks, 1);
  // Setting the value it already has sends no notice, so two calls of SetDropdownCombo give one
  // entry. The popups add none either.
  EXPECT_THAT(notices, ElementsAre(TTBItemChangedAction::tbicInvalidateAndResize));
  // The listener is declared after root and so is destroyed before it. It has to be taken off the
  // list while it still exists.
  root.UnregisterNotification(TTBItemChangedProc::Of<&Listener::Changed>(&listener));
}

TEST(ItemKindsBehaviour, AControlItemOwnsItsControlUnlessToldToKeepIt) {
  // The control is registered with this owner, so its component count tells whether the control is
  // still alive.
  TComponent owner(nullptr);
  auto* control = new TCustomControl(&owner);
  auto item = std::make_unique<TTBControlItem>(nullptr, control);
  EXPECT_EQ(item->Control(), control);
  item.reset();
  EXPECT_EQ(owner.ComponentCount(), 0) << "freed with the item";

  control = new TCustomControl(&owner);
  item = std::make_unique<TTBControlItem>(nullptr, control);
  // With this set, destroying the item leaves the control to its owner.
  item->SetKeepControl(true);
  item.reset();
  EXPECT_EQ(owner.ComponentCount(), 1) << "kept";

  item = std::make_unique<TTBControlItem>(nullptr);
  // This is the control kept in the step before, now attached through the setter instead of the
  // constructor.
  item->SetControl(control);
  // The item must drop its pointer here, or it would later free a control that no longer exists.
  delete control;
  EXPECT_EQ(item->Control(), nullptr) << "a control freed first is forgotten";
}

} // namespace
} // namespace qv::testing
