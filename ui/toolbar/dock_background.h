// Dock backgrounds: a tiled bitmap that docks, and through them their docked windows, paint behind their content
// instead of a plain colour.
//
// `TTBBasicBackground` is the interface the docks use; `TTBBackground` tiles a bitmap. One background may serve
// several docks: each registers a change listener (once, however often it registers) and repaints when the
// background changes. The background prepares a copy of its tile on the first draw after each change (with
// `Transparent`, the tile's bottom-left colour replaced by `BkColor`) and draws from that copy. Tiles are laid from
// the drawing rectangle's top-left corner, so callers pass rectangles anchored at a common origin (the form's client
// origin) to line the tiles up across docks. Main (GUI) thread only.
#pragma once

#include <memory>
#include <vector>

#include "platform/canvas/graphics.h"
#include "platform/rtl/components.h"
#include "platform/winsys/paint.h"

namespace qv {

// A change listener bound to one member function of one object; two are equal when they call the same member
// function of the same object, so a dock can unregister what it registered.
class TTBBackgroundChangeProc {
public:
  template <auto Method, typename T>
  static TTBBackgroundChangeProc Of(T* object) {
    return TTBBackgroundChangeProc(object, &Thunk<Method, T>);
  }
  void operator()(TComponent* sender) const { code_(data_, sender); }
  friend bool operator==(const TTBBackgroundChangeProc&, const TTBBackgroundChangeProc&) = default;

private:
  using Code = void (*)(void* data, TComponent* sender);
  TTBBackgroundChangeProc(void* data, Code code) : data_(data), code_(code) {}
  template <auto Method, typename T>
  static void Thunk(void* data, TComponent* sender) {
    (static_cast<T*>(data)->*Method)(sender);
  }
  void* data_;
  Code code_;
};

class TTBBasicBackground : public TComponent {
public:
  explicit TTBBasicBackground(TComponent* owner) : TComponent(owner) {}
  String ClassName() const override { return "TTBBasicBackground"; }

  // Paints the background into `drawRect` of `dc`; the tiles start at its top-left corner.
  virtual void Draw(HDC dc, const TRect& drawRect) = 0;
  virtual void RegisterChanges(TTBBackgroundChangeProc proc) = 0;
  // The system colours changed.
  virtual void SysColorChanged() = 0;
  virtual void UnregisterChanges(TTBBackgroundChangeProc proc) = 0;
  // Whether there is anything to draw.
  virtual bool UsingBackground() = 0;
};

class TTBBackground : public TTBBasicBackground {
public:
  explicit TTBBackground(TComponent* owner);
  String ClassName() const override { return "TTBBackground"; }

  const TBitmap& Bitmap() const { return bitmap_; }
  // Copies `value` into the tile.
  void SetBitmap(const TBitmap& value);
  TColor BkColor() const { return bkColor_; }
  void SetBkColor(TColor value);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool value);

  void Draw(HDC dc, const TRect& drawRect) override;
  void RegisterChanges(TTBBackgroundChangeProc proc) override;
  void SysColorChanged() override;
  void UnregisterChanges(TTBBackgroundChangeProc proc) override;
  bool UsingBackground() override;

  // How often the prepared tile has been built (it is built on the first draw after a change).
  int CacheBuilds() const { return cacheBuilds_; }

private:
  void BitmapChanged();
  void BuildCache();

  TBitmap bitmap_;
  TColor bkColor_ = clBtnFace;
  bool transparent_ = false;
  std::unique_ptr<TBitmap> cache_;
  std::vector<TTBBackgroundChangeProc> listeners_;
  int cacheBuilds_ = 0;
};

} // namespace qv
