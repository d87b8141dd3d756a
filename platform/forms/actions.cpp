/*
 * Runs a command that several clients share and keeps those clients in step with it. Executing or
 * updating an action calls its own handler if it has one; otherwise the action is offered to
 * controls, form by form, until one takes it. Property changes go to the links: a setter hands
 * them the new value, stores it, then sends a general change. A link points back at its action and
 * at the action's list, so registering, unregistering and destroying either side must change the
 * pointers and the list together.
 */
#include "platform/forms/actions.h"

#include <algorithm>

#include "platform/forms/controls.h"
#include "platform/forms/forms.h"

namespace qv {

// ---- TBasicAction

namespace detail {

// A link that outlives the action finds both pointers null, so its own destructor does not reach
// for the freed list.
TActionLinks::~TActionLinks() {
  for (TBasicActionLink* link : links) {
    link->action_ = nullptr;
    link->registry_ = nullptr;
  }
}

void TActionLinks::Remove(TBasicActionLink& link) {
  std::erase(links, &link);
  link.action_ = nullptr;
  link.registry_ = nullptr;
}

} // namespace detail

TBasicAction::TBasicAction(TComponent* owner) : TComponent(owner) {}

namespace {

enum class Offer { Execute, Update };

bool OfferTo(TControl* control, TBasicAction& action, Offer offer) {
  if (control == nullptr) return false;
  return offer == Offer::Execute ? control->ExecuteAction(&action) : control->UpdateAction(&action);
}

// The visible controls inside `container`, depth first.
bool OfferToClients(TWinControl& container, TBasicAction& action, Offer offer) {
  // A container that is not showing closes off its whole branch, whatever its children say.
  if (!container.Showing()) return false;
  for (int i = 0; i < container.ControlCount(); ++i) {
    TControl* control = container.Controls(i);
    // A child is asked before its own contents, and one that refuses still has its contents
    // searched.
    if (control->Visible() && OfferTo(control, action, offer)) return true;
    if (auto* windowed = dynamic_cast<TWinControl*>(control); windowed != nullptr &&
                                                              OfferToClients(*windowed, action, offer)) {
      return true;
    }
  }
  return false;
}

bool OfferToForm(TCustomForm* form, TBasicAction& action, Offer offer) {
  if (form == nullptr || !form->Showing()) return false;
  return OfferTo(form->ActiveControl(), action, offer) || OfferTo(form, action, offer) ||
         OfferToClients(*form, action, offer);
}

// The active form first, then the main form.
bool OfferToForms(TBasicAction& action, Offer offer) {
  TCustomForm* active = Screen != nullptr ? Screen->ActiveForm() : nullptr;
  TCustomForm* main = Application != nullptr ? Application->MainForm() : nullptr;
  // When the main form is also the active one it is not asked a second time.
  return OfferToForm(active, action, offer) || (main != active && OfferToForm(main, action, offer));
}

} // namespace

bool TBasicAction::Execute() {
  // The action's own handler counts as taking it, so no control is asked and NoTargetFound does
  // not run.
  if (onExecute_) {
    onExecute_(this);
    return true;
  }
  if (OfferToForms(*this, Offer::Execute)) return true;
  NoTargetFound();
  return false;
}

bool TBasicAction::Update() {
  if (OnUpdate) {
    OnUpdate(this);
    return true;
  }
  if (OfferToForms(*this, Offer::Update)) return true;
  NoTargetFound();
  return false;
}

bool TBasicAction::HandlesTarget(TComponent* /*target*/) { return false; }
void TBasicAction::UpdateTarget(TComponent* /*target*/) {}
void TBasicAction::ExecuteTarget(TComponent* /*target*/) {}

void TBasicAction::SetOnExecute(const TNotifyMethod& value) {
  if (onExecute_ == value) return;
  // A copy: a client may drop its link while taking the value.
  const std::vector<TBasicActionLink*> current = links;
  for (TBasicActionLink* link : current) link->SetOnExecute(value);
  // Stored only after the links ran: until then OnExecute() answers the old handler, which a link
  // needs for comparing with its client's.
  onExecute_ = value;
  Change();
}

void TBasicAction::RegisterChanges(TBasicActionLink& link) {
  if (link.action_ == this) return;
  // Leaving the old action first keeps a link in one list at a time; a stale entry there would
  // still be called.
  if (link.action_ != nullptr) link.action_->UnRegisterChanges(link);
  link.action_ = this;
  link.registry_ = this;
  links.push_back(&link);
}

void TBasicAction::UnRegisterChanges(TBasicActionLink& link) {
  if (link.action_ == this) Remove(link);
}

// Walks a copy but asks the live list before each call, so a link that an earlier handler
// unregistered is passed over.
void TBasicAction::Change() {
  const std::vector<TBasicActionLink*> current = links;
  for (TBasicActionLink* link : current)
    if (std::find(links.begin(), links.end(), link) != links.end()) link->Change();
}

// ---- TCustomAction

bool TCustomAction::Execute() {
  Update();
  // Read only after Update, which may have changed enabled_, also by way of NoTargetFound.
  return enabled_ && TBasicAction::Execute();
}

void TCustomAction::NoTargetFound() {
  // With no OnExecute this disables the action; with one it passes true to an enabled action,
  // which Apply ignores.
  if (enabled_ && disableIfNoHandler_) SetEnabled(static_cast<bool>(OnExecute()));
}

bool TCustomAction::DoHint(String& hint) {
  bool canShow = true;
  if (OnHint) OnHint(hint, canShow);
  return canShow;
}

template <typename V>
void TCustomAction::Apply(V& field, const V& value, void (TBasicActionLink::*set)(const V&)) {
  if (field == value) return;
  // The links see the old value still in the action, so each can tell whether its client shows it.
  const std::vector<TBasicActionLink*> current = Links();
  for (TBasicActionLink* link : current) (link->*set)(value);
  field = value;
  Change();
}

void TCustomAction::SetCaption(const String& value) { Apply(caption_, value, &TBasicActionLink::SetCaption); }
void TCustomAction::SetChecked(bool value) { Apply(checked_, value, &TBasicActionLink::SetChecked); }
void TCustomAction::SetEnabled(bool value) { Apply(enabled_, value, &TBasicActionLink::SetEnabled); }
void TCustomAction::SetHelpContext(int value) { Apply(helpContext_, value, &TBasicActionLink::SetHelpContext); }
void TCustomAction::SetHint(const String& value) { Apply(hint_, value, &TBasicActionLink::SetHint); }
void TCustomAction::SetImageIndex(int value) { Apply(imageIndex_, value, &TBasicActionLink::SetImageIndex); }
void TCustomAction::SetShortCut(TShortCut value) { Apply(shortCut_, value, &TBasicActionLink::SetShortCut); }
void TCustomAction::SetVisible(bool value) { Apply(visible_, value, &TBasicActionLink::SetVisible); }

// ---- TBasicActionLink

TBasicActionLink::~TBasicActionLink() {
  if (registry_ != nullptr) registry_->Remove(*this);
}

void TBasicActionLink::SetAction(TBasicAction* action) {
  if (action == action_) return;
  // Unregistering also clears action_, so a null argument simply leaves the link without an
  // action.
  if (action_ != nullptr) action_->UnRegisterChanges(*this);
  if (action != nullptr) action->RegisterChanges(*this);
}

bool TBasicActionLink::Execute(TComponent* component) {
  if (action_ == nullptr) return false;
  action_->SetActionComponent(component);
  bool done = false;
  try {
    done = action_->Execute();
  } catch (...) {
    // The handler may have freed the action, in which case the list's destructor has set action_
    // to null.
    if (action_ != nullptr) action_->SetActionComponent(nullptr);
    throw;
  }
  if (action_ != nullptr) action_->SetActionComponent(nullptr);
  return done;
}

bool TBasicActionLink::Update() { return action_ != nullptr && action_->Update(); }

void TBasicActionLink::Change() {
  if (OnChange) OnChange(action_);
}

} // namespace qv
