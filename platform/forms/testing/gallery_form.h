// The gallery form: one of each standard and common control, grouped on the pages of a page control ("Buttons",
// "Text", "Lists", "Ranges", "Dates", "Dialogs", "Data", and a page whose tab is hidden), above a status bar of three panels (70, 200
// and the rest) that name the page, the focused control and the last event. Every user event of a control is
// written to the form's trace as "<event> <control>" (click, change, page). formsdemo --gallery shows it.
//
// Ownership: the form owns its controls. User-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/forms/comctrls.h"
#include "platform/forms/forms.h"
#include "platform/forms/stdctrls.h"

namespace qv {

class GalleryForm : public TForm {
public:
  explicit GalleryForm(TComponent* owner);
  String ClassName() const override { return "GalleryForm"; }

  const std::string& LastEvent() const { return lastEvent_; }
  // The pages that have a tab, in order.
  std::vector<TTabSheet*> ShownPages() const;
  // Makes the page the active one, as code does (no event).
  void ShowPage(TTabSheet* page);

  TPageControl* pages;
  TStatusBar* status;
  std::vector<std::string> trace;

private:
  template <typename T>
  T* Add(TWinControl* parent, const String& name, TRect bounds, const String& caption = "");
  TTabSheet* AddPage(const String& caption);
  void Note(const std::string& event);
  void UpdateStatus();
  void BuildButtons(TTabSheet* page);
  void BuildText(TTabSheet* page);
  void BuildLists(TTabSheet* page);
  void BuildRanges(TTabSheet* page);
  void BuildDates(TTabSheet* page);
  // The common dialogs, each behind a button; the data-aware controls over a small in-memory phone book.
  void BuildDialogs(TTabSheet* page);
  void BuildData(TTabSheet* page);

  std::string lastEvent_ = "(none)";
};

} // namespace qv
