// Backends that play nothing and write down what they are asked instead, one line per event: "play <path>",
// "refused <path>: <reason>", "purge", "volume <n> mute <0|1>". `TLogBackend` appends the lines to a file (for the
// program's tests and reviewers, `log:FILE`); the recording backend (recording_backend.h) keeps them in memory.
// Both have a mixer that remembers what was set (65535, not muted, at first) and writes a line for every Set.
//
// The journal is shared by the backend and the mixers it opened, so a mixer may outlive its backend. All members
// are thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "platform/sound/sound_backend.h"

namespace qv {

class TEventJournal {
public:
  virtual ~TEventJournal() = default;
  void Add(const String& line);
  // The fake mixer: nothing when the machine is to have none.
  std::optional<TSpeakerLevel> Mixer() const;
  // Sets the fake mixer without writing a line (tests arrange the machine this way).
  void SetMixer(std::optional<TSpeakerLevel> level);
  // Sets the fake mixer's level and writes its line.
  void SetLevel(TSpeakerLevel level);

protected:
  // Called with the journal's lock held, in the order of the events.
  virtual void Write(const String& line) = 0;

private:
  mutable std::mutex mutex_;
  std::optional<TSpeakerLevel> mixer_ = TSpeakerLevel{kSpeakerVolumeMax, false};
};

class TEventBackend : public TSoundBackend {
public:
  explicit TEventBackend(std::shared_ptr<TEventJournal> journal) : journal_(std::move(journal)) {}
  void Refused(const String& path, const String& reason) override;
  void Purged() override;
  std::unique_ptr<TSpeakerMixer> OpenMixer() override;

protected:
  TEventJournal& Journal() const { return *journal_; }

private:
  std::shared_ptr<TEventJournal> journal_;
};

class TLogBackend final : public TEventBackend {
public:
  // Nothing, and `reason` set, when `path` cannot be opened for appending.
  static std::unique_ptr<TLogBackend> Open(const String& path, String& reason);
  // Writes the play line; the file ends at once.
  TPlayResult Play(const String& path, const TWaveFile& wave, TPlayControl& control, bool noWait) override;
  void Interrupt() override {}

private:
  using TEventBackend::TEventBackend;
};

} // namespace qv
