// The item tests' helpers: `TestItem`, an item whose style a test may set, and `NoticeRecorder`, a change handler
// that records each notice it hears as one line of text.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/toolbar/item.h"

namespace qv::testing {

class TestItem : public TTBCustomItem {
public:
  explicit TestItem(TComponent* owner = nullptr, const String& name = "") : TTBCustomItem(owner) {
    if (!name.empty()) TComponent::SetName(name);
  }
  using TTBCustomItem::SetItemStyle;
  void MakeEmbeddedGroup() {
    TTBItemStyle style = ItemStyle();
    style.Include(TTBItemStyleFlag::tbisEmbeddedGroup);
    SetItemStyle(style);
  }
};

inline const char* ActionName(TTBItemChangedAction action) {
  static constexpr const char* kNames[] = {"inserted",     "deleting",   "changed",           "begin",
                                           "end",          "invalidate", "resize",            "recreate",
                                           "name",         "images"};
  return kNames[static_cast<int>(action)];
}

inline std::string NameOf(const TComponent* item) { return item == nullptr ? "-" : std::string(item->Name()); }

// Records "action sender index item" (and " relayed" for a relayed notice) per notice; `onNotice` runs after
// recording.
class NoticeRecorder {
public:
  void Changed(TTBCustomItem* sender, bool relayed, TTBItemChangedAction action, int index, TTBCustomItem* item) {
    std::string line = std::string(ActionName(action)) + " " + NameOf(sender) + " " + std::to_string(index) + " " +
                       NameOf(item);
    if (relayed) line += " relayed";
    lines.push_back(line);
    if (onNotice) onNotice(action);
  }
  TTBItemChangedProc Proc() { return TTBItemChangedProc::Of<&NoticeRecorder::Changed>(this); }
  void Listen(TTBCustomItem& item) { item.RegisterNotification(Proc()); }

  std::vector<std::string> lines;
  std::function<void(TTBItemChangedAction)> onNotice;
};

} // namespace qv::testing
