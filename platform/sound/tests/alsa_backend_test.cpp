// ALSA playback without a sound card: alsa-lib's "null" device, and its file plugin, which writes what it plays.
#include "platform/sound/alsa_backend.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os/testing/test_folder.h"
#include "platform/sound/play_sound.h"
#include "platform/sound/tests/wave_builder.h"

namespace qv {
namespace {

using test::Bytes;

class AlsaBackendTest : public ::testing::Test {
protected:
  // Runs before the members are destroyed, so whatever still plays is stopped and its thread
  // joined while the test folder exists.
  ~AlsaBackendTest() override { SetSoundBackend(std::make_unique<TNullBackend>()); }

  String Path(const String& name) const { return dir_ + "/" + name; }
  // The ALSA backend writing what it plays, as raw samples in the played format, into `out`.
  static String FileDevice(const String& out) { return "file:FILE=" + out + ",FORMAT=raw"; }

  // Declared before dir_, whose initialiser reads it.
  const qv::testing::TestFolder folder_;
  const String dir_ = folder_.Path();
};

// Compares the output byte for byte, so a conversion, a lost tail or padding after the last frame
// would fail the test.
TEST_F(AlsaBackendTest, TheFilePluginReceivesExactlyTheSamplesOfTheFile) {
  const Bytes tone16 = test::Tone16(440, 22050, 1.0);
  const Bytes tone8 = test::Tone8(440, 22050, 1.0);
  const struct {
    const char* Name;
    Bytes Wave;
    Bytes Samples;
  } cases[] = {
      {"16-bit mono", test::Wave16Mono(tone16), tone16},
      {"8-bit mono", test::Riff({{"fmt ", test::Fmt(1, 1, 22050, 8)}, {"data", tone8}}), tone8},
      {"16-bit stereo at 8 kHz",
       test::Riff({{"fmt ", test::Fmt(1, 2, 8000, 16)}, {"data", test::Tone16(300, 8000, 0.5)}}),
       test::Tone16(300, 8000, 0.5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::WriteFile(Path("in.wav"), c.Wave);
    const String out = Path("out.raw");
    // Output left by the previous case must not pass for this one's.
    std::filesystem::remove(out);
    String reason;
    ASSERT_TRUE(SetSoundBackend("alsa:" + FileDevice(out), reason)) << reason;
    EXPECT_TRUE(PlaySound(Path("in.wav"), SND_FILENAME | SND_NOWAIT));
    SetSoundBackend(std::make_unique<TNullBackend>());
    EXPECT_EQ(test::ReadFile(out), c.Samples);
  }
  // The 8-bit file is the same sound as the 16-bit one, within 8-bit quantisation.
  ASSERT_EQ(tone8.size() * 2, tone16.size());
  for (std::size_t i = 0; i < tone8.size(); ++i) {
    // Samples are stored low byte first: the bytes 0x34 0x12 give 0x1234, that is 4660.
    const auto s16 = static_cast<std::int16_t>(tone16[2 * i] | (tone16[2 * i + 1] << 8));
    // 8-bit samples are unsigned with silence at 128, so 192 becomes (192 - 128) * 256 = 16384.
    // The tolerance of 256 is one 8-bit step.
    ASSERT_NEAR((tone8[i] - 128) * 256, s16, 256) << "sample " << i;
  }
}

TEST_F(AlsaBackendTest, TheNullDevicePlaysAndHasNoMixer) {
  test::WriteFile(Path("in.wav"), test::Wave16Mono(test::Tone16(440, 8000, 0.2), 8000));
  String reason;
  ASSERT_TRUE(SetSoundBackend("alsa:null", reason)) << reason;
  EXPECT_TRUE(PlaySound(Path("in.wav"), SND_FILENAME));
  EXPECT_TRUE(PlaySound(Path("in.wav"), SND_ASYNC | SND_FILENAME));
  // Answers true whether the asynchronous playback is still running or has already ended; in the
  // first case it returns only after that playback has stopped.
  EXPECT_TRUE(PlaySound("", SND_PURGE));
  // The service refuses this file before the backend's Play is reached.
  EXPECT_FALSE(PlaySound(Path("missing.wav"), SND_FILENAME));
}

// The ALSA backend, telling the test when a purge has asked the playback to stop.
class SignallingAlsa final : public TSoundBackend {
public:
  explicit SignallingAlsa(String device) : alsa_(std::move(device)) {}
  TPlayResult Play(const String& path, const TWaveFile& wave, TPlayControl& control, bool noWait) override {
    return alsa_.Play(path, wave, control, noWait);
  }
  void Interrupt() override {
    // Signals before passing the call on, so the reading thread is released however long the ALSA
    // call takes. The service has set Stop by then. A promise can be set only once, so an instance
    // serves a single Interrupt.
    stopAsked_.set_value();
    alsa_.Interrupt();
  }
  void Refused(const String&, const String&) override {}
  void Purged() override {}
  std::unique_ptr<TSpeakerMixer> OpenMixer() override { return nullptr; }
  std::future<void> StopAsked() { return stopAsked_.get_future(); }

private:
  TAlsaBackend alsa_;
  std::promise<void> stopAsked_;
};

// The purge has to take effect while the writer is held back by a full pipe. Reading, playing and
// purging each need their own thread, since each waits for another.
TEST_F(AlsaBackendTest, APurgeFromAnotherThreadCutsATenSecondFileShort) {
  const Bytes tone = test::Tone16(440, 22050, 10.0);
  test::WriteFile(Path("long.wav"), test::Wave16Mono(tone));
  // The plugin writes into a pipe that this thread reads: the playback cannot run ahead of the reader.
  const String pipe = Path("out.pipe");
  // The pipe must exist before the playback opens that path.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  auto backend = std::make_unique<SignallingAlsa>(FileDevice(pipe));
  // Taken now because the service owns the backend after the next statement; a promise hands out
  // its future only once.
  std::future<void> stopAsked = backend->StopAsked();
  // Installing the object directly skips the probe that a spec such as "alsa:DEVICE" makes, so the
  // playback alone opens the pipe.
  SetSoundBackend(std::move(backend));

  // Opening a pipe for reading waits for a writer and the other way round, so the playback must
  // start on another thread before the open below.
  auto played = std::async(std::launch::async, [&] { return PlaySound(Path("long.wav"), SND_FILENAME | SND_NOWAIT); });
  const int fd = ::open(pipe.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  Bytes written;
  std::uint8_t block[4096];
  std::future<bool> purged;
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    // Zero means that the playback has closed its end of the pipe, which is the normal way out of
    // the loop.
    if (n <= 0) break;
    written.insert(written.end(), block, block + n);
    // The future is valid once the purge has been launched, so that happens once, after at least
    // 8192 bytes or about 0.19 s of sound.
    if (!purged.valid() && written.size() >= 8192) {
      // PlaySound returns from a purge only when the playback has ended, and the playback may need
      // this thread to empty the pipe. Purging from here would block both.
      purged = std::async(std::launch::async, [] { return PlaySound("", SND_PURGE); });
      // The writer waits on the full pipe meanwhile; what it writes from now on is at most what it holds.
      stopAsked.wait();
    }
  }
  ::close(fd);
  // Fails if the playback ended before the purge was launched; get on an invalid future is not
  // allowed.
  ASSERT_TRUE(purged.valid());
  EXPECT_TRUE(purged.get());
  // A playback cut short by a purge still answers true.
  EXPECT_TRUE(played.get());
  // Ten seconds are 441000 bytes, so the limit is 110250. With Linux's usual pipe of 65536 bytes,
  // the output stays below it: under 12288 read before the purge, plus what the pipe holds.
  EXPECT_LT(written.size(), tone.size() / 4);
  const auto differs = std::mismatch(written.begin(), written.end(), tone.begin());
  EXPECT_EQ(differs.first, written.end()) << "not a prefix of the file: " << written.size() << " bytes, byte "
                                          << (differs.first - written.begin()) << " differs";
}

TEST_F(AlsaBackendTest, ADeviceThatDoesNotOpenSelectsTheNullBackendAndSaysSoOnce) {
  test::WriteFile(Path("in.wav"), test::Wave16Mono(test::Bytes(100, 0)));
  ::testing::internal::CaptureStderr();
  String reason;
  // True although the device fails: MakeBackend then returns a null backend, and false is kept for
  // specs that yield no backend.
  const bool chosen = SetSoundBackend("alsa:hw:99", reason);
  const bool first = PlaySound(Path("in.wav"), SND_FILENAME | SND_NOWAIT);
  const bool second = PlaySound(Path("in.wav"), SND_FILENAME | SND_NOWAIT);
  // Results are collected first and checked after the capture ends, so that failure messages
  // cannot mix with the captured text.
  const bool mixer = OpenSpeakerMixer() != nullptr;
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(chosen);
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  EXPECT_FALSE(mixer);
  EXPECT_TRUE(said.starts_with("sound: ALSA device \"hw:99\" does not open: ")) << said;
  EXPECT_TRUE(said.ends_with("; sounds are not played\n")) << said;
  // The message comes from choosing the backend, so the two plays add no further line.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

// The device number after the comma is dropped and "plughw" becomes "hw"; names of other kinds
// fall back to "default".
TEST(AlsaMixerCard, IsTheCardOfTheDevice) {
  const std::pair<const char*, const char*> cases[] = {
      {"default", "default"}, {"hw:1,0", "hw:1"},   {"plughw:2,3", "hw:2"},
      {"hw:0", "hw:0"},       {"null", "default"}, {"file:FILE=x,FORMAT=raw", "default"},
  };
  for (const auto& [device, card] : cases) EXPECT_EQ(MixerCardOf(device), card) << device;
}

} // namespace
} // namespace qv
