#include <gtest/gtest.h>

#include <array>

#include "app/settings/settings.h"
#include "app/settings/tests/settings_test_support.h"
#include "platform/config/registry.h"

namespace qv {
namespace {

class SoundScheme : public testing::SettingsFixture {
protected:
  TRegistry Registry() const { return TRegistry(registry); }
  String Current(const String& event) const {
    TRegistry reg = Registry();
    if (!reg.OpenKeyReadOnly("\\AppEvents\\Schemes\\Apps\\Quorvel\\" + event + "\\.current")) return "(no key)";
    return reg.ReadString("");
  }
  void SetCurrent(const String& event, const String& file) {
    TRegistry reg = Registry();
    ASSERT_TRUE(reg.OpenKey("\\AppEvents\\Schemes\\Apps\\Quorvel\\" + event + "\\.current", true));
    reg.WriteString("", file);
  }
  // Stores the default value of an event's ".current" key with another value type.
  void SetCurrentRaw(const String& event, std::uint32_t type, const std::string& data) {
    registry->Update(HKEY_CURRENT_USER, [&](RegKey& root) {
      RegKey* key = &root;
      for (const char* name : {"AppEvents", "Schemes", "Apps", "Quorvel"}) key = key->FindSubkey(name);
      key = key->FindSubkey(event)->FindSubkey(".current");
      key->values = {RegValue{"", type, data}};
      return true;
    });
  }
  void DeleteEvent(const String& event) {
    TRegistry reg = Registry();
    ASSERT_TRUE(reg.DeleteKey("\\AppEvents\\Schemes\\Apps\\Quorvel\\" + event));
  }

