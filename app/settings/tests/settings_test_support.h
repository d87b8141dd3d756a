// A settings object on a fresh folder (as if the program binary lay there) and an in-memory registry store, with
// the start-up failure messages collected instead of shown.
#pragma once

#include <memory>
#include <vector>

#include "app/settings/settings.h"
#include "platform/config/registry_store.h"
#include "platform/os/testing/test_folder.h"

namespace qv::testing {

class SettingsFixture : public ::testing::Test {
protected:
  std::unique_ptr<TSettings> Start() {
    return std::make_unique<TSettings>(SettingsEnvironment{
        ExeName(), registry, [this](const String& text) { errors.push_back(text); }});
  }
  String ExeName() const { return folder / "quorvel"; }
  std::string IniPath() const { return folder / "quorvel.ini"; }
  String Sounds() const { return folder / "sounds/"; }

  TestFolder folder;
  std::shared_ptr<MemoryRegistryStore> registry = std::make_shared<MemoryRegistryStore>();
  std::vector<String> errors;
};

} // namespace qv::testing
