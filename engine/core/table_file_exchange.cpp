// The file exchange of table maintenance.
#include "engine/core/table_file_exchange.h"

#include "engine/core/data_cursor.h"
#include "engine/storage/file_handler.h"

namespace novrix {

namespace {

TFileExchange::TStepHook& StepHook() {
  static TFileExchange::TStepHook hook;
  return hook;
}

} // namespace

void TFileExchange::SetStepHook(TStepHook hook) { StepHook() = std::move(hook); }

void TFileExchange::Add(std::string_view current, std::string_view backup, std::string_view replacement) {
  files_.push_back({String(current), String(backup), String(replacement)});
}

void TFileExchange::AddOneSided(std::string_view current, std::string_view backup, std::string_view replacement) {
  files_.push_back({String(current), String(backup), String(replacement), true});
}

bool TFileExchange::Exists(const String& name) const {
  TFileHandler file;
  file.FileName = name;
  file.InMemory = inMemory_;
  return file.Exists();
}

void TFileExchange::Rename(const String& from, const String& to) {
  if (StepHook()) StepHook()(step_);
  ++step_;
  TFileHandler file;
  file.FileName = from;
  file.InMemory = inMemory_;
  file.RenameFile(to);
  done_.push_back({from, to});
}

void TFileExchange::Exchange() {
  try {
    for (const TFile& file : files_) {
      TFileHandler backup;
      backup.FileName = file.Backup;
      backup.InMemory = inMemory_;
      if (backup.Exists()) backup.DeleteFile();
      if (!file.OneSided || Exists(file.Current)) Rename(file.Current, file.Backup);
    }
    for (const TFile& file : files_) {
      if (!file.Replacement.empty()) Rename(file.Replacement, file.Current);
    }
  } catch (...) {
    Undo();
    throw;
  }
}

void TFileExchange::Undo() {
  while (!done_.empty()) {
    const TRename rename = done_.back();
    done_.pop_back();
    try {
      TFileHandler file;
      file.FileName = rename.To;
      file.InMemory = inMemory_;
      file.RenameFile(rename.From);
    } catch (...) {
      // The first failure is the one reported; the other files still go back.
    }
  }
}

void TFileExchange::DeleteBackups() {
  for (const TFile& file : files_) {
    TFileHandler backup;
    backup.FileName = file.Backup;
    backup.InMemory = inMemory_;
    if (backup.Exists()) backup.DeleteFile();
  }
}

void DeleteWorkTableQuietly(TDataCursor& work) {
  try {
    work.CloseCursor(false);
    work.DeleteTable();
  } catch (...) {
    // Left behind as litter; see the header.
  }
}

} // namespace novrix