  struct Event {
    const char* name;
    const char* label;
    const char* file;
  };
  static constexpr std::array<Event, 14> kEvents{{
      {"QV-0", "0", "qvsnd-0.wav"},
      {"QV-1", "1", "qvsnd-1.wav"},
      {"QV-2", "2", "qvsnd-2.wav"},
      {"QV-3", "3", "qvsnd-3.wav"},
      {"QV-4", "4", "qvsnd-4.wav"},
      {"QV-5", "5", "qvsnd-5.wav"},
      {"QV-6", "6", "qvsnd-6.wav"},
      {"QV-7", "7", "qvsnd-7.wav"},
      {"QV-8", "8", "qvsnd-8.wav"},
      {"QV-9", "9", "qvsnd-9.wav"},
      {"QV-ring", "Incoming Call", "qvsnd-ic.wav"},
      {"QV-OOA", "Out of Area", "qvsnd-o.wav"},
      {"QV-private", "Private Caller", "qvsnd-p.wav"},
      {"QV-error", "CID Error", "qvsnd-e.wav"},
  }};
};

TEST_F(SoundScheme, FirstStartRegistersEveryEventAndLoadsItsDefault) {
  const auto settings = Start();
  EXPECT_TRUE(errors.empty());
  TRegistry reg = Registry();
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\AppEvents\\Schemes\\Apps\\Quorvel"));
  EXPECT_EQ(reg.ReadString(""), "Quorvel");
  EXPECT_EQ(reg.GetKeyNames().size(), 14u);
  for (const Event& event : kEvents) {
    ASSERT_TRUE(reg.OpenKeyReadOnly(String("\\AppEvents\\EventLabels\\") + event.name));
    EXPECT_EQ(reg.ReadString(""), event.label);
    EXPECT_EQ(Current(event.name), Sounds() + event.file);
  }
  const sndOptionsStruct& sounds = settings->SoundOptions;
  for (std::size_t digit = 0; digit < 10; ++digit) EXPECT_EQ(sounds.DigitSounds[digit], Sounds() + kEvents[digit].file);
  EXPECT_EQ(sounds.RingSound, Sounds() + "qvsnd-ic.wav");
  EXPECT_EQ(sounds.OutOfAreaSound, Sounds() + "qvsnd-o.wav");
  EXPECT_EQ(sounds.PrivateSound, Sounds() + "qvsnd-p.wav");
  EXPECT_EQ(sounds.ErrorSound, Sounds() + "qvsnd-e.wav");
}

TEST_F(SoundScheme, AMissingEventIsRestoredWithoutTouchingTheUsersOtherChoices) {
  const auto settings = Start();
  SetCurrent("QV-ring", "/home/me/bell.wav");
  SetCurrent("QV-9", "/home/me/nine.wav");
  DeleteEvent("QV-7");
  {
    TRegistry reg = Registry();
    ASSERT_TRUE(reg.DeleteKey("\\AppEvents\\EventLabels\\QV-7"));
  }
  settings->LoadSoundFiles();
  EXPECT_EQ(settings->SoundOptions.RingSound, "/home/me/bell.wav");
  EXPECT_EQ(settings->SoundOptions.DigitSounds[9], "/home/me/nine.wav");
  EXPECT_EQ(settings->SoundOptions.DigitSounds[7], Sounds() + "qvsnd-7.wav");
  EXPECT_EQ(Current("QV-ring"), "/home/me/bell.wav");
  TRegistry reg = Registry();
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\AppEvents\\EventLabels\\QV-7"));
  EXPECT_EQ(reg.ReadString(""), "7");
}

TEST_F(SoundScheme, StoredValuesAreTakenAsTheyAre) {
  const auto settings = Start();
  // A key without its value is not re-registered: the event simply has no sound.
  {
    TRegistry reg = Registry();
    ASSERT_TRUE(reg.OpenKey("\\AppEvents\\Schemes\\Apps\\Quorvel\\QV-OOA\\.current", false));
    ASSERT_TRUE(reg.DeleteValue(""));
  }
  // Expandable strings are not expanded; a value ends at its first NUL.
  SetCurrentRaw("QV-private", REG_EXPAND_SZ, std::string("%HOME%/private.wav\0", 19));
  SetCurrentRaw("QV-error", REG_SZ, std::string("/sounds/err.wav\0junk\0", 21));
  settings->LoadSoundFiles();
  EXPECT_EQ(settings->SoundOptions.OutOfAreaSound, "");
  EXPECT_EQ(Current("QV-OOA"), "");
  EXPECT_EQ(settings->SoundOptions.PrivateSound, "%HOME%/private.wav");
  EXPECT_EQ(settings->SoundOptions.ErrorSound, "/sounds/err.wav");
}

TEST_F(SoundScheme, EventsLoadRingFirstThenDigitsThenAnnouncements) {
  const auto settings = Start();
  SetCurrent("QV-ring", "/home/me/bell.wav");
  SetCurrent("QV-4", "/home/me/four.wav");
  SetCurrent("QV-6", "/home/me/six.wav");
  SetCurrent("QV-error", "/home/me/error.wav");
  // A value of the wrong type stops the load at QV-5: what came before it is loaded, what follows is not.
  SetCurrentRaw("QV-5", REG_DWORD, std::string(4, '\0'));
  try {
    settings->LoadSoundFiles();
    ADD_FAILURE();
  } catch (const ERegistryException& error) {
    EXPECT_EQ(error.Message(), "Invalid data type for ''");
  }
  EXPECT_EQ(settings->SoundOptions.RingSound, "/home/me/bell.wav");
  EXPECT_EQ(settings->SoundOptions.DigitSounds[4], "/home/me/four.wav");
  EXPECT_EQ(settings->SoundOptions.DigitSounds[6], Sounds() + "qvsnd-6.wav");
  EXPECT_EQ(settings->SoundOptions.ErrorSound, Sounds() + "qvsnd-e.wav");
}

TEST_F(SoundScheme, RegistryFailuresAtStartAreReportedAfterTheFileIsWritten) {
  Start();
  SetCurrentRaw("QV-ring", REG_BINARY, "x");
  const auto settings = Start();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("could not be opened"), String::npos);
  EXPECT_NE(errors[0].find("\n\nInvalid data type for ''"), String::npos);
  EXPECT_TRUE(settings->LineOpen);
  EXPECT_EQ(settings->SoundOptions.DigitSounds[0], "");
}

} // namespace
} // namespace qv
