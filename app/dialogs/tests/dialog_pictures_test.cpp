// The option and export dialogs as they look, drawn with the fixed text engine and compared with their golden
// pictures: the three pages of the program options, the formatting options, the dialing properties, the export
// dialog and the export schedule (switched off, so its groups show disabled).
#include <gtest/gtest.h>

#include "app/dialogs/dialing_properties.h"
#include "app/dialogs/export_calls.h"
#include "app/dialogs/export_schedule.h"
#include "app/dialogs/formatting_options.h"
#include "app/dialogs/option_controls.h"
#include "app/dialogs/program_options.h"
#include "app/dialogs/tests/golden_picture.h"
#include "app/dialogs/tests/option_dialog_fixture.h"
#include "platform/canvas/text_engine.h"
#include "platform/rtl/dates.h"

namespace qv::testing {
namespace {

class DialogPicturesTest : public OptionDialogTest {
protected:
  // Shows the form centred over the owner (non-modally), lets it paint, and compares it with its golden.
  template <typename T>
  void Expect(std::unique_ptr<T> form, const std::string& name) {
    form->ShowCentered(owner->Handle());
    app->ProcessMessages();
    EXPECT_TRUE(WindowMatchesGolden(form->Handle(), name));
  }

  TFixedTextEngine fixed;
  ScopedTextEngine useFixed{fixed};
  VirtualClock clock{EncodeDate(2003, 3, 10) + EncodeTime(14, 0, 0, 0)};
  ScopedClock scoped{clock};
};

TEST_F(DialogPicturesTest, TheDialogsLookAsTheirGoldenPictures) {
  StartSettings();
  for (const auto& [page, name] : {std::pair{0, "program_general"}, {2, "program_call_log"}, {3, "program_phone_book"}}) {
    auto form = MakeOwnedDialog<TProgramForm>(*settings);
    form->StartPage = static_cast<std::uint8_t>(page);
    Expect(std::move(form), name);
  }
  Expect(MakeOwnedDialog<TFormattingOptionsForm>(*settings), "formatting_options");
  Expect(MakeOwnedDialog<TDialingPropertiesForm>(), "dialing_properties");
  Expect(MakeOwnedDialog<TExportCallsForm>(TCallExportFactory()), "export_calls");
  Expect(MakeOwnedDialog<TExportScheduleForm>(*settings), "export_schedule");
}

} // namespace
} // namespace qv::testing
