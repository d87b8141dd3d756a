/*
 * Drives the play-sound service against a recording backend whose plays last as long as a virtual
 * clock says, so overlaps, waits and purges are tested with no audio and no real delay. The
 * fixture writes the wave files, installs the backend and keeps a plain pointer to it; a test then
 * starts plays and compares the backend's event log and its list of stopped files. Where a play
 * must be under way, WaitUntilPlaying comes before the clock is advanced or the next call is made,
 * because the playback runs on another thread. Asynchronous plays that end by themselves are
 * followed by WaitForSoundEnd for the same reason.
 */
#include "platform/sound/play_sound.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "platform/os/testing/test_folder.h"
#include "platform/rtl/clock.h"
#include "platform/sound/recording_backend.h"
#include "platform/sound/tests/wave_builder.h"

namespace qv {
namespace {

using Lines = std::vector<String>;

// The service over the recording backend, on a virtual clock: files "play" for the milliseconds the test sets.
class PlaySoundTest : public ::testing::Test {
protected:
  PlaySoundTest() {
    // 200 zero bytes are 100 silent samples; how long a file "plays" comes from SetDuration below,
    // not from this length.
    for (const char* name : {"a.wav", "b.wav"}) test::WriteFile(Path(name), test::Wave16Mono(test::Bytes(200, 0)));
    // The chunks are well formed, but format tag 3 is not PCM, so the refusal comes from the
    // format check and not from a broken header.
    test::WriteFile(Path("bad.wav"), test::Riff({{"fmt ", test::Fmt(3, 1, 8000, 32)}, {"data", test::Bytes(8, 0)}}));
    auto backend = std::make_unique<TRecordingBackend>();
    // Taken before the move, which leaves backend empty. The service owns the object from then on,
    // so a test that installs another backend must not use this pointer afterwards.
    recording_ = backend.get();
    SetSoundBackend(std::move(backend));
    recording_->SetDuration(Path("a.wav"), 1000);
    recording_->SetDuration(Path("b.wav"), 2000);
  }
  // The body runs before the members are destroyed, so the recording backend is replaced while the
  // clock and the folder still exist.
  ~PlaySoundTest() override { SetSoundBackend(std::make_unique<TNullBackend>()); }

  String Path(const String& name) const { return dir_ + "/" + name; }
  // A synchronous play on another thread, started once the backend shows it playing.
  std::future<bool> PlayOnThread(const String& name, DWORD flags, std::size_t nth) {
    // name and flags are copied because the thread outlives this call. std::launch::async is
    // needed: a deferred call would not start before get(), and the wait below would not end.
    auto played = std::async(std::launch::async, [this, name, flags] { return PlaySound(Path(name), flags); });
    recording_->WaitUntilPlaying(nth);
    return played;
  }

