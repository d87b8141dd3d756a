// The component model: `TPersistent`, an object whose state can be copied from another through `Assign`, and
// `TComponent`, a named persistent object that may own other components.
//
// Ownership: a component created with an owner belongs to that owner, which frees it when it is itself freed (the
// last created first); a component created without an owner belongs to its creator (a `std::unique_ptr`). Freeing an
// owned component earlier (`delete`) removes it from its owner first. Because a base destructor runs after the
// derived parts are gone, a derived class that must see the `opRemove` notifications of its owned components
// calls `DestroyComponents()` in its own destructor.
//
// Free notifications: `FreeNotification(other)` links two components so that whichever is freed first tells the
// other through `Notification(freed, opRemove)`; the link is then gone on both sides, so no component keeps a
// pointer to a freed one. An owner also hears of each component inserted into or removed from it, and passes every
// notification on to the components it owns.
//
// Names: a name is empty or a valid identifier (a letter or "_" followed by letters, digits and "_"), unique among
// the components of one owner ignoring case; a refused name raises `EComponentError` and keeps the old one.
//
// State: `csLoading` is set by code that builds a component tree around its work and ends with `Loaded()`;
// `csDestroying` is set once freeing has begun; `csDesigning` is set only through `SetDesigning` (there is no
// designer: code that edits components as a designer would, such as tests, sets it).
//
// Threads: components belong to the thread that created them (the user-interface thread).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/enum_set.h"
#include "platform/rtl/string_type.h"

namespace qv {

class TPersistent {
public:
  TPersistent() = default;
  TPersistent(const TPersistent&) = delete;
  TPersistent& operator=(const TPersistent&) = delete;
  virtual ~TPersistent() = default;

  // Copies the state of `source`; the base asks `source` to assign itself to this object (`AssignTo`), and a null
  // source raises "Cannot assign a nil to a <class>".
  virtual void Assign(const TPersistent* source);
  virtual String ClassName() const { return "TPersistent"; }

protected:
  // The base raises EConvertError "Cannot assign a <this class> to a <dest class>".
  virtual void AssignTo(TPersistent& dest) const;
  [[noreturn]] void AssignError(const TPersistent* source) const;
};

// How a control or a field aligns its text; shared by the data fields and the controls that show them.
enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

enum class TOperation { opInsert, opRemove };
enum class TComponentStateItem { csLoading, csDestroying, csDesigning };
using TComponentState = TSet<TComponentStateItem>;

class TComponent : public TPersistent {
public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;

  String ClassName() const override { return "TComponent"; }

  TComponent* Owner() const { return owner_; }
  const String& Name() const { return name_; }
  virtual void SetName(const String& name);
  std::intptr_t Tag() const { return tag_; }
  void SetTag(std::intptr_t tag) { tag_ = tag; }
  TComponentState ComponentState() const { return state_; }

  int ComponentCount() const { return static_cast<int>(components_.size()); }
  // EListError for an index outside 0..ComponentCount - 1.
  TComponent* Components(int index) const;
  // The owned component of that name (ignoring case), or null; an empty name finds nothing.
  TComponent* FindComponent(const String& name) const;

  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  // Loading bracket for code that builds components: set, then `Loaded` clears it and lets the component finish.
  void BeginLoading();
  virtual void Loaded();
  // Puts the component, and the components it owns, into the designing state or out of it.
  void SetDesigning(bool value);

  // Marks every owned component destroying, then frees them, last created first.
  void DestroyComponents();

protected:
  // Sets csDestroying on this component and everything it owns (the destructor does; a descendant whose destructor
  // runs events first calls it before them).
  void SetDestroying();
  // `component` was inserted into or removed from this owner, or (opRemove) is being freed; the base drops its
  // free-notification link and passes the notification on to the owned components.
  virtual void Notification(TComponent* component, TOperation operation);

private:
  static bool IsValidIdent(const String& name);
  void ValidateRename(const TComponent* component, const String& newName) const;
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);
  void Unlink(TComponent* component);

  TComponent* owner_ = nullptr;
  String name_;
  std::intptr_t tag_ = 0;
  TComponentState state_;
  // Owned: freed by DestroyComponents.
  std::vector<TComponent*> components_;
  // Not owned: each entry holds this component in its own list too.
  std::vector<TComponent*> freeNotifies_;
};

} // namespace qv
