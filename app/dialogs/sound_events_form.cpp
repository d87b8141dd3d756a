/*
 * Edits the files of the sound events on a working copy and saves only the differences. The
 * constructor reads each event's current file into `stored_` and copies the list to `files_`;
 * Browse and Default change `files_` alone, through `SetSelectedFile`, which also refreshes the
 * edit. `SaveChanges`, called by `Execute` after OK, compares the two lists. One index serves the
 * list box rows, both vectors and `SoundEventEntries()`, so their order must stay the same.
 */
#include "app/dialogs/sound_events_form.h"

#include <memory>

#include "platform/forms/dialogs.h"
#include "platform/sound/play_sound.h"

namespace qv {
namespace {

template <typename T>
T* Place(TSoundEventsForm& form, const String& name, TRect bounds, const String& caption = "") {
  // The form is the owner and frees the control, so the raw pointer needs no delete. `bounds`
  // holds edges, not a size: {10, 276, 100, 299} gives a button 90 wide and 23 high.
  T* control = new T(&form);
  control->SetName(name);
  control->SetCaption(caption);
  control->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
  control->SetParent(&form);
  return control;
}

} // namespace

void TSoundEventsForm::Execute(HWND owner, TSettings& settings) {
  auto form = std::make_unique<TSoundEventsForm>(Application, settings);
  if (form->ShowModalCentered(owner) == mrOk) form->SaveChanges();
}

TSoundEventsForm::TSoundEventsForm(TComponent* owner, TSettings& settings) : TFormC(owner), settings_(settings) {
  SetName("SoundEventsForm");
  SetCaption("Sounds");
  SetBorderStyle(TFormBorderStyle::bsDialog);
  SetClientSize(360, 330);
  // The controls must exist before the loop below fills `EventList`.
  BuildControls();
  for (const TSoundEventEntry& event : SoundEventEntries()) {
    EventList->Items().Add(event.Label);
    stored_.push_back(settings_.CurrentSoundFile(event.Name));
  }
  // Both lists start equal, so OK without an edit writes nothing.
  files_ = stored_;
  EventList->SetItemIndex(0);
  ShowSelected();
}

void TSoundEventsForm::BuildControls() {
  EventsLabel = Place<TLabel>(*this, "EventsLabel", {10, 10, 200, 23}, "&Events:");
  EventList = Place<TListBox>(*this, "EventList", {10, 28, 350, 220});
  EventsLabel->SetFocusControl(EventList);
  FileLabel = Place<TLabel>(*this, "FileLabel", {10, 230, 200, 243}, "Sound file:");
  FileEdit = Place<TEdit>(*this, "FileEdit", {10, 248, 350, 269});
  FileEdit->SetReadOnly(true);
  BrowseBtn = Place<TButton>(*this, "BrowseBtn", {10, 276, 100, 299}, "&Browse...");
  PlayBtn = Place<TButton>(*this, "PlayBtn", {106, 276, 196, 299}, "&Play");
  DefaultBtn = Place<TButton>(*this, "DefaultBtn", {202, 276, 292, 299}, "&Default");
  OKBtn = Place<TButton>(*this, "OKBtn", {194, 304, 269, 327}, "OK");
  OKBtn->SetDefault(true);
  OKBtn->SetModalResult(mrOk);
  CancelBtn = Place<TButton>(*this, "CancelBtn", {275, 304, 350, 327}, "Cancel");
  CancelBtn->SetCancel(true);
  CancelBtn->SetModalResult(mrCancel);

  EventList->OnClick = [this](TComponent*) { ShowSelected(); };
  BrowseBtn->OnClick = [this](TComponent*) { BrowseBtnClick(); };
  PlayBtn->OnClick = [this](TComponent*) {
    // Plays from the working copy, so a newly chosen file can be heard before OK saves it.
    if (EventList->ItemIndex() >= 0) PlaySound(File(EventList->ItemIndex()), SND_ASYNC | SND_FILENAME);
  };
  DefaultBtn->OnClick = [this](TComponent*) {
    const int index = EventList->ItemIndex();
    if (index >= 0) SetSelectedFile(settings_.SoundsFolder() + SoundEventEntries()[static_cast<std::size_t>(index)].File);
  };
}

void TSoundEventsForm::ShowSelected() {
  const int index = EventList->ItemIndex();
  FileEdit->SetText(index >= 0 ? File(index) : String());
}

void TSoundEventsForm::SetSelectedFile(const String& file) {
  const int index = EventList->ItemIndex();
  if (index < 0) return;
  files_[static_cast<std::size_t>(index)] = file;
  ShowSelected();
}

void TSoundEventsForm::BrowseBtnClick() {
  TOpenDialog dialog(this);
  dialog.Filter = "Sounds (*.wav)|*.wav";
  const int index = EventList->ItemIndex();
  if (index >= 0) dialog.FileName = File(index);
  // A cancelled file dialog leaves the working copy as it was.
  if (dialog.Execute()) SetSelectedFile(dialog.FileName);
}

void TSoundEventsForm::SaveChanges() {
  const auto events = SoundEventEntries();
  for (std::size_t i = 0; i < files_.size(); ++i) {
    // A file changed and then set back to its first value compares equal and is not written.
    if (files_[i] != stored_[i]) settings_.SaveSoundEvent(events[i].Name, files_[i]);
  }
}

} // namespace qv
