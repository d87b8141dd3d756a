// The common dialogs as components: file open and save, font, print and find. Each holds the properties the
// program sets before `Execute` and reads after it; `Execute` goes through the dialog service, a process-wide
// object the program installs once at start (tests install answerers; installing null restores the default, which
// answers every dialog as cancelled). A service that confirms a file dialog asks `DoCanClose` first; the find
// dialog's service runs `DoFind` for each search the user asks for.
//
// User-interface thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/canvas/graphics.h"
#include "platform/forms/forms.h"

namespace qv {

class TOpenDialog;
class TFontDialog;
class TPrintDialog;
class TFindDialog;

class TDialogService {
public:
  virtual ~TDialogService() = default;
  // Each shows its dialog and answers whether the user confirmed it, with the dialog's properties set to the
  // user's choice. A save dialog comes as a TOpenDialog whose IsSaveDialog is true.
  virtual bool ExecuteFile(TOpenDialog& dialog) = 0;
  virtual bool ExecuteFont(TFontDialog& dialog) = 0;
  virtual bool ExecutePrint(TPrintDialog& dialog) = 0;
  virtual bool ExecuteFind(TFindDialog& dialog) = 0;
};

std::shared_ptr<TDialogService> SetDialogService(std::shared_ptr<TDialogService> service);

class TCommonDialog : public TComponent {
public:
  explicit TCommonDialog(TComponent* owner) : TComponent(owner) {}
  String ClassName() const override { return "TCommonDialog"; }
  virtual bool Execute() = 0;
  std::intptr_t HelpContext() const { return helpContext_; }
  void SetHelpContext(std::intptr_t context) { helpContext_ = context; }

protected:
  // A reference of its own, so that a service replaced while it answers lives until it has.
  static std::shared_ptr<TDialogService> Service();

private:
  std::intptr_t helpContext_ = 0;
};

enum class TOpenOption {
  ofReadOnly, ofOverwritePrompt, ofHideReadOnly, ofNoChangeDir, ofShowHelp, ofNoValidate, ofAllowMultiSelect,
  ofExtensionDifferent, ofPathMustExist, ofFileMustExist, ofCreatePrompt, ofShareAware, ofNoReadOnlyReturn,
  ofNoTestFileCreate, ofNoNetworkButton, ofNoLongNames, ofOldStyleDialog, ofNoDereferenceLinks,
  ofEnableIncludeNotify, ofEnableSizing,
  // Lists hidden folders and files (names starting with "."), which are left out otherwise.
  ofForceShowHidden
};
using TOpenOptions = TSet<TOpenOption>;

class TOpenDialog : public TCommonDialog {
public:
  explicit TOpenDialog(TComponent* owner) : TCommonDialog(owner) {}
  String ClassName() const override { return "TOpenDialog"; }
  bool Execute() override { return Service()->ExecuteFile(*this); }
  virtual bool IsSaveDialog() const { return false; }

  // Runs OnCanClose; answers whether the dialog may close with the current choice.
  bool DoCanClose();

  // The chosen file in Windows-1252 ('?' for each character the code page lacks) and as the file system names it
  // (UTF-8): open a chosen file by OSFileName, which is its real name even when FileName cannot show it.
  String FileName;
  std::string OSFileName;
  // The chosen files (one, unless ofAllowMultiSelect).
  std::vector<String> Files;
  // Pairs of "description|pattern", separated by "|".
  String Filter;
  // 1-based.
  int FilterIndex = 1;
  String InitialDir;
  String DefaultExt;
  String Title;
  TOpenOptions Options{TOpenOption::ofHideReadOnly, TOpenOption::ofEnableSizing};
  TCloseQueryEvent OnCanClose;
};

class TSaveDialog : public TOpenDialog {
public:
  explicit TSaveDialog(TComponent* owner) : TOpenDialog(owner) {}
  String ClassName() const override { return "TSaveDialog"; }
  bool IsSaveDialog() const override { return true; }
};

enum class TFontDialogOption {
  fdAnsiOnly, fdTrueTypeOnly, fdEffects, fdFixedPitchOnly, fdForceFontExist, fdNoFaceSel, fdNoOEMFonts,
  fdNoSimulations, fdNoSizeSel, fdNoStyleSel, fdNoVectorFonts, fdShowHelp, fdWysiwyg, fdLimitSize, fdScalableOnly,
  fdApplyButton
};
using TFontDialogOptions = TSet<TFontDialogOption>;

class TFontDialog : public TCommonDialog {
public:
  explicit TFontDialog(TComponent* owner) : TCommonDialog(owner) {}
  String ClassName() const override { return "TFontDialog"; }
  bool Execute() override { return Service()->ExecuteFont(*this); }

  TFont& Font() { return font_; }
  // Point sizes offered while fdLimitSize is set (0: no limit).
  int MinFontSize = 0;
  int MaxFontSize = 0;
  TFontDialogOptions Options{TFontDialogOption::fdEffects};

private:
  TFont font_;
};

enum class TPrintRange { prAllPages, prSelection, prPageNums };
enum class TPrintDialogOption { poPrintToFile, poPageNums, poSelection, poWarning, poHelp, poDisablePrintToFile };
using TPrintDialogOptions = TSet<TPrintDialogOption>;

class TPrintDialog : public TCommonDialog {
public:
  explicit TPrintDialog(TComponent* owner) : TCommonDialog(owner) {}
  String ClassName() const override { return "TPrintDialog"; }
  bool Execute() override { return Service()->ExecutePrint(*this); }

  int Copies = 1;
  bool Collate = false;
  int FromPage = 0;
  int ToPage = 0;
  int MinPage = 0;
  int MaxPage = 0;
  TPrintRange PrintRange = TPrintRange::prAllPages;
  TPrintDialogOptions Options;
};

enum class TFindOption {
  frDown, frFindNext, frHideMatchCase, frHideWholeWord, frHideUpDown, frMatchCase, frDisableMatchCase,
  frDisableUpDown, frDisableWholeWord, frReplace, frReplaceAll, frWholeWord, frShowHelp
};
using TFindOptions = TSet<TFindOption>;

class TFindDialog : public TCommonDialog {
public:
  explicit TFindDialog(TComponent* owner) : TCommonDialog(owner) {}
  String ClassName() const override { return "TFindDialog"; }
  bool Execute() override { return Service()->ExecuteFind(*this); }
  // Runs OnFind (the user asked for the next match).
  void DoFind();

  String FindText;
  TFindOptions Options{TFindOption::frDown};
  TNotifyEvent OnFind;
};

} // namespace qv