  // Members are initialized in this order: the clock before the object that refers to it, and the
  // folder before dir_, which is read from it.
  VirtualClock clock_;
  ScopedClock scopedClock_{clock_};
  const qv::testing::TestFolder folder_;
  const String dir_ = folder_.Path();
  TRecordingBackend* recording_ = nullptr;
};

constexpr DWORD kThreadFlags = SND_FILENAME | SND_NOWAIT;         // the sound thread's play
constexpr DWORD kTestFlags = SND_ASYNC | SND_FILENAME | SND_NOWAIT; // the phone-book editor's Test

TEST_F(PlaySoundTest, SynchronousPlayReturnsWhenTheFileEndsAndABusyDeviceAnswersFalseAtOnce) {
  auto played = PlayOnThread("a.wav", kThreadFlags, 1);
  EXPECT_FALSE(PlaySound(Path("b.wav"), kThreadFlags));
  // An asynchronous play does not push out a synchronous one, though it does replace an earlier
  // asynchronous play.
  EXPECT_FALSE(PlaySound(Path("b.wav"), kTestFlags));
  EXPECT_EQ(PlaySoundFile(Path("b.wav"), kThreadFlags).Reason, "the sound device is busy");
  clock_.Advance(1000);
  EXPECT_TRUE(played.get());
  // The three busy answers leave no line in the log, unlike unplayable files, which are logged as
  // refused.
  EXPECT_EQ(recording_->Events(), Lines{"play " + Path("a.wav")});
  EXPECT_TRUE(recording_->Stopped().empty());
}

TEST_F(PlaySoundTest, WithoutNoWaitASecondPlayWaitsForTheFirst) {
  auto first = PlayOnThread("a.wav", SND_FILENAME, 1);
  // It does not matter whether this call reaches the service before or after the clock moves: the
  // device is taken until a.wav ends, and b.wav follows in both cases.
  auto second = std::async(std::launch::async, [this] { return PlaySound(Path("b.wav"), SND_FILENAME); });
  clock_.Advance(1000);
  EXPECT_TRUE(first.get());
  // b.wav must have started before the clock moves on, so that its 2000 ms pass while it plays.
  recording_->WaitUntilPlaying(2);
  clock_.Advance(2000);
  EXPECT_TRUE(second.get());
  EXPECT_EQ(recording_->Events(), (Lines{"play " + Path("a.wav"), "play " + Path("b.wav")}));
}

TEST_F(PlaySoundTest, PurgeFromAnotherThreadStopsASynchronousPlayAndReturnsOnceItHasStopped) {
  auto played = PlayOnThread("b.wav", kThreadFlags, 1);
  EXPECT_TRUE(PlaySound("", SND_PURGE));
  // Checked with no wait in between: the purge has to return after the stop, not merely ask for
  // it.
  EXPECT_EQ(recording_->Stopped(), Lines{Path("b.wav")});
  // A synchronous play that is cut short still answers true, since the file did start.
  EXPECT_TRUE(played.get());
  EXPECT_EQ(recording_->Events(), (Lines{"play " + Path("b.wav"), "purge"}));
  // The device is free again at once.
  recording_->SetDuration(Path("a.wav"), 0);
  // With a duration of 0 the call can return on the test's own thread; a longer one would block,
  // as nobody is left to advance the clock.
  EXPECT_TRUE(PlaySound(Path("a.wav"), kThreadFlags));
}

TEST_F(PlaySoundTest, ANewAsynchronousPlayStopsTheOneBeforeAndPurgeStopsIt) {
  ASSERT_TRUE(PlaySound(Path("a.wav"), kTestFlags));
  recording_->WaitUntilPlaying(1);
  ASSERT_TRUE(PlaySound(Path("b.wav"), kTestFlags));
  // The first play is already stopped when the second call returns. The replacement adds no
  // "purge" line to the log, as the final comparison shows.
  EXPECT_EQ(recording_->Stopped(), Lines{Path("a.wav")});
  recording_->WaitUntilPlaying(2);
  EXPECT_TRUE(PlaySound("", SND_PURGE));
  EXPECT_EQ(recording_->Stopped(), (Lines{Path("a.wav"), Path("b.wav")}));
  EXPECT_EQ(recording_->Events(), (Lines{"play " + Path("a.wav"), "play " + Path("b.wav"), "purge"}));
}

// A purge right after an asynchronous play, whether or not the playback's thread has reached the device yet: the
// file plays before the purge or not at all, never after it (a log that showed it after the purge was wrong).
TEST_F(PlaySoundTest, APurgeRightAfterAnAsynchronousPlayEndsItBeforeThePurgeIsReported) {
  // The outcome depends on thread timing, so a single round could pass by luck.
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(PlaySound(Path("a.wav"), kTestFlags));
    ASSERT_TRUE(PlaySound("", SND_PURGE));
  }
  const Lines events = recording_->Events();
  int purges = 0;
  // A play must be followed directly by a purge, while two purges in a row are fine: the play
  // between them never reached the device. So "play, purge, purge" passes and "play, play, purge"
  // fails at index 0.
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i] == "purge") {
      ++purges;
      continue;
    }
    ASSERT_EQ(events[i], "play " + Path("a.wav"));
    // Keeps the next line from reading past the end of the log.
    ASSERT_LT(i + 1, events.size()) << "a play after the last purge";
    ASSERT_EQ(events[i + 1], "purge") << "a play after the purge that stopped it, at line " << i;
  }
  EXPECT_EQ(purges, kRounds);
}

