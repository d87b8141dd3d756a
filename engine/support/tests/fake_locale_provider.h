// A scripted locale provider for tests: characters compare by class (byte value divided by a class width), case
// mapping does nothing, and locale items come from a table. It counts the comparisons it answers.
#pragma once

#include <atomic>
#include <map>
#include <utility>

#include "platform/os/os_locale.h"

namespace novrix::testing {

class FakeLocaleProvider final : public qv::LocaleProvider {
public:
  explicit FakeLocaleProvider(int classWidth = 1) : classWidth_(classWidth) {}

  bool Serves(std::uint32_t) const override { return true; }

  int Compare(std::uint32_t, qv::TCollationStrength, std::string_view a, std::string_view b) const override {
    comparisons_.fetch_add(1, std::memory_order_relaxed);
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
      int ca = static_cast<unsigned char>(a[i]) / classWidth_, cb = static_cast<unsigned char>(b[i]) / classWidth_;
      if (ca != cb) return ca < cb ? -5 : 5;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -5 : 5;
  }

  void MapCase(std::uint32_t, bool, std::span<char>) const override {}

  std::optional<qv::String> LocaleInfo(std::uint32_t, qv::TLocaleItem item, int index) const override {
    auto it = items_.find({item, index});
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }

  void SetItem(qv::TLocaleItem item, qv::String value, int index = 0) { items_[{item, index}] = std::move(value); }
  long Comparisons() const { return comparisons_.load(); }

private:
  int classWidth_;
  mutable std::atomic<long> comparisons_{0};
  std::map<std::pair<qv::TLocaleItem, int>, qv::String> items_;
};

} // namespace novrix::testing
