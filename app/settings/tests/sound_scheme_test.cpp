/*
 * Checks how the settings object registers its sound events in the registry and loads the chosen
 * files into SoundOptions. Each test calls Start() first, which creates the event keys in the
 * fixture's in-memory store, then changes those keys through the helpers and loads again with
 * LoadSoundFiles() or a second Start(). The helpers and the settings object work on the same
 * store, so either side sees the other's changes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/settings/settings.h"
#include "app/settings/tests/settings_test_support.h"
#include "platform/config/registry.h"

namespace qv {
namespace {

class SoundScheme : public testing::SettingsFixture {
protected:
  TRegistry Registry() const { return TRegistry(registry); }
  static String EventKey(const String& event) { return "\\AppEvents\\Schemes\\Apps\\Quorvel\\" + event; }
  // An absent key gives "(no key)" and a key without a value gives an empty string, so a test can
  // tell an unregistered event from one that has no sound.
  String Current(const String& event) const {
    TRegistry reg = Registry();
    if (!reg.OpenKeyReadOnly(EventKey(event) + "\\.current")) return "(no key)";
    return reg.ReadString("");
  }
  void SetCurrent(const String& event, const String& file) {
    TRegistry reg = Registry();
    ASSERT_TRUE(reg.OpenKey(EventKey(event) + "\\.current", true));
    reg.WriteString("", file);
  }
  // Stores the default value of an event's ".current" key with another value type.
  void SetCurrentRaw(const String& event, std::uint32_t type, const std::string& data) {
    // Goes below TRegistry to plant a type and bytes of the test's choice. The path is followed
    // and not created, so the event must have been registered by an earlier Start().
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
    ASSERT_TRUE(reg.DeleteKey(EventKey(event)));
  }

  struct Event {
    String name;
    String label;
    String file;
  };
  // The registered events: the ten digits "QV-<d>" labelled "<d>" with "qvsnd-<d>.wav", then the announcements.
  static std::vector<Event> Events() {
    std::vector<Event> events;
    // Digits come first and in order, so the entry at index d describes digit d; the first test
    // below relies on this when it compares DigitSounds[digit] with events[digit].
    for (char digit = '0'; digit <= '9'; ++digit) {
      events.push_back({String("QV-") + digit, String(1, digit), String("qvsnd-") + digit + ".wav"});
    }
    events.push_back({"QV-ring", "Incoming Call", "qvsnd-ic.wav"});
    events.push_back({"QV-OOA", "Out of Area", "qvsnd-o.wav"});
    events.push_back({"QV-private", "Private Caller", "qvsnd-p.wav"});
    events.push_back({"QV-error", "CID Error", "qvsnd-e.wav"});
    return events;
  }
};

TEST_F(SoundScheme, FirstStartRegistersEveryEventAndLoadsItsDefault) {
  const auto settings = Start();
  EXPECT_TRUE(errors.empty());
  TRegistry reg = Registry();
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\AppEvents\\Schemes\\Apps\\Quorvel"));
  EXPECT_EQ(reg.ReadString(""), "Quorvel");
  // Ten digits and four announcements make 14 subkeys, so an extra event fails here as well as a
  // lacking one.
  EXPECT_EQ(reg.GetKeyNames().size(), 14u);
  const std::vector<Event> events = Events();
  for (const Event& event : events) {
    // Labels live in a branch of their own, beside the scheme that holds the file names, and both
    // have to be registered.
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\AppEvents\\EventLabels\\" + event.name));
    EXPECT_EQ(reg.ReadString(""), event.label);
    EXPECT_EQ(Current(event.name), Sounds() + event.file);
  }
  const sndOptionsStruct& sounds = settings->SoundOptions;
  for (std::size_t digit = 0; digit < 10; ++digit) EXPECT_EQ(sounds.DigitSounds[digit], Sounds() + events[digit].file);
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
    // The label is removed too, so the load has to restore both branches for QV-7.
    ASSERT_TRUE(reg.DeleteKey("\\AppEvents\\EventLabels\\QV-7"));
  }
  // Loading also repairs: it registers QV-7 again with its default file and leaves the paths of
  // the other events alone.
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
  // The length is given because a plain literal would end at the first NUL: 15 characters, a NUL,
  // "junk" and a closing NUL make 21 bytes.
  SetCurrentRaw("QV-error", REG_SZ, std::string("/sounds/err.wav\0junk\0", 21));
  settings->LoadSoundFiles();
  EXPECT_EQ(settings->SoundOptions.OutOfAreaSound, "");
  // The load must not write a default into the empty key, or the user's choice of no sound would
  // be lost.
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
    // Reached only if nothing was thrown, which would mean the wrong type went unnoticed.
    ADD_FAILURE();
  } catch (const ERegistryException& error) {
    // The quotes are empty because the path is the key's unnamed default value.
    EXPECT_EQ(error.Message(), "Invalid data type for ''");
  }
  EXPECT_EQ(settings->SoundOptions.RingSound, "/home/me/bell.wav");
  EXPECT_EQ(settings->SoundOptions.DigitSounds[4], "/home/me/four.wav");
  // The store already holds six.wav, but the load stopped before digit 6, so the field still has
  // the path from Start().
  EXPECT_EQ(settings->SoundOptions.DigitSounds[6], Sounds() + "qvsnd-6.wav");
  EXPECT_EQ(settings->SoundOptions.ErrorSound, Sounds() + "qvsnd-e.wav");
}

TEST_F(SoundScheme, RegistryFailuresAtStartAreReportedAfterTheFileIsWritten) {
  // This first start only registers the events, so that the next line has a key to damage.
  Start();
  SetCurrentRaw("QV-ring", REG_BINARY, "x");
  const auto settings = Start();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("could not be opened"), String::npos);
  EXPECT_NE(errors[0].find("\n\nInvalid data type for ''"), String::npos);
  EXPECT_TRUE(settings->LineOpen);
  // The ring sound is loaded first and fails, so in the new object no digit has been filled in
  // yet.
  EXPECT_EQ(settings->SoundOptions.DigitSounds[0], "");
}

} // namespace
} // namespace qv
