// Actions: one command shared by menu items and buttons. A `TBasicAction` carries the command (`OnExecute`); a
// `TCustomAction` adds the eight properties its clients show (caption, checked, enabled, help context, hint, image
// index, shortcut, visible). Each client reaches its action through an action link that it owns: the action tells
// every registered link of each change, and the link passes on what the client still shows of the action.
//
// Ownership: a link belongs to its client and registers itself with one action at a time; an action never owns its
// links. An action being freed first detaches every link (each then has no action), before its free notifications
// tell the clients to drop it.
//
// Targets: an action without its own handler (`OnExecute`, `OnUpdate`) is offered to the controls of the active form
// (and then of the main form): the form's active control, the form itself, then every visible control of the form,
// depth first. The first control whose `ExecuteAction`/`UpdateAction` takes it ends the search; a control takes an
// action that `HandlesTarget` it, and the action then executes or updates itself on it (`ExecuteTarget`,
// `UpdateTarget`). A `TCustomAction` that no control takes while it is enabled stays enabled only when it has an
// `OnExecute` (`DisableIfNoHandler`, on by default).
//
// `TNotifyMethod` is a notify handler that can be compared, as the links compare a client's click handler with the
// action's `OnExecute`: handlers bound to the same member function of the same object are equal; a handler made
// from any other callable equals only its own copies. User-interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/forms/shortcuts.h"
#include "platform/rtl/components.h"
#include "platform/rtl/string_type.h"

namespace qv {

class TNotifyMethod {
public:
  TNotifyMethod() = default;
  TNotifyMethod(std::nullptr_t) {}
  // Any callable taking the sender; equal only to its own copies.
  template <typename F>
    requires(std::is_invocable_v<const F&, TComponent*> && !std::is_same_v<std::decay_t<F>, TNotifyMethod>)
  TNotifyMethod(F function) : call_(std::make_shared<const Call>(std::move(function))) {}

  // `Method` of `object`; equal to every handler made the same way from the same object.
  template <auto Method, typename T>
  static TNotifyMethod Of(T* object) {
    TNotifyMethod method;
    method.call_ = std::make_shared<const Call>([object](TComponent* sender) { (object->*Method)(sender); });
    method.data_ = object;
    method.code_ = &Tag<Method, T>;
    return method;
  }

  explicit operator bool() const { return call_ != nullptr; }
  void operator()(TComponent* sender) const { (*call_)(sender); }
  friend bool operator==(const TNotifyMethod& a, const TNotifyMethod& b) {
    if (a.code_ != nullptr || b.code_ != nullptr) return a.code_ == b.code_ && a.data_ == b.data_;
    return a.call_ == b.call_;
  }

private:
  using Call = std::function<void(TComponent*)>;
  template <auto Method, typename T>
  static void Tag() {}

  std::shared_ptr<const Call> call_;
  const void* data_ = nullptr;
  void (*code_)() = nullptr;
};

class TBasicActionLink;

namespace detail {
// The links of an action. A base placed before `TComponent`, so it outlives the component's own destruction: a
// client told of the action's freeing drops its link, which still unregisters here; links left after that are
// detached when the list goes.
struct TActionLinks {
  TActionLinks() = default;
  TActionLinks(const TActionLinks&) = delete;
  TActionLinks& operator=(const TActionLinks&) = delete;
  ~TActionLinks();
  void Remove(TBasicActionLink& link);
  std::vector<TBasicActionLink*> links;
};
} // namespace detail

class TBasicAction : private detail::TActionLinks, public TComponent {
public:
  explicit TBasicAction(TComponent* owner);
  String ClassName() const override { return "TBasicAction"; }

  // Runs OnExecute, or else offers the action to the controls; answers whether either took it.
  virtual bool Execute();
  // Runs OnUpdate, which refreshes the action's state, or else offers the action to the controls for an update;
  // answers whether either took it.
  virtual bool Update();

  // Whether the action acts on `target`; the base acts on none.
  virtual bool HandlesTarget(TComponent* target);
  // Refreshes the action's state for `target`, and carries the action out on it.
  virtual void UpdateTarget(TComponent* target);
  virtual void ExecuteTarget(TComponent* target);

  const TNotifyMethod& OnExecute() const { return onExecute_; }
  // Passes the handler on to the links whose client still runs the old one, then tells every link.
  void SetOnExecute(const TNotifyMethod& value);
  TNotifyMethod OnUpdate;

  // The component that last executed the action through a link.
  TComponent* ActionComponent() const { return actionComponent_; }
  void SetActionComponent(TComponent* component) { actionComponent_ = component; }

