/*
 * Checks accessible objects from making to release: handed over through tokens, asked for their
 * properties, found through windows, dropped on several threads and cut off by a shut-down. Probe
 * gives a fixed name and a role that throws, and counts its destructions, so a test sees exactly
 * when the last reference goes. The object count is not taken to start at zero; tests that check
 * it compare with a value read first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/access/accessible.h"
#include "platform/winsys/testing/winsys_fixture.h"

namespace qv::testing {
namespace {

// An object that names itself, throws when asked for its role, and counts its destruction.
class Probe : public TAccessibleObject {
public:
  explicit Probe(std::atomic<int>* destroyed = nullptr) : destroyed_(destroyed) {}
  ~Probe() override {
    if (destroyed_ != nullptr) ++*destroyed_;
  }

protected:
  HRESULT DoGetName(const TAccVariant& child, String& name) override {
    if (const HRESULT r = CheckSelf(child); r != S_OK) return r;
    name = "probe";
    return S_OK;
  }
  HRESULT DoGetRole(const TAccVariant&, TAccVariant& role) override {
    role = 99;  // written before the failure: the caller must not see it
    throw std::runtime_error("broken");
  }

private:
  // Not owned, and written from the destructor, so the counter has to outlive the probe; null
  // turns counting off. It is atomic because the last reference may go on any thread.
  std::atomic<int>* destroyed_;
};

TEST(AccessibleObjects, ATokenHandsTheObjectOverOnceAndKeepsItAliveUntilThen) {
  std::atomic<int> destroyed{0};
  const int before = AccessibleObjectCount();
  TAccPtr object = MakeAccessible<Probe>(&destroyed);
  EXPECT_EQ(AccessibleObjectCount(), before + 1);
  const LRESULT token = LresultFromObject(0, object);
  ASSERT_GT(token, 0);
  // Leaves the token's reference as the only one.
  object.Reset();
  EXPECT_EQ(destroyed, 0);  // the token holds it

  TAccPtr claimed;
  ASSERT_EQ(ObjectFromLresult(token, 0, claimed), S_OK);
  String name;
  EXPECT_EQ(claimed->get_accName(CHILDID_SELF, name), S_OK);
  EXPECT_EQ(name, "probe");
  TAccPtr again;
  // The first claim used the token up, so a second one fails; so do a number that was not handed
  // out and a negative one. An empty object gives 0, which a real token, being above 0, cannot be.
  EXPECT_EQ(ObjectFromLresult(token, 0, again), E_INVALIDARG);
  EXPECT_FALSE(again);
  EXPECT_EQ(ObjectFromLresult(token + 1000, 0, again), E_INVALIDARG);
  EXPECT_EQ(ObjectFromLresult(-1, 0, again), E_INVALIDARG);
  EXPECT_EQ(LresultFromObject(0, TAccPtr()), 0);

  // The claim moved the token's reference to `claimed`; one left behind would keep `destroyed` at
  // 0 here.
  claimed.Reset();
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(AccessibleObjectCount(), before);
}

TEST(AccessibleObjects, AnswerForBadChildrenAndExceptionsWithoutLeakingValues) {
  TAccPtr object = MakeAccessible<Probe>();
  String name = "stale";
  EXPECT_EQ(object->get_accName(TAccVariant(), name), E_INVALIDARG);
  EXPECT_EQ(name, "");
  EXPECT_EQ(object->get_accName(1, name), E_INVALIDARG);
  EXPECT_EQ(object->get_accName(TAccVariant(object), name), E_INVALIDARG);
  TAccVariant role = 5;
  // DoGetRole writes 99 and then throws: the caller gets an error code and an empty variant
  // instead of either.
  EXPECT_EQ(object->get_accRole(CHILDID_SELF, role), E_UNEXPECTED);
  EXPECT_TRUE(role.IsEmpty());
  // What the object does not answer: nothing to say, or no such member for actions.
  String text = "stale";
  EXPECT_EQ(object->get_accDescription(CHILDID_SELF, text), S_FALSE);
  EXPECT_EQ(text, "");
  EXPECT_EQ(object->accSelect(SELFLAG_TAKEFOCUS, CHILDID_SELF), DISP_E_MEMBERNOTFOUND);
}

class WindowObjects : public WinsysTest {};

TEST_F(WindowObjects, AWindowThatAnswersNothingGetsAPlainObject) {
  const HWND top = MakeWindow({"TTest", "Main", nullptr, nullptr, {}, WS_VISIBLE, 0, 0, {10, 20, 310, 220}});
  const HWND child = MakeWindow({"TTest", "Pane", top, nullptr, {}, WS_CHILD | WS_VISIBLE, 0, 0, {5, 6, 105, 56}});
  TAccPtr object;
  ASSERT_EQ(AccessibleObjectFromWindow(child, OBJID_WINDOW, object), S_OK);
  TAccVariant role;
  EXPECT_EQ(object->get_accRole(CHILDID_SELF, role), S_OK);
  EXPECT_EQ(role, TAccVariant(ROLE_SYSTEM_CLIENT));
  String name;
  EXPECT_EQ(object->get_accName(CHILDID_SELF, name), S_OK);
  EXPECT_EQ(name, "Pane");
  LONG l, t, w, h;
  TRect expected;
  GetWindowRect(child, expected);
  EXPECT_EQ(object->accLocation(l, t, w, h, CHILDID_SELF), S_OK);
  // accLocation gives a corner and a size, GetWindowRect the edges, so the size is added on before
  // comparing.
  EXPECT_EQ((TRect{l, t, l + w, t + h}), expected);
  TAccPtr parent;
  ASSERT_EQ(object->get_accParent(parent), S_OK);
  EXPECT_EQ(parent->get_accName(CHILDID_SELF, name), S_OK);
  EXPECT_EQ(name, "Main");
  TAccPtr none;
  EXPECT_EQ(parent->get_accParent(none), S_FALSE);
  EXPECT_FALSE(none);

  // The object outlives its window and has to notice that the window is gone.
  DestroyWindow(child);
  EXPECT_EQ(object->get_accName(CHILDID_SELF, name), E_FAIL);
  EXPECT_EQ(AccessibleObjectFromWindow(child, OBJID_CLIENT, none), E_FAIL);
}

TEST_F(WindowObjects, AWindowAnsweringWMGetObjectHandsOverItsOwnObjectAndOnlyWhileTheServiceIsOn) {
  TAccPtr own = MakeAccessible<Probe>();
  const HWND window = MakeWindow("TTest", "Own", [&own](HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    // The cast keeps the low 32 bits, so the negative id matches whether or not lParam was
    // sign-extended.
    if (message == WM_GETOBJECT && static_cast<LONG>(lParam) == OBJID_CLIENT) return LresultFromObject(wParam, own);
    return DefWindowProc(w, message, wParam, lParam);
  });
  TAccPtr object;
  ASSERT_EQ(AccessibleObjectFromWindow(window, OBJID_CLIENT, object), S_OK);
  EXPECT_EQ(object, own);
  // The window answers for OBJID_CLIENT alone; this request falls through to DefWindowProc and
  // yields another object.
  ASSERT_EQ(AccessibleObjectFromWindow(window, OBJID_WINDOW, object), S_OK);
  EXPECT_NE(object, own);

  SetAccessibilityService(false);
  EXPECT_FALSE(InitializeOleAcc());
  EXPECT_EQ(AccessibleObjectFromWindow(window, OBJID_CLIENT, object), E_FAIL);
  SetAccessibilityService(true);
  EXPECT_TRUE(InitializeOleAcc());
}

// The list and the count stay right while objects are made and released on several threads, also when the last
// reference of a shared object goes on any of them; meant to run under ThreadSanitizer as well.
TEST(AccessibleObjectRelease, FromSeveralThreadsKeepsTheListAndTheCountRight) {
  // kOwn must not be below kShared: the loop over kOwn also releases the shared references, one
  // per round for the first 64.
  constexpr int kThreads = 4, kShared = 64, kOwn = 200;
  std::atomic<int> destroyed{0};
  const int before = AccessibleObjectCount();
  std::vector<TAccPtr> shared;
  for (int i = 0; i < kShared; ++i) shared.push_back(MakeAccessible<Probe>(&destroyed));
  // Every thread gets a reference to every shared object, then the maker lets go of its own.
  std::vector<std::vector<TAccPtr>> handed(kThreads, shared);
  shared.clear();
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is copied because the loop goes on changing it; the rest is captured by reference and
    // stays alive until the joins.
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kOwn; ++i) {
        TAccPtr own = MakeAccessible<Probe>(&destroyed);
        TAccPtr copy = own;
        // Each thread resets only its own row, so no TAccPtr is touched by two threads at once;
        // the objects behind them are what is shared.
        if (i < kShared) handed[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)].Reset();
      }
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  // 64 shared objects and 4 * 200 own ones make 864.
  EXPECT_EQ(destroyed, kShared + kThreads * kOwn);
  EXPECT_EQ(AccessibleObjectCount(), before);
}

// Shut-down disconnects the objects alive at the time, whatever holds them.
TEST(AccessibleObjectsAtShutDown, AnswerEFailAndTokensLetGo) {
  std::atomic<int> destroyed{0};
  TAccPtr object = MakeAccessible<Probe>();
  TAccPtr pending = MakeAccessible<Probe>(&destroyed);
  const LRESULT token = LresultFromObject(0, pending);
  pending.Reset();
  DisconnectAll();
  EXPECT_EQ(destroyed, 1);
  TAccPtr claimed;
  EXPECT_EQ(ObjectFromLresult(token, 0, claimed), E_INVALIDARG);
  String name;
  EXPECT_EQ(object->get_accName(CHILDID_SELF, name), E_FAIL);
  TAccVariant role;
  // E_FAIL and not E_UNEXPECTED: the throwing DoGetRole no longer decides the answer.
  EXPECT_EQ(object->get_accRole(CHILDID_SELF, role), E_FAIL);
  EXPECT_EQ(object->accDoDefaultAction(CHILDID_SELF), E_FAIL);
  // Objects made afterwards answer again.
  TAccPtr later = MakeAccessible<Probe>();
  EXPECT_EQ(later->get_accName(CHILDID_SELF, name), S_OK);
}

} // namespace
} // namespace qv::testing
