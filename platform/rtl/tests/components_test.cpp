/*
 * Covers the life of components: who frees them, who hears of it, which names they may take and
 * which state flags they show. Probe writes its own freeing and the losses it hears of into a log
 * owned by the test, so order can be compared as text. The log must outlive every Probe, which is
 * why each test declares it first.
 */
#include "platform/rtl/components.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/tests/raised_message.h"

namespace qv {
namespace {

using testing::RaisedMessage;

// Records its own freeing and every notification it hears.
class Probe : public TComponent {
public:
  // The name is set after the base has joined the owner, so it is checked against the names of the
  // siblings.
  Probe(TComponent* owner, String name, std::vector<String>* log) : TComponent(owner), log_(log) {
    SetName(name);
  }
  ~Probe() override { log_->push_back("free " + Name()); }

  TComponent* watched = nullptr;

protected:
  // Clears the pointer as soon as the watched component leaves, so it never dangles. The leaving
  // component's name can still be read at this point.
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    if (operation == TOperation::opRemove && component == watched) {
      log_->push_back(Name() + " lost " + component->Name());
      watched = nullptr;
    }
  }

private:
  std::vector<String>* log_;
};

TEST(Component, OwnerFreesItsComponentsLastCreatedFirst) {
  std::vector<String> log;
  {
    auto owner = std::make_unique<Probe>(nullptr, "Form", &log);
    // The raw pointers are dropped on purpose: the owner frees them.
    new Probe(owner.get(), "A", &log);
    new Probe(owner.get(), "B", &log);
    new Probe(owner.get(), "C", &log);
    EXPECT_EQ(owner->ComponentCount(), 3);
    EXPECT_EQ(owner->Components(1)->Name(), "B");
  }
  // The owner's own destructor body runs first; its base then frees the owned components.
  EXPECT_EQ(log, (std::vector<String>{"free Form", "free C", "free B", "free A"}));
}

TEST(Component, FreeingAWatchedComponentClearsEveryWatcher) {
  std::vector<String> log;
  Probe owner(nullptr, "Form", &log);
  auto* source = new Probe(&owner, "Source", &log);
  Probe outsider(nullptr, "Outsider", &log);
  auto* sibling = new Probe(&owner, "Sibling", &log);
  outsider.watched = source;
  sibling->watched = source;
  // The outsider has no owner in common with the source, so only this registration lets it hear of
  // the removal.
  source->FreeNotification(&outsider);
  source->FreeNotification(sibling);

  // Deleting an owned component directly also takes it out of its owner's list, leaving only the
  // sibling; otherwise the owner would free it a second time.
  delete source;
  EXPECT_EQ(owner.ComponentCount(), 1);
  EXPECT_EQ(outsider.watched, nullptr);
  EXPECT_EQ(sibling->watched, nullptr);
  EXPECT_EQ(owner.FindComponent("source"), nullptr);
  // The links are gone on both sides: freeing the watchers later touches nothing freed.
  log.clear();
  delete sibling;
  EXPECT_EQ(log, (std::vector<String>{"free Sibling"}));
}

TEST(Component, AWatcherFreedFirstIsForgottenByTheWatched) {
  std::vector<String> log;
  Probe source(nullptr, "Source", &log);
  {
    Probe watcher(nullptr, "Watcher", &log);
    // The links run both ways and the watcher dies first. Its destructor has to remove it from the
    // source's list, or the source would later notify a freed object.
    source.FreeNotification(&watcher);
    watcher.FreeNotification(&source);
  }
  source.watched = nullptr;
  SUCCEED(); // AddressSanitizer reports any use of the freed watcher when `source` goes.
}

TEST(Component, NamesAreCheckedWithinTheOwner) {
  std::vector<String> log;
  Probe owner(nullptr, "Form", &log);
  auto* a = new Probe(&owner, "Query1", &log);
  auto* b = new Probe(&owner, "Table1", &log);
  // The cases run in order on the same two components, so each starts from the name the previous
  // ones left. RaisedMessage yields "no error" when nothing is raised.
  struct Case {
    TComponent* component;
    String name;
    String error;
  } cases[] = {
      {b, "QUERY1", "A component named QUERY1 already exists"},
      {b, "1Table", "'1Table' is not a valid component name"},
      {b, "Table 1", "'Table 1' is not a valid component name"},
      {a, "query1", "no error"}, // its own name in another case
      {b, "_Table2", "no error"},
      {b, "", "no error"},
  };
  for (const Case& c : cases) {
    const String before = c.component->Name();
    const String error = RaisedMessage<EComponentError>([&] { c.component->SetName(c.name); });
    EXPECT_EQ(error, c.error) << c.name;
    // A refused name must leave the old one in place.
    EXPECT_EQ(c.component->Name(), c.error == "no error" ? c.name : before) << c.name;
  }
  // Component a is now called "query1", so this finds it regardless of case. Component b ended
  // with an empty name, yet a search for the empty name finds nothing.
  EXPECT_EQ(owner.FindComponent("QUERY1"), a);
  EXPECT_EQ(owner.FindComponent(""), nullptr);
}

TEST(Component, LoadingAndDestroyingState) {
  std::vector<String> log;
  class Child : public TComponent {
  public:
    Child(TComponent* owner, bool* sawDestroying) : TComponent(owner), saw_(sawDestroying) {}
    // This body runs before the base destructor, so the flag must already have been set by the
    // owner's destruction. The result goes out through a pointer because the child is gone when
    // the test looks.
    ~Child() override { *saw_ = ComponentState().Contains(TComponentStateItem::csDestroying); }

  private:
    bool* saw_;
  };
  bool sawDestroying = false;
  {
    TComponent owner(nullptr);
    new Child(&owner, &sawDestroying);
    owner.BeginLoading();
    EXPECT_TRUE(owner.ComponentState().Contains(TComponentStateItem::csLoading));
    owner.Loaded();
    EXPECT_TRUE(owner.ComponentState().Empty());
  }
  EXPECT_TRUE(sawDestroying);
}

TEST(Persistent, AssignWithoutSupportRaises) {
  TComponent a(nullptr);
  TComponent b(nullptr);
  // The message names the source first and then the target; a null source appears as "nil".
  EXPECT_EQ(RaisedMessage<EConvertError>([&] { a.Assign(&b); }), "Cannot assign a TComponent to a TComponent");
  EXPECT_EQ(RaisedMessage<EConvertError>([&] { a.Assign(nullptr); }), "Cannot assign a nil to a TComponent");
}

} // namespace
} // namespace qv
