// The notification object's sounds: what an announcement queues, the caller's own sound, the volume raised for the
// playback, and one sound thread at a time.
#include <gmock/gmock.h>

#include <climits>

#include "app/notify/tests/notify_fixture.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

TCallerIDInfo Call(TCallerIDStatus status, const String& displayNumber, const String& soundFile = "") {
  TCallerIDInfo call;
  call.Status = status;
  call.DisplayNumber = displayNumber;
  call.PhoneBook.SoundFile = soundFile;
  return call;
}

class SoundTest : public NotifyFixture {
protected:
  SoundTest() { Settings().LoadSoundFiles(); }
};

TEST_F(SoundTest, AnAnnouncementQueuesTheDigitsOrTheSoundOfTheStatus) {
  struct Case {
    TCallerIDStatus status;
    const char* number;
    std::vector<std::string> played;
  } cases[] = {
      {TCallerIDStatus::idsNameAndNumber, "(555) 010-2368", DigitPlays("5550102368")},
      {TCallerIDStatus::idsNumberOnly, "1-800-FLOWERS", DigitPlays("1800")},
      {TCallerIDStatus::idsPrivate, "PRIVATE", {"play qvsnd-p.wav"}},
      {TCallerIDStatus::idsOutOfArea, "OUT OF AREA", {"play qvsnd-o.wav"}},
      {TCallerIDStatus::idsError, "", {"play qvsnd-e.wav"}},
      {TCallerIDStatus::idsUnavailable, "", {"play qvsnd-e.wav"}},
  };
  std::size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    AppNotify().AnnounceNumber(Call(c.status, c.number));
    const std::vector<std::string> events = Sounds();
    std::vector<std::string> plays;
    for (std::size_t i = before; i < events.size(); ++i) {
      if (events[i].starts_with("play ")) plays.push_back(events[i]);
    }
    EXPECT_EQ(plays, c.played);
    before = events.size();
  }
}

TEST_F(SoundTest, MissingDigitFilesAreQueuedAndSkipped) {
  Settings().SoundOptions.DigitSounds[3] = Path("sounds/gone.wav");
  AppNotify().AnnounceNumber(Call(TCallerIDStatus::idsNumberOnly, "232"));
  EXPECT_THAT(AppNotify().SoundThread()->Files(),
              ElementsAre(Path("sounds/qvsnd-2.wav"), Path("sounds/gone.wav"), Path("sounds/qvsnd-2.wav")));
  const std::vector<std::string> events = Sounds();
  EXPECT_EQ(std::count(events.begin(), events.end(), "play qvsnd-2.wav"), 2);
  EXPECT_THAT(events, ::testing::Contains(::testing::StartsWith("refused gone.wav")));
}

