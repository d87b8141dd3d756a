// Runs the qvplay program and checks what it prints and its exit status.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sys/wait.h>

#include "platform/os/testing/test_folder.h"
#include "platform/sound/tests/wave_builder.h"
#include "platform/sound/wave_file.h"

namespace {

// Status stays -1 when the program could not be started or did not exit normally, a value no exit
// status can equal.
struct Outcome {
  std::string Out;
  int Status = -1;
};

// Single quotes keep the shell from expanding spaces, "$" or "*". A quote inside closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& arg) {
  std::string q = "'";
  for (const char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the program through the shell with standard error dropped, so Out holds standard output
// alone.
Outcome Qvplay(const std::vector<std::string>& args) {
  std::string command = QV_QVPLAY;
  for (const std::string& a : args) command += " " + Quote(a);
  command += " 2>/dev/null";
  Outcome run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[512];
  // Reads to the end of the output before pclose waits, so the program cannot block on a full
  // pipe.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.Out.append(buffer, n);
  const int status = ::pclose(pipe);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Members are built in the order declared, so folder_ must stay above dir_, which asks it for its
// path. GoogleTest makes a new fixture for each test.
class QvplayTest : public ::testing::Test {
protected:
  QvplayTest() {
    // "WAVX" where "WAVE" belongs gives the refusal the test expects. The size bytes hold no zero,
    // since streaming a literal stops at its first zero byte.
    std::ofstream(Path("bad.wav")) << "RIFF\x04\x01\x01\x01WAVX";
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  const std::string sounds_ = QV_SHIPPED_SOUNDS;
  const std::string five_ = sounds_ + "/qvsnd-5.wav";
  const std::string ring_ = sounds_ + "/qvsnd-ic.wav";
  const qv::testing::TestFolder folder_;
  const std::string dir_ = folder_.Path();
};

TEST_F(QvplayTest, PrintsWhatItDidAndExitsWithItsStatus) {
  const struct {
    std::vector<std::string> Args;
    std::string Out; // a regular expression
    int Status;
  } cases[] = {
      {{"--info", five_}, "pcm 22050 Hz 16 bit 1 ch [0-9]+ frames\n", 0},
      {{"--info", Path("bad.wav")}, "refused " + Path("bad.wav") + ": not a WAVE file\n", 1},
      {{"--backend", "null", five_, Path("missing.wav")},
       "played " + five_ + "\nrefused " + Path("missing.wav") + ": No such file or directory\n", 1},
      {{"--backend", "log:" + Path("log"), "--async", five_, ring_}, "played " + five_ + "\nplayed " + ring_ + "\n", 0},
      {{"--mixer", "--backend", "log:" + Path("log"), "--set", "1000", "--mute", "1"}, "volume=1000 mute=1\n", 0},
      {{"--mixer", "--backend", "log:" + Path("log"), "--set", "65535"}, "volume=65535 mute=0\n", 0},
      {{"--mixer", "--backend", "null"}, "no mixer\n", 0},
      {{"--help"}, "usage:\n(.|\n)*qvplay --mixer(.|\n)*", 0},
  };
  // The order of the cases matters: three of them append to one log, which is compared as a whole
  // after the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args.front() + " " + c.Args.back());
    const Outcome run = Qvplay(c.Args);
    EXPECT_TRUE(std::regex_match(run.Out, std::regex(c.Out))) << run.Out;
    EXPECT_EQ(run.Status, c.Status);
  }
  // The log shows that the backend got the events in order, and that --set without --mute passed
  // on the mute state it had read: 0 in a new process, though the run before had set 1.
  EXPECT_EQ(ReadText(Path("log")), "play " + five_ + "\nplay " + ring_ + "\nvolume 1000 mute 1\nvolume 65535 mute 0\n");
}

TEST_F(QvplayTest, UsageErrorsExitWith2) {
  const std::vector<std::string> cases[] = {
      {},
      {"--async"},
      {"--info"},
      {"--info", five_, ring_},
      {"--backend", "pulse", five_},
      {"--backend", "log:/nonexistent-dir/log", five_},
      {"--loud", five_},
      {"--mixer", "--mute", "1"},
      {"--mixer", "--set", "65536"},
      {"--mixer", "--set", "-1"},
      {"--mixer", "--set", "10", "--mute", "2"},
      {"--mixer", five_},
  };
  // Besides status 2, standard output must be empty, as the message and the help go to standard
  // error. 65536 is the first volume above the range.
  for (const auto& args : cases) {
    SCOPED_TRACE(args.empty() ? std::string("(none)") : args.back());
    const Outcome run = Qvplay(args);
    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(run.Out, "");
  }
}

// Through alsa-lib's file plugin, the tool plays exactly the samples of the file.
TEST_F(QvplayTest, PlaysTheShippedRingThroughAlsa) {
  const std::string out = Path("ring.raw");
  const Outcome run = Qvplay({"--backend", "alsa:file:FILE=" + out + ",FORMAT=raw", ring_});
  EXPECT_EQ(run.Out, "played " + ring_ + "\n");
  EXPECT_EQ(run.Status, 0);
  const qv::TWaveFile wave(ring_);
  ASSERT_TRUE(wave.Info());
  // Two bytes per frame hold for 16-bit mono, which this test takes the shipped file to be.
  std::vector<std::uint8_t> samples(wave.Info()->Frames * 2);
  ASSERT_EQ(wave.ReadFrames(0, wave.Info()->Frames, samples), wave.Info()->Frames);
  EXPECT_EQ(ReadText(out), std::string(samples.begin(), samples.end()));
}

} // namespace
