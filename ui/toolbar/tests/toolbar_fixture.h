// The toolbar tests' fixture: the forms fixture (application, screen, recorded exceptions and message boxes) with an
// empty registry store, recorders of sounds, help requests and beeps, and helpers to write a sound scheme.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/config/registry.h"
#include "platform/forms/message_box.h"
#include "platform/forms/tests/forms_test_base.h"
#include "platform/rtl/clock.h"
#include "platform/sound/play_sound.h"
#include "platform/sound/recording_backend.h"
#include "platform/winsys/beep.h"

namespace qv::testing {

// Records each help request as "<command> <data>".
class RecordingHelp : public THelpService {
public:
  bool Help(const String&, UINT command, std::intptr_t data) override {
    requests.push_back(std::to_string(command) + " " + std::to_string(data));
    return true;
  }
  std::vector<std::string> requests;
};

class ToolbarTest : public FormsTest {
protected:
  void SetUp() override {
    FormsTest::SetUp();
    previousStore = SetRegistryStore(store);
    auto backend = std::make_unique<TRecordingBackend>();
    sounds = backend.get();
    SetSoundBackend(std::move(backend));
    previousHelp = SetHelpService(help);
    app->SetHelpFile("quorvel.hlp");
    previousBeeps = SetBeepObserver([this](UINT type) { beeps.push_back(type); });
  }
  void TearDown() override {
    SetBeepObserver(previousBeeps);
    SetHelpService(previousHelp);
    SetSoundBackend(std::make_unique<TNullBackend>());
    SetRegistryStore(previousStore);
    FormsTest::TearDown();
  }

  // Gives the sound event `alias` the file `path` in the current user's scheme.
  void SetSchemeSound(const String& alias, const String& path) {
    TRegistry writer;
    writer.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(writer.OpenKey("\\AppEvents\\Schemes\\Apps\\.Default\\" + alias + "\\.Current", true));
    writer.WriteString("", path);
  }

  std::shared_ptr<RegistryStore> store = std::make_shared<MemoryRegistryStore>();
  std::shared_ptr<RegistryStore> previousStore;
  TRecordingBackend* sounds = nullptr;
  std::shared_ptr<RecordingHelp> help = std::make_shared<RecordingHelp>();
  std::shared_ptr<THelpService> previousHelp;
  std::function<void(UINT)> previousBeeps;
  std::vector<UINT> beeps;
};

} // namespace qv::testing