TEST_F(PlaySoundTest, NoStopLeavesAPlaybackInProgressAloneAndPlaysOnAFreeDevice) {
  constexpr DWORD kMenuFlags = SND_ASYNC | SND_FILENAME | SND_NODEFAULT | SND_NOSTOP;
  ASSERT_TRUE(PlaySound(Path("a.wav"), kTestFlags));
  recording_->WaitUntilPlaying(1);
  // SND_ASYNC alone would stop a.wav here; SND_NOSTOP turns that into a false answer, with or
  // without SND_NOWAIT.
  EXPECT_FALSE(PlaySound(Path("b.wav"), kMenuFlags));
  EXPECT_FALSE(PlaySound(Path("b.wav"), kMenuFlags | SND_NOWAIT));
  EXPECT_TRUE(recording_->Stopped().empty());
  clock_.Advance(1000);
  // The clock makes the play due to end, but its thread still has to release the device; without
  // this wait the next SND_NOSTOP play could be refused.
  WaitForSoundEnd();
  ASSERT_TRUE(PlaySound(Path("b.wav"), kMenuFlags));
  recording_->WaitUntilPlaying(2);
  EXPECT_EQ(recording_->Events(), (Lines{"play " + Path("a.wav"), "play " + Path("b.wav")}));
  EXPECT_TRUE(recording_->Stopped().empty());
}

TEST_F(PlaySoundTest, AnAsynchronousPlayEndsByItselfAndFreesTheDevice) {
  ASSERT_TRUE(PlaySound(Path("a.wav"), SND_ASYNC | SND_FILENAME));
  recording_->WaitUntilPlaying(1);
  EXPECT_FALSE(PlaySound(Path("b.wav"), kThreadFlags));
  clock_.Advance(1000);
  WaitForSoundEnd();
  EXPECT_TRUE(recording_->Stopped().empty());
  recording_->SetDuration(Path("b.wav"), 0);
  EXPECT_TRUE(PlaySound(Path("b.wav"), kThreadFlags));
}

// The end of the process: a playback in progress is stopped and its thread waited for; sounds still play after.
TEST_F(PlaySoundTest, EndingTheSoundsStopsAnAsynchronousPlayAndWaitsForItsThread) {
  ASSERT_TRUE(PlaySound(Path("b.wav"), kTestFlags));
  recording_->WaitUntilPlaying(1);
  // The clock has not moved, so the 2000 ms play can end here only by being stopped.
  EndSounds();
  EXPECT_EQ(recording_->Stopped(), Lines{Path("b.wav")});
  recording_->SetDuration(Path("a.wav"), 0);
  EXPECT_TRUE(PlaySound(Path("a.wav"), kThreadFlags));
}

TEST_F(PlaySoundTest, APurgeWhileNothingPlaysReturnsAtOnce) {
  EXPECT_TRUE(PlaySound("", SND_PURGE));
  EXPECT_TRUE(PlaySound(Path("a.wav"), SND_PURGE)); // a purge plays nothing, named file or not
  // A purge is logged even when it stops nothing, which is why the purges in the race test above
  // can be counted one per round.
  EXPECT_EQ(recording_->Events(), (Lines{"purge", "purge"}));
}

