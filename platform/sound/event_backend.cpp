/*
 * Turns what a backend is asked to do into lines of text in a journal, which the backend and its
 * mixers hold through shared pointers. Each line reaches Write under the journal's lock, so
 * concurrent events come out whole and in one order. The fake mixer's level sits behind the same
 * lock.
 */
#include "platform/sound/event_backend.h"

#include <algorithm>
#include <cstdio>

#include "platform/rtl/cp1252.h"

namespace qv {

namespace {

class TEventMixer final : public TSpeakerMixer {
public:
  explicit TEventMixer(std::shared_ptr<TEventJournal> journal) : journal_(std::move(journal)) {}
  // Without a mixer in the journal, for instance one taken away after opening, this reads volume
  // 0, not muted.
  TSpeakerLevel Read() override { return journal_->Mixer().value_or(TSpeakerLevel{}); }
  void Set(TSpeakerLevel level) override {
    // SetLevel stores and writes the level as given, so clipping comes first: 70000 is recorded as
    // 65535.
    level.Volume = std::min(level.Volume, kSpeakerVolumeMax);
    journal_->SetLevel(level);
  }

private:
  std::shared_ptr<TEventJournal> journal_;
};

// Appends each line to the file at once, so that a reader sees every event that happened.
class TFileJournal final : public TEventJournal {
public:
  explicit TFileJournal(std::FILE* file) : file_(file, &std::fclose) {}

protected:
  void Write(const String& line) override {
    std::fprintf(file_.get(), "%s\n", line.c_str());
    // Otherwise the line could stay in the stdio buffer until the file is closed.
    std::fflush(file_.get());
  }

private:
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
};

} // namespace

void TEventJournal::Add(const String& line) {
  std::lock_guard guard(mutex_);
  Write(line);
}

std::optional<TSpeakerLevel> TEventJournal::Mixer() const {
  std::lock_guard guard(mutex_);
  return mixer_;
}

void TEventJournal::SetMixer(std::optional<TSpeakerLevel> level) {
  std::lock_guard guard(mutex_);
  mixer_ = level;
}

void TEventJournal::SetLevel(TSpeakerLevel level) {
  std::lock_guard guard(mutex_);
  mixer_ = level;
  // Calls Write directly, because Add would lock the mutex already held here.
  Write("volume " + std::to_string(level.Volume) + " mute " + (level.Mute ? "1" : "0"));
}

void TEventBackend::Refused(const String& path, const String& reason) {
  journal_->Add("refused " + path + ": " + reason);
}

void TEventBackend::Purged() { journal_->Add("purge"); }

std::unique_ptr<TSpeakerMixer> TEventBackend::OpenMixer() {
  if (!journal_->Mixer()) return nullptr;
  return std::make_unique<TEventMixer>(journal_);
}

std::unique_ptr<TLogBackend> TLogBackend::Open(const String& path, String& reason) {
  // Mode "a" keeps the lines of earlier runs; an empty path is refused without trying to open it.
  std::FILE* file = path.empty() ? nullptr : std::fopen(Cp1252ToUtf8(path).c_str(), "a");
  if (!file) {
    reason = "cannot open the log file \"" + path + "\"";
    return nullptr;
  }
  return std::unique_ptr<TLogBackend>(new TLogBackend(std::make_shared<TFileJournal>(file)));
}

TPlayResult TLogBackend::Play(const String& path, const TWaveFile&, TPlayControl&, bool) {
  Journal().Add("play " + path);
  return {};
}

} // namespace qv
