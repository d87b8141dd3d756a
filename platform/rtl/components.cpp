/*
 * Implements copying between persistent objects, and the ownership, naming and free-notification
 * links of components. Assign hands the work to the source's AssignTo, whose base version throws,
 * so a supported pair needs an override on one side. A component joins its owner in its
 * constructor; its destructor tells linked components first, then frees what it owns, and leaves
 * its owner last. The lists hold raw pointers, so a link must be cut at both ends.
 */
#include "platform/rtl/components.h"

#include <algorithm>
#include <memory>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"

namespace qv {

void TPersistent::Assign(const TPersistent* source) {
  if (source == nullptr) AssignError(nullptr);
  source->AssignTo(*this);
}

// Raised on `dest`, so that its class ends the message: a plain TComponent given to a TCollection
// yields "Cannot assign a TComponent to a TCollection".
void TPersistent::AssignTo(TPersistent& dest) const { dest.AssignError(this); }

void TPersistent::AssignError(const TPersistent* source) const {
  const String sourceName = source != nullptr ? source->ClassName() : String("nil");
  throw EConvertError(Format("Cannot assign a %s to a %s", {sourceName, ClassName()}));
}

TComponent::TComponent(TComponent* owner) {
  // The owner's Notification runs while only the TComponent part of this object is built and its
  // name is still empty.
  if (owner != nullptr) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  SetDestroying();
  // Reads the last link afresh on each pass, since a Notification override may change the list.
  // Both ends are cut before the call.
  while (!freeNotifies_.empty()) {
    TComponent* other = freeNotifies_.back();
    freeNotifies_.pop_back();
    std::erase(other->freeNotifies_, this);
    other->Notification(this, TOperation::opRemove);
  }
  DestroyComponents();
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

void TComponent::SetDestroying() {
  if (state_.Contains(TComponentStateItem::csDestroying)) return;
  state_.Include(TComponentStateItem::csDestroying);
  for (TComponent* component : components_) component->SetDestroying();
}

void TComponent::DestroyComponents() {
  // Each owned component knows it is going before the first one goes: none runs its events among half-freed ones.
  for (TComponent* component : components_) component->SetDestroying();
  while (!components_.empty()) {
    std::unique_ptr<TComponent> last(components_.back());
    // Taken off the list and detached before it is freed at the end of the pass, so its destructor
    // skips RemoveComponent.
    components_.pop_back();
    last->owner_ = nullptr;
  }
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount()) throw EListError(Format("List index out of bounds (%d)", {index}));
  return components_[static_cast<std::size_t>(index)];
}

TComponent* TComponent::FindComponent(const String& name) const {
  if (name.empty()) return nullptr;
  for (TComponent* component : components_) {
    if (SameText(component->name_, name)) return component;
  }
  return nullptr;
}

bool TComponent::IsValidIdent(const String& name) {
  // Plain ASCII ranges, independent of the locale: "_a1" passes, "1a" fails on its first
  // character.
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (name.empty() || !letter(name[0])) return false;
  return std::all_of(name.begin() + 1, name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

void TComponent::ValidateRename(const TComponent* component, const String& newName) const {
  TComponent* existing = FindComponent(newName);
  // Matching itself is allowed, so a component can change just the case of its name, as from Edit1
  // to EDIT1.
  if (existing != nullptr && existing != component) {
    throw EComponentError(Format("A component named %s already exists", {newName}));
  }
}

void TComponent::SetName(const String& name) {
  if (name == name_) return;
  if (!name.empty() && !IsValidIdent(name)) {
    throw EComponentError(Format("'%s' is not a valid component name", {name}));
  }
  if (owner_ != nullptr) owner_->ValidateRename(this, name);
  name_ = name;
}

void TComponent::InsertComponent(TComponent* component) {
  ValidateRename(component, component->name_);
  components_.push_back(component);
  component->owner_ = this;
  Notification(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  // Sent while the component is still listed and owned, so an override can still look it up.
  Notification(component, TOperation::opRemove);
  std::erase(components_, component);
  component->owner_ = nullptr;
}

void TComponent::Unlink(TComponent* component) {
  std::erase(freeNotifies_, component);
  std::erase(component->freeNotifies_, this);
}

// Each side is searched before it is added to, so a repeated call makes no duplicate, and either
// component may ask for the link.
void TComponent::FreeNotification(TComponent* component) {
  if (component == nullptr || component == this) return;
  if (std::find(freeNotifies_.begin(), freeNotifies_.end(), component) == freeNotifies_.end()) {
    freeNotifies_.push_back(component);
  }
  if (std::find(component->freeNotifies_.begin(), component->freeNotifies_.end(), this) ==
      component->freeNotifies_.end()) {
    component->freeNotifies_.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (component != nullptr) Unlink(component);
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  if (operation == TOperation::opRemove && component != nullptr) Unlink(component);
  // A component may free others while it hears of a change: walk a copy and skip those already gone.
  const std::vector<TComponent*> owned = components_;
  for (auto it = owned.rbegin(); it != owned.rend(); ++it) {
    if (std::find(components_.begin(), components_.end(), *it) != components_.end()) {
      (*it)->Notification(component, operation);
    }
  }
}

// Marks this component alone, unlike SetDesigning, which walks the tree.
void TComponent::BeginLoading() { state_.Include(TComponentStateItem::csLoading); }

void TComponent::Loaded() { state_.Exclude(TComponentStateItem::csLoading); }

void TComponent::SetDesigning(bool value) {
  if (value) {
    state_.Include(TComponentStateItem::csDesigning);
  } else {
    state_.Exclude(TComponentStateItem::csDesigning);
  }
  // Reaches the components owned now; one inserted later starts without the flag, as
  // InsertComponent copies no state.
  for (TComponent* component : components_) component->SetDesigning(value);
}

} // namespace qv