TEST_F(PlaySoundTest, FilesThatCannotBePlayedAnswerFalseAndPlayNothing) {
  const struct {
    String Name;
    DWORD Flags;
    String Line;
  } cases[] = {
      {"missing.wav", kThreadFlags, "refused " + Path("missing.wav") + ": No such file or directory"},
      {"bad.wav", kThreadFlags, "refused " + Path("bad.wav") + ": format 3 is not PCM"},
      {"bad.wav", kTestFlags, "refused " + Path("bad.wav") + ": format 3 is not PCM"},
      {"bad.wav", kThreadFlags | SND_NODEFAULT, "refused " + Path("bad.wav") + ": format 3 is not PCM"},
      {"", kThreadFlags, "refused " + Path("") + ": not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    // The asynchronous case must answer false as well, so the file has to be checked before the
    // call returns.
    EXPECT_FALSE(PlaySound(Path(c.Name), c.Flags));
    EXPECT_EQ(recording_->Events().back(), c.Line);
  }
  EXPECT_FALSE(PlaySound("", kThreadFlags)); // the sound thread's empty queue entry
  EXPECT_EQ(recording_->Events().back(), "refused : no file name");
  // Five table rows and the empty name give six lines.
  EXPECT_EQ(recording_->Events().size(), std::size(cases) + 1); // no play line among them
}

TEST_F(PlaySoundTest, TheFakeMixerReadsBackWhatWasSet) {
  recording_->SetMixer(TSpeakerLevel{40000, true});
  std::unique_ptr<TSpeakerMixer> mixer = OpenSpeakerMixer();
  ASSERT_TRUE(mixer);
  EXPECT_EQ(mixer->Read(), (TSpeakerLevel{40000, true}));
  // Integer arithmetic: 65535 * 50 / 100 is 32767, the half dropped.
  mixer->Set({65535 * 50 / 100, false});
  EXPECT_EQ(mixer->Read(), (TSpeakerLevel{32767, false}));
  // A level above 65535 is cut to 65535, not wrapped to 4464.
  mixer->Set({70000, true});
  EXPECT_EQ(recording_->Mixer(), (TSpeakerLevel{65535, true}));
  EXPECT_EQ(recording_->Events(), (Lines{"volume 32767 mute 0", "volume 65535 mute 1"}));

  recording_->SetMixer(std::nullopt);
  EXPECT_FALSE(OpenSpeakerMixer());
}

TEST_F(PlaySoundTest, TheLogBackendAppendsOneLinePerEventInOrder) {
  const String log = Path("sound.log");
  String reason;
  // Replaces the recording backend, so recording_ is not used from here on. The clock is not
  // advanced either: plays on the log backend must end without it.
  ASSERT_TRUE(SetSoundBackend("log:" + log, reason)) << reason;
  EXPECT_TRUE(PlaySound(Path("a.wav"), kThreadFlags));
  EXPECT_FALSE(PlaySound(Path("bad.wav"), kThreadFlags));
  EXPECT_TRUE(PlaySound(Path("b.wav"), kTestFlags));
  // Without this wait the purge could overtake the asynchronous play and its line would be missing
  // from the log.
  WaitForSoundEnd();
  EXPECT_TRUE(PlaySound("", SND_PURGE));
  OpenSpeakerMixer()->Set({1234, true});
  // The log backend is still installed at this point, so its lines must already have reached the
  // file.
  const test::Bytes bytes = test::ReadFile(log);
  EXPECT_EQ(String(bytes.begin(), bytes.end()), "play " + Path("a.wav") + "\nrefused " + Path("bad.wav") +
                                                    ": format 3 is not PCM\nplay " + Path("b.wav") +
                                                    "\npurge\nvolume 1234 mute 1\n");
}

TEST_F(PlaySoundTest, ASpecThatNamesNoBackendIsRefusedAndTheBackendStays) {
  // Covers an empty spec, an unknown name, nothing after the colon, a log file that cannot be
  // created and a name in the wrong case.
  for (const char* spec : {"", "pulse", "alsa:", "log:", "log:/nonexistent-dir/x.log", "Null"}) {
    SCOPED_TRACE(spec);
    String reason;
    EXPECT_FALSE(SetSoundBackend(spec, reason));
    EXPECT_FALSE(reason.empty());
  }
  recording_->SetDuration(Path("a.wav"), 0);
  EXPECT_TRUE(PlaySound(Path("a.wav"), kThreadFlags));
  // The play reaches the recording backend, which shows that none of the refused specs replaced
  // it.
  EXPECT_EQ(recording_->Events(), Lines{"play " + Path("a.wav")});
}

} // namespace
} // namespace qv
