// The option dialogs' fixture: the forms fixture with a settings object on a fresh folder, an in-memory registry
// store as the current user's, the telephony object over the simulated provider, a shown window to open the dialogs
// over, the help requests and the common dialogs recorded, and steps that run inside the modal loops the dialogs open.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/settings/settings.h"
#include "app/telephony/telephony.h"
#include "platform/config/registry_store.h"
#include "platform/forms/dialogs.h"
#include "platform/forms/tests/forms_test_base.h"
#include "platform/os/testing/test_folder.h"
#include "platform/telephony/simulated_provider.h"

namespace qv::testing {

// Answers the font dialog with the chosen font (or cancels without one) and the file dialogs with the queued names.
class RecordingDialogs : public TDialogService {
public:
  bool ExecuteFile(TOpenDialog& dialog) override {
    files.push_back({dialog.Title, dialog.Filter, dialog.DefaultExt, dialog.InitialDir, dialog.FileName});
    if (fileAnswers.empty()) return false;
    dialog.FileName = fileAnswers.front();
    dialog.OSFileName = fileAnswers.front();
    fileAnswers.pop_front();
    return !dialog.FileName.empty();
  }
  bool ExecuteFont(TFontDialog& dialog) override {
    fontsOffered.push_back(dialog.Font().Name() + "," + std::to_string(dialog.Font().Size()) + "," +
                           std::to_string(dialog.MinFontSize) + "-" + std::to_string(dialog.MaxFontSize));
    if (!chosenFont) return false;
    dialog.Font().Assign(*chosenFont);
    return true;
  }
  bool ExecutePrint(TPrintDialog&) override { return false; }
  bool ExecuteFind(TFindDialog&) override { return false; }

  struct File {
    String title, filter, extension, initialDir, fileName;
  };
  std::vector<File> files;
  std::deque<String> fileAnswers;  // "" cancels
  std::vector<std::string> fontsOffered;
  std::unique_ptr<TFont> chosenFont;
};

class OptionDialogTest : public FormsTest {
protected:
  void SetUp() override {
    FormsTest::SetUp();
    previousRegistry_ = SetRegistryStore(registry);
    previousProvider_ = SetLineServiceProvider(provider);
    telephony_ = std::make_unique<AppTelephonyScope>(registry);
    previousDialogs_ = SetDialogService(dialogs);
    app->OnHelp = [this](UINT, std::intptr_t context, bool& callHelp) {
      helps.push_back(context);
      callHelp = false;
      return true;
    };
    owner = app->CreateForm<TForm>();
    owner->SetBounds(100, 100, 400, 300);
    owner->Show();
    app->ProcessMessages();
    stepWindow_ = AllocateHWnd([this](TMessage& message) {
      if (message.Msg != WM_USER || steps_.empty()) return;
      std::function<void()> step = std::move(steps_.front());
      steps_.pop_front();
      if (!steps_.empty()) PostMessage(stepWindow_, WM_USER);
      step();
    });
  }
  void TearDown() override {
    DeallocateHWnd(stepWindow_);
    settings.reset();
    SetDialogService(previousDialogs_);
    telephony_.reset();
    SetLineServiceProvider(previousProvider_);
    SetRegistryStore(previousRegistry_);
    FormsTest::TearDown();
  }

  // The settings object on the folder, after the settings file was written with `ini`.
  void StartSettings(const std::string& ini = "") {
    settings.reset();
    WriteFile(IniPath(), ini);
    settings = std::make_unique<TSettings>(SettingsEnvironment{
        folder / "quorvel", registry, [](const String& text) { ADD_FAILURE() << text; }});
  }
  std::string IniPath() const { return folder / "quorvel.ini"; }
  std::string Ini() const { return ReadFile(IniPath()); }

  // Runs `steps` one at a time from the loop in charge, the first once the loop runs: a step that opens a modal
  // dialog is followed by the next one inside that dialog's loop.
  void Steps(std::vector<std::function<void()>> steps) {
    steps_.assign(steps.begin(), steps.end());
    PostMessage(stepWindow_, WM_USER);
  }
  // The modal form shown on top.
  template <typename T>
  T& Top() {
    T* form = dynamic_cast<T*>(screen->ActiveForm());
    if (form == nullptr) throw std::runtime_error("the active form is not the expected dialog");
    return *form;
  }
  static void Close(TCustomForm& form, TModalResult result) { form.SetModalResult(result); }

  TestFolder folder;
  std::shared_ptr<MemoryRegistryStore> registry = std::make_shared<MemoryRegistryStore>();
  std::shared_ptr<SimulatedProvider> provider = std::make_shared<SimulatedProvider>(registry);
  std::shared_ptr<RecordingDialogs> dialogs = std::make_shared<RecordingDialogs>();
  std::unique_ptr<TSettings> settings;
  std::vector<std::intptr_t> helps;
  TForm* owner = nullptr;

private:
  std::shared_ptr<RegistryStore> previousRegistry_;
  std::shared_ptr<LineServiceProvider> previousProvider_;
  std::unique_ptr<AppTelephonyScope> telephony_;
  std::shared_ptr<TDialogService> previousDialogs_;
  HWND stepWindow_ = nullptr;
  std::deque<std::function<void()>> steps_;
};

} // namespace qv::testing