TEST_F(SoundTest, TheCallersOwnSoundIsPlayedWhenPresentElseTheNumber) {
  std::filesystem::copy_file(home_ / "sounds/qvsnd-e.wav", home_ / "own.wav");
  sound_->SetDuration(Path("own.wav"), 0);
  struct Case {
    const char* name;
    bool phoneBookSounds;
    bool announceNumber;
    bool force;
    std::string soundFile;
    std::vector<std::string> played;
  } cases[] = {
      {"own sound", true, true, false, "own.wav", {"play own.wav"}},
      {"own sound missing", true, true, false, "missing.wav", DigitPlays("55")},
      {"own sounds off", false, true, false, "own.wav", DigitPlays("55")},
      {"nothing wanted", false, false, false, "own.wav", {}},
      {"forced from the popup", false, false, true, "own.wav", DigitPlays("55")},
      {"no own sound, number off", true, false, false, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings().SoundOptions.PhoneBookSounds = c.phoneBookSounds;
    Settings().SoundOptions.AnnounceNumber = c.announceNumber;
    const std::size_t before = sound_->Events().size();
    AppNotify().Announce(Call(TCallerIDStatus::idsNumberOnly, "5-5", c.soundFile.empty() ? "" : Path(c.soundFile)),
                         c.force);
    const std::vector<std::string> events = Sounds();
    std::vector<std::string> plays;
    for (std::size_t i = before; i < events.size(); ++i) {
      if (events[i].starts_with("play ")) plays.push_back("play " + fs::path(events[i].substr(5)).filename().string());
    }
    EXPECT_EQ(plays, c.played);
  }
}

TEST_F(SoundTest, TheVolumeIsRaisedForThePlaybackAndRestoredAfterwards) {
  sound_->SetMixer(TSpeakerLevel{40000, true});
  Settings().SoundOptions.VolumeMode = 1;
  Settings().SoundOptions.VolumeLevel = 50;
  ASSERT_TRUE(AppNotify().PlaySoundFile(Settings().SoundOptions.RingSound));
  EXPECT_THAT(Sounds(), ElementsAre("volume 32767 mute 0", "play qvsnd-ic.wav", "volume 40000 mute 1"));
  EXPECT_EQ(sound_->Mixer(), (TSpeakerLevel{40000, true}));
  // Without a mixer the playback goes on at the volume there is; VolumeMode 0 leaves the mixer alone.
  sound_->SetMixer(std::nullopt);
  AppNotify().PlaySoundFile(Settings().SoundOptions.RingSound);
  Sounds();
  sound_->SetMixer(TSpeakerLevel{40000, true});
  Settings().SoundOptions.VolumeMode = 0;
  AppNotify().PlaySoundFile(Settings().SoundOptions.RingSound);
  EXPECT_THAT(Sounds(), ElementsAre("volume 32767 mute 0", "play qvsnd-ic.wav", "volume 40000 mute 1", "purge",
                                    "play qvsnd-ic.wav", "purge", "play qvsnd-ic.wav"));
}

TEST(SoundThread, TheVolumeOfALevelIsClampedAndComputedWithoutOverflow) {
  const std::pair<int, std::uint32_t> cases[] = {{50, 32767},       {100, 65535}, {0, 0},         {1, 655},
                                                 {-20, 0},          {250, 65535}, {INT_MAX, 65535}, {INT_MIN, 0}};
  for (const auto& [level, volume] : cases) EXPECT_EQ(TSoundThread::VolumeOfLevel(level), volume) << level;
}

TEST_F(SoundTest, ANewAnnouncementStopsTheSoundPlayingFirst) {
  const String ring = Settings().SoundOptions.RingSound;
  sound_->SetDuration(ring, 60000);
  ASSERT_TRUE(AppNotify().PlaySoundFile(ring));
  sound_->WaitUntilPlaying(1);
  const TSoundThread* ringThread = AppNotify().SoundThread();
  // A file that is not there plays nothing and leaves the ring alone.
  EXPECT_FALSE(AppNotify().PlaySoundFile(Path("sounds/none.wav")));
  EXPECT_EQ(AppNotify().SoundThread(), ringThread);
  EXPECT_FALSE(ringThread->Finished());
  AppNotify().AnnounceNumber(Call(TCallerIDStatus::idsPrivate, ""));
  EXPECT_THAT(Sounds(), ElementsAre("play qvsnd-ic.wav", "purge", "play qvsnd-p.wav"));
  EXPECT_THAT(sound_->Stopped(), ElementsAre(ring));
}

TEST_F(SoundTest, ARingStoppedAsItsThreadStartsIsNotHeardAfterTheStop) {
  // Caller ID right after the ring sound was asked for: whatever the ring's thread had reached by then, a ring that
  // starts after the purge that stopped it is cut short at once, and the announcement is heard. The ring would end
  // by itself at once, so one that escaped the stop shows as not cut short.
  const String ring = Settings().SoundOptions.RingSound;
  sound_->SetDuration(ring, 0);
  for (int i = 0; i < 500 && !HasFailure(); ++i) {
    const std::size_t before = sound_->Events().size();
    const std::size_t stoppedBefore = sound_->Stopped().size();
    ASSERT_TRUE(AppNotify().PlaySoundFile(ring));
    AppNotify().AnnounceNumber(Call(TCallerIDStatus::idsPrivate, ""));
    const std::vector<std::string> all = Sounds();
    const std::vector<std::string> events(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    // The last purge is the one that stopped the ring.
    const auto purge = std::find(events.rbegin(), events.rend(), "purge").base();
    ASSERT_NE(purge, events.begin()) << "round " << i;
    const auto late = std::count(purge, events.end(), std::string("play qvsnd-ic.wav"));
    EXPECT_LE(static_cast<std::size_t>(late), sound_->Stopped().size() - stoppedBefore) << "round " << i;
    EXPECT_EQ(events.back(), "play qvsnd-p.wav") << "round " << i;
  }
}

TEST_F(SoundTest, ABackendThatPlaysNothingGetsNoSoundThread) {
  const String ring = Settings().SoundOptions.RingSound;
  ASSERT_TRUE(AppNotify().PlaySoundFile(ring));
  ASSERT_NE(AppNotify().SoundThread(), nullptr);
  SetSoundBackend(std::make_unique<TNullBackend>());
  sound_ = nullptr; // freed with the backend it was
  // The thread left from before is stopped and freed all the same; the answers stay those of the files.
  AppNotify().AnnounceNumber(Call(TCallerIDStatus::idsNumberOnly, "555"));
  EXPECT_EQ(AppNotify().SoundThread(), nullptr);
  EXPECT_TRUE(AppNotify().PlaySoundFile(ring));
  EXPECT_EQ(AppNotify().SoundThread(), nullptr);
  EXPECT_FALSE(AppNotify().PlaySoundFile(Path("sounds/none.wav")));
  Run("open\noffer");
  EXPECT_EQ(AppNotify().SoundThread(), nullptr);
}

TEST_F(SoundTest, TheRingSoundPlaysAsTheCallIsOfferedWhenWanted) {
  Run("open\nset SOUND.AnnounceRing 0\noffer");
  EXPECT_THAT(Sounds(), IsEmpty());
  Run("idle\nset SOUND.AnnounceRing 1\noffer");
  EXPECT_THAT(Sounds(), ElementsAre("play qvsnd-ic.wav"));
  // A ring sound removed since plays nothing.
  fs::remove(home_ / "sounds/qvsnd-ic.wav");
  Run("idle\noffer");
  EXPECT_THAT(Sounds(), ElementsAre("play qvsnd-ic.wav"));
}

} // namespace
} // namespace qv::testing
