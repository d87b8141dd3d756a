// formsdemo: the forms framework's test form on the screen: an edit, a default and a cancel button, a panel with two
// check boxes and a status line naming the focused control and the last event. With --keys it types the keys
// through the synthetic input, then writes the screen (--screenshot) and prints the event trace and the modal result.
// Every control has a hint, a right click pops up a menu stub that notes where, "Copy" puts the edit's text on the
// clipboard and "Fail" raises an error that the application shows in a message box. With --gallery it shows the
// gallery form instead (one of each standard and common control on the pages of a page control) and writes each
// page, or the one --page names, as a screenshot. --dialog shows one common dialog (and writes its screenshot);
// --print writes a three-page sample job to a PDF file through the printer object.
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/forms/clipboard.h"
#include "platform/forms/dialog_forms.h"
#include "platform/forms/file_dialog_form.h"
#include "platform/forms/find_dialog_form.h"
#include "platform/forms/password_form.h"
#include "platform/forms/font_dialog_form.h"
#include "platform/forms/message_form.h"
#include "platform/forms/print_dialog_form.h"
#include "platform/print/printer.h"
#include "platform/rtl/cp1252.h"
#include "platform/forms/popup_menu.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/thread.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/presenter.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/x11_presenter.h"
#include "platform/forms/testing/demo_form.h"
#include "platform/forms/testing/gallery_form.h"
#include "platform/winsys/testing/key_words.h"

