// The dock tests' helpers: `TestBar`, a dockable window whose content has a given size and which records its
// layout and visibility calls and the drag and sizing loops its frames start, and `DockTest`, a shown form with a top dock.
#pragma once

#include <string>
#include <vector>

#include "platform/forms/tests/forms_test_base.h"
#include "ui/toolbar/dock.h"
#include "ui/toolbar/dock_utils.h"
#include "ui/toolbar/floating_window.h"

namespace qv::testing {

class TestBar : public TTBCustomDockableWindow {
public:
  explicit TestBar(TComponent* owner, const String& name = "Bar1") : TTBCustomDockableWindow(owner) {
    SetName(name);
  }
  TPoint DoArrange(bool, TTBDockType, bool, TTBDock*) override {
    ++arranges;
    return content;
  }
  TPoint GetBaseSize() override { return content; }
  void UpdateVisibility() override {
    ++visibilityUpdates;
    TTBCustomDockableWindow::UpdateVisibility();
  }
  // The drag and sizing loops are not started: their calls are recorded.
  void BeginMoving(int initX, int initY) override { moves.push_back({initX, initY}); }
  void BeginSizing(TTBSizeHandle sizeHandle) override { sizings.push_back(sizeHandle); }
  using TTBCustomDockableWindow::HiddenCount;

  TPoint content{50, 20};
  int arranges = 0;
  int visibilityUpdates = 0;
  std::vector<TPoint> moves;
  std::vector<TTBSizeHandle> sizings;
};

class DockTest : public FormsTest {
protected:
  void SetUp() override {
    FormsTest::SetUp();
    form = CreateNewForm<TForm>(*app);
    form->SetName("Form1");
    form->SetBounds(100, 100, 500, 300);
    topDock = MakeDock(form, "TopDock", TTBDockPosition::dpTop);
    form->Show();
  }
  TTBDock* MakeDock(TCustomForm* owner, const String& name, TTBDockPosition position) {
    auto* dock = new TTBDock(owner);
    dock->SetName(name);
    dock->SetPosition(position);
    dock->SetBounds(0, 0, 30, 30);
    dock->SetParent(owner);
    return dock;
  }
  // A bar docked in `dock` (owned by the application, so that forms may go before it).
  TestBar* MakeBar(TTBDock* dock, const String& name = "Bar1") {
    auto* bar = new TestBar(app.get(), name);
    bar->SetBounds(0, 0, 60, 28);
    bar->SetCurrentDock(dock);
    return bar;
  }

  TForm* form = nullptr;
  TTBDock* topDock = nullptr;
};

} // namespace qv::testing