  void RegisterChanges(TBasicActionLink& link);
  void UnRegisterChanges(TBasicActionLink& link);

protected:
  // Tells every link that the action changed.
  void Change();
  // Called when no control took the action that was offered to them.
  virtual void NoTargetFound() {}
  const std::vector<TBasicActionLink*>& Links() const { return links; }

private:
  TNotifyMethod onExecute_;
  TComponent* actionComponent_ = nullptr;
};

// The hint event of an action: may change the hint text or refuse to show it.
using TActionHintEvent = std::function<void(String& hint, bool& canShow)>;

class TCustomAction : public TBasicAction {
public:
  explicit TCustomAction(TComponent* owner) : TBasicAction(owner) {}
  String ClassName() const override { return "TCustomAction"; }

  // Updates the action first; a disabled action runs nothing.
  bool Execute() override;
  // Runs OnHint; answers whether the hint may show.
  bool DoHint(String& hint);

  // Each setter acts when the value differs: it hands the value to every link, then tells the links of a change.
  const String& Caption() const { return caption_; }
  void SetCaption(const String& value);
  bool Checked() const { return checked_; }
  void SetChecked(bool value);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  int HelpContext() const { return helpContext_; }
  void SetHelpContext(int value);
  const String& Hint() const { return hint_; }
  void SetHint(const String& value);
  int ImageIndex() const { return imageIndex_; }
  void SetImageIndex(int value);
  TShortCut ShortCut() const { return shortCut_; }
  void SetShortCut(TShortCut value);
  bool Visible() const { return visible_; }
  void SetVisible(bool value);

  TActionHintEvent OnHint;

  // Whether an enabled action that no control takes, and that has no OnExecute, disables itself.
  bool DisableIfNoHandler() const { return disableIfNoHandler_; }
  void SetDisableIfNoHandler(bool value) { disableIfNoHandler_ = value; }

protected:
  void NoTargetFound() override;

private:
  template <typename V>
  void Apply(V& field, const V& value, void (TBasicActionLink::*set)(const V&));

  String caption_;
  String hint_;
  int helpContext_ = 0;
  int imageIndex_ = -1;
  TShortCut shortCut_ = 0;
  bool checked_ = false;
  bool enabled_ = true;
  bool visible_ = true;
  bool disableIfNoHandler_ = true;
};

// A client's link to an action. The base links nothing but the command; `TActionLink` links the eight properties
// of a `TCustomAction`. Descendants override the setters to pass values on to their client.
class TBasicActionLink {
public:
  TBasicActionLink() = default;
  TBasicActionLink(const TBasicActionLink&) = delete;
  TBasicActionLink& operator=(const TBasicActionLink&) = delete;
  virtual ~TBasicActionLink();

  TBasicAction* Action() const { return action_; }
  // Moves the link to another action (or none).
  void SetAction(TBasicAction* action);
  // Executes the action with `component` as its action component; false without an action.
  virtual bool Execute(TComponent* component);
  virtual bool Update();

  virtual bool IsOnExecuteLinked() { return true; }
  virtual void SetOnExecute(const TNotifyMethod&) {}
  virtual bool IsCaptionLinked() { return false; }
  virtual void SetCaption(const String&) {}
  virtual bool IsCheckedLinked() { return false; }
  virtual void SetChecked(const bool&) {}
  virtual bool IsEnabledLinked() { return false; }
  virtual void SetEnabled(const bool&) {}
  virtual bool IsHelpContextLinked() { return false; }
  virtual void SetHelpContext(const int&) {}
  virtual bool IsHintLinked() { return false; }
  virtual void SetHint(const String&) {}
  virtual bool IsImageIndexLinked() { return false; }
  virtual void SetImageIndex(const int&) {}
  virtual bool IsShortCutLinked() { return false; }
  virtual void SetShortCut(const TShortCut&) {}
  virtual bool IsVisibleLinked() { return false; }
  virtual void SetVisible(const bool&) {}

  // Runs when the action changed (the action's `Change`).
  TNotifyEvent OnChange;

protected:
  virtual void Change();

private:
  friend class TBasicAction;
  friend struct detail::TActionLinks;
  TBasicAction* action_ = nullptr;
  // The action's list of links; reached without the action itself, which may be partly destroyed already.
  detail::TActionLinks* registry_ = nullptr;
};

class TActionLink : public TBasicActionLink {
public:
  // Every property is linked while the action is a `TCustomAction`.
  bool IsCaptionLinked() override { return IsCustom(); }
  bool IsCheckedLinked() override { return IsCustom(); }
  bool IsEnabledLinked() override { return IsCustom(); }
  bool IsHelpContextLinked() override { return IsCustom(); }
  bool IsHintLinked() override { return IsCustom(); }
  bool IsImageIndexLinked() override { return IsCustom(); }
  bool IsShortCutLinked() override { return IsCustom(); }
  bool IsVisibleLinked() override { return IsCustom(); }

protected:
  TCustomAction* CustomAction() const { return dynamic_cast<TCustomAction*>(Action()); }

private:
  bool IsCustom() const { return CustomAction() != nullptr; }
};

} // namespace qv