namespace {

using namespace qv;

constexpr const char* kUsage =
    "usage: formsdemo [--headless] [--display :N] [--keys \"KEY KEY ...\"] [--hover NAME] [--screenshot FILE.png]\n"
    "       formsdemo --gallery [--headless] [--display :N] [--keys \"KEY KEY ...\"] [--screenshot FILE.png [--page N]]\n"
    "       formsdemo --dialog NAME [--headless] [--display :N] [--screenshot FILE.png]\n"
    "       formsdemo --print FILE.pdf\n"
    "\n"
    "Opens the test form: an edit (Edit), OK (the default button), Cancel (the cancel button) and a panel (Panel)\n"
    "with the check boxes Check1 (&Alpha) and Check2 (&Beta), above a status line naming the focused control and\n"
    "the last event, and the buttons Copy (puts the edit's text on the clipboard) and Fail (raises an error, shown in\n"
    "a message box). Each control has a hint; a right click pops up a menu stub that notes \"popup X,Y NAME\".\n"
    "\n"
    "  --headless           use the headless screen even when a display is there\n"
    "  --display :N         the X display (default $DISPLAY); without one the screen is headless\n"
    "  --keys \"...\"         types the keys, then ends: words separated by spaces, each one of\n"
    "                         TAB ENTER ESC SPACE BACK LEFT RIGHT UP DOWN HOME END PGUP PGDN INS DEL\n"
    "                         F1..F12 ALT, the keypad's MUL ADD SUB\n"
    "                         a single character (typed as the US keyboard makes it)\n"
    "                         SHIFT+word, CTRL+word, ALT+word (modifiers combine: SHIFT+CTRL+TAB)\n"
    "  --hover NAME         after the keys, rests the mouse on the control NAME until its hint shows\n"
    "  --screenshot FILE    writes the screen as a PNG file once the keys are handled (and the hint shows),\n"
    "                         then ends, on a display too\n"
    "  --gallery            shows the gallery instead: one of each control on the pages Buttons, Text, Lists,\n"
    "                         Ranges, Dates, Dialogs (a button for each common dialog and the message box) and\n"
    "                         Data (a data-aware edit and combo box over a small phone book), and a page whose tab is\n"
    "                         hidden, above a status bar naming the page, the focused control and the last event\n"
    "                         (\"click NAME\", \"change NAME\", \"page CAPTION\", \"open FILE ok\", \"find TEXT\")\n"
    "  --page N             with --gallery and --screenshot: only page N (1 to 7) into FILE; without it every page\n"
    "                         goes into FILE with \"-N\" before the extension, and \"wrote FILE\" is printed for each\n"
    "  --dialog NAME        shows one dialog: message, open, save, font, print, find or\n"
    "                         password (its window only); with --screenshot it writes the screen once the\n"
    "                         dialog shows, prints \"wrote FILE\" and ends\n"
    "  --print FILE         prints a three-page sample (a title, lines, the footer \"Page N\") to the PDF file and\n"
    "                         prints \"printed N pages to FILE\"\n"
    "\n"
    "Prints the event trace (one event a line) and \"modal result: NAME\" (mrOk, mrCancel, or none when the keys did\n"
    "not close the form). On the headless screen without --keys the form closes at once. Exit status: 0, 2 on a\n"
    "usage error.\n";

// The right-click menu stub: notes where it popped up and for which control.
class DemoMenu : public TPopupMenu {
public:
  DemoMenu(TComponent* owner, DemoForm& form) : TPopupMenu(owner), form_(form) {}
  void Popup(int x, int y) override {
    SetPopupPoint({x, y});
    DoPopup(this);
    const TComponent* target = PopupComponent();
    form_.trace.push_back("popup " + std::to_string(x) + "," + std::to_string(y) + " " +
                          (target != nullptr ? target->Name() : std::string("?")));
  }

private:
  DemoForm& form_;
};

// The demo's additions to the test form: hints, the menu stub, Copy and Fail.
void Furnish(DemoForm& form) {
  auto* copy = new DemoButton(&form);
  copy->SetName("Copy");
  copy->SetCaption("Copy");
  copy->SetBounds(190, 50, 80, 24);
  copy->SetParent(&form);
  copy->OnClick = [&form](TComponent*) {
    Clipboard().SetAsText(form.edit->Text());
    form.trace.push_back("copied");
  };
  auto* fail = new DemoButton(&form);
  fail->SetName("Fail");
  fail->SetCaption("Fail");
  fail->SetBounds(280, 50, 80, 24);
  fail->SetParent(&form);
  fail->OnClick = [](TComponent*) { throw Exception("The Fail button failed on purpose"); };
  const std::pair<TControl*, const char*> hints[] = {
      {form.edit, "Edit|Type some text here"},       {form.ok, "OK|Closes the form with OK"},
      {form.cancel, "Cancel|Closes the form"},        {form.panel, "Panel|Holds the check boxes"},
      {form.check1, "Alpha|The first check box"},     {form.check2, "Beta|The second check box"},
      {copy, "Copy|Puts the edit's text on the clipboard"}, {fail, "Fail|Raises an error"}};
  for (const auto& [control, hint] : hints) {
    control->SetHint(hint);
    control->SetShowHint(true);
  }
  form.SetPopupMenu(new DemoMenu(&form, form));
}

const char* ResultName(TModalResult result) {
  switch (result) {
    case mrOk: return "mrOk";
    case mrCancel: return "mrCancel";
    default: return "none";
  }
}

// Shows the form modally. With `endAfterKeys` it types the keys and, once they and what they caused are handled and
// `ready` agrees, runs `shoot` and ends the form; closing the form runs `shoot` too. Prints the trace and the
// modal result.
int ShowAndReport(TCustomForm& form, const std::vector<std::string>& trace, const std::vector<KeyWord>& keys,
                  bool endAfterKeys, const std::function<bool()>& ready, const std::function<void()>& shoot) {
  form.OnClose = [&](TComponent*, TCloseAction&) { shoot(); };
  constexpr TModalResult kKeysDone = -1;
  std::uintptr_t timer = 0;
  if (endAfterKeys) {
    for (const KeyWord& key : keys) TypeKey(key);
    // Timers come after every other message: this one fires once the keys and what they caused are handled.
    timer = SetTimer(nullptr, 0, 10, [&](HWND, UINT, WPARAM, std::uint32_t) {
      if (!form.Visible() || form.ModalResult() != mrNone || !ready()) return;
      shoot();
      form.SetModalResult(kKeysDone);
    });
  }
  const TModalResult result = form.ShowModal();
  if (timer != 0) KillTimer(nullptr, timer);
  for (const std::string& event : trace) std::cout << event << "\n";
  std::cout << "modal result: " << ResultName(result) << "\n";
  return 0;
}

int RunDemo(const std::vector<KeyWord>& keys, bool endAfterKeys, const std::string& hover, const std::string& screenshot) {
  TScreen screen(nullptr);
  TApplication application(nullptr);
  application.SetTitle("formsdemo");
  DemoForm* form = application.CreateForm<DemoForm>();
  Furnish(*form);
  application.OnHint = [form, &application](TComponent*) {
    if (!application.Hint().empty()) form->trace.push_back("hint " + application.Hint());
  };
  form->SetBorderStyle(TFormBorderStyle::bsDialog);
  form->SetPosition(TPosition::poScreenCenter);
  auto shoot = [&] {
    if (screenshot.empty()) return;
    RedrawWindow(form->Handle(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    SaveScreenshot(screenshot);
  };
  bool hovered = false;
  // With --hover, ready once the hint shows.
  auto ready = [&] {
    if (hover.empty()) return true;
    auto* target = dynamic_cast<TControl*>(form->FindComponent(hover));
    if (target == nullptr) return true;
    if (!std::exchange(hovered, true)) InputMouseMove(target->ClientToScreen({target->Width() / 2, target->Height() / 2}));
    return application.HintWindow() != nullptr && application.HintWindow()->HintShowing();
  };
  return ShowAndReport(*form, form->trace, keys, endAfterKeys, ready, shoot);
}

// The file of page `page` when every page is written: "-N" before the extension.
std::string PageFile(const std::string& file, int page) {
  const std::size_t dot = file.rfind('.');
  const std::size_t slash = file.rfind('/');
  const std::size_t at = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? file.size() : dot;
  return file.substr(0, at) + "-" + std::to_string(page) + file.substr(at);
}

int RunGallery(const std::vector<KeyWord>& keys, bool endAfterKeys, const std::string& screenshot, int page) {
  TScreen screen(nullptr);
  TApplication application(nullptr);
  application.SetTitle("formsdemo");
  GalleryForm* form = application.CreateForm<GalleryForm>();
  form->SetPosition(TPosition::poScreenCenter);
  auto shoot = [&] {
    if (screenshot.empty()) return;
    const std::vector<TTabSheet*> shown = form->ShownPages();
    for (int i = 1; i <= static_cast<int>(shown.size()); ++i) {
      if (page != 0 && i != page) continue;
      form->ShowPage(shown[static_cast<std::size_t>(i - 1)]);
      RedrawWindow(form->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
      const std::string file = page != 0 ? screenshot : PageFile(screenshot, i);
      SaveScreenshot(file);
      if (page == 0) std::cout << "wrote " << file << "\n";
    }
  };
  // The gallery's dialogs are the forms' own; they go before the application does.
  SetMessageBoxService(std::make_shared<TFormMessageBoxService>());
  const auto previous = SetDialogService(std::make_shared<TFormDialogService>());
  const int status = ShowAndReport(*form, form->trace, keys, endAfterKeys, [] { return true; }, shoot);
  SetDialogService(previous);
  SetMessageBoxService(nullptr);
  return status;
}

// The dialog NAME as a form of its own; null for an unknown name.
std::unique_ptr<TCustomForm> MakeDialog(const std::string& name, TComponent& holder) {
  if (name == "message")
    return MakeForm<TMessageForm>(nullptr, "Delete the selected entries?", "Quorvel", MB_OKCANCEL | MB_ICONQUESTION);
  if (name == "open" || name == "save") {
    TOpenDialog* dialog = name == "open" ? new TOpenDialog(&holder) : new TSaveDialog(&holder);
    dialog->Filter = "All files|*";
    return MakeForm<TFileDialogForm>(*dialog);
  }
  if (name == "font") return MakeForm<TFontDialogForm>(*new TFontDialog(&holder));
  if (name == "print") return MakeForm<TPrintDialogForm>(*new TPrintDialog(&holder), Printer());
  if (name == "find") return MakeForm<TFindDialogForm>(*new TFindDialog(&holder));
  if (name == "password") return MakeForm<TPasswordForm>();
  return nullptr;
}

int RunDialog(const std::string& name, bool endAtOnce, const std::string& screenshot) {
  TScreen screen(nullptr);
  TApplication application(nullptr);
  application.SetTitle("formsdemo");
  TComponent holder(nullptr);
  std::unique_ptr<TCustomForm> form = MakeDialog(name, holder);
  if (!form) {
    std::cerr << "formsdemo: unknown dialog \"" << name << "\"\n" << kUsage;
    return 2;
  }
  SetMessageBoxService(std::make_shared<TFormMessageBoxService>());
  const auto previous = SetDialogService(std::make_shared<TFormDialogService>());
  form->Show();
  application.ProcessMessages();
  if (!screenshot.empty()) {
    RedrawWindow(form->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    SaveScreenshot(screenshot);
    std::cout << "wrote " << screenshot << "\n";
  }
  if (!endAtOnce && screenshot.empty()) {
    form->Hide();
    form->ShowModal();
  }
  SetDialogService(previous);
  SetMessageBoxService(nullptr);
  return 0;
}

int RunPrint(const std::string& file) {
  TPrinter printer(nullptr);
  printer.FileName = file;
  printer.Title = "formsdemo sample";
  TPrinterCanvas& canvas = printer.Canvas();
  canvas.Font().SetName("Arial");
  canvas.Font().SetSize(10);
  try {
    printer.BeginDoc();
    const int h = canvas.TextHeight("H");
    // Half an inch from every edge: well inside what printers can print on.
    constexpr int kMargin = kPrinterUnitsPerInch / 2;
    for (int page = 1; page <= 3; ++page) {
      if (page > 1) printer.NewPage();
      int y = kMargin;
      if (page == 1) {
        canvas.TextOut(kMargin, y, "Call log printed by formsdemo");
        y += 2 * h;
      }
      for (int line = 1; line <= 5; ++line) {
        canvas.TextOut(kMargin, y, "Line " + std::to_string(line) + " of page " + std::to_string(page));
        y += h;
      }
      canvas.TextOut(kMargin, printer.PageHeight() - h - kMargin, "Page " + std::to_string(printer.PageNumber()));
    }
    const int pages = printer.PageNumber();
    printer.EndDoc();
    std::cout << "printed " << pages << " pages to " << file << "\n";
    return 0;
  } catch (const Exception& e) {
    std::cerr << "formsdemo: " << e.Message() << "\n";
    return 1;
  }
}

} // namespace

int main(int argc, char** argv) {
  bool headless = false;
  std::string display;
  std::string screenshot;
  std::string hover;
  std::vector<KeyWord> keys;
  bool keysGiven = false;
  bool gallery = false;
  int page = 0;
  std::string dialog;
  std::string printFile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--headless") {
      headless = true;
    } else if (arg == "--gallery") {
      gallery = true;
    } else if (arg == "--dialog" && i + 1 < argc) {
      dialog = argv[++i];
    } else if (arg == "--print" && i + 1 < argc) {
      printFile = argv[++i];
    } else if (arg == "--page" && i + 1 < argc) {
      page = std::atoi(argv[++i]);
      if (page < 1 || page > 7) {
        std::cerr << "formsdemo: --page takes 1 to 7\n" << kUsage;
        return 2;
      }
    } else if (arg == "--display" && i + 1 < argc) {
      display = argv[++i];
    } else if (arg == "--hover" && i + 1 < argc) {
      hover = argv[++i];
    } else if (arg == "--screenshot" && i + 1 < argc) {
      screenshot = argv[++i];
    } else if (arg == "--keys" && i + 1 < argc) {
      keysGiven = true;
      std::string bad;
      if (!ParseKeyWords(argv[++i], keys, bad)) {
        std::cerr << "formsdemo: unknown key \"" << bad << "\"\n" << kUsage;
        return 2;
      }
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  if ((page != 0 && (!gallery || screenshot.empty())) || (gallery && !hover.empty())) {
    std::cerr << kUsage;
    return 2;
  }
  if (!printFile.empty()) return RunPrint(printFile);
  SetMainThreadId();
  bool onDisplay = false;
  if (!headless && (!display.empty() || std::getenv("DISPLAY") != nullptr)) {
    std::string reason;
    if (std::unique_ptr<TPresenter> presenter = CreateX11Presenter(display, reason)) {
      SetPresenter(std::move(presenter));
      onDisplay = true;
    } else {
      std::cerr << "formsdemo: " << reason << "; using the headless screen\n";
    }
  }
  const int status = !dialog.empty() ? RunDialog(dialog, !onDisplay, screenshot)
                     : gallery ? RunGallery(keys, keysGiven || !onDisplay || !screenshot.empty(), screenshot, page)
                                     : RunDemo(keys, keysGiven || !hover.empty() || !onDisplay || !screenshot.empty(),
                                               hover, screenshot);
  if (onDisplay) SetPresenter(nullptr);
  return status;
}

// fontconfig and Xlib keep process-lifetime caches that they never free; LeakSanitizer builds leave them out.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libX11.so\n"; }
