// Whether a form's captions fit: each label's, check box's, radio button's, button's and group box's text, and the
// date or time a picker shows beside its button, fits its control, measured with the fonts the program really draws with (the accelerator's '&' not counted; a check box's or
// radio button's box and gap beside it; a word-wrapped label's wrapped height), every control lies inside its
// parent's client area (a group box's inside its frame), and no shown control overlaps a shown sibling (a label
// grown to its text over the edit beside it), so no text is cut or drawn over an edge or another control. Hidden
// controls are measured too (they are shown in other states), but only shown ones are compared with their
// siblings: pages and alternatives share one place.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/canvas/draw_text.h"
#include "platform/forms/comctrls.h"
#include "platform/forms/control_support.h"
#include "platform/forms/stdctrls.h"

namespace qv::testing {

constexpr int kBoxAndGap = 13 + 4;  // a check box's or radio button's box and the gap before its caption
constexpr int kGroupFrame = 2;      // a group box's etched frame, inside its bounds
constexpr int kGroupTitleLeft = 8;  // where a group box's title starts
constexpr int kPickerAround = 2 * 2 + 2 + 17;  // a picker's client edge, its text's margin and its button

// The caption as drawn with accelerator prefixes: "&&" shows one '&', a single '&' underlines the next letter.
inline std::string Shown(const String& caption) {
  std::string shown;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&' && i + 1 < caption.size()) ++i;
    shown += caption[i];
  }
  return shown;
}

// What of `control` does not fit, described for the failure message; empty when it fits.
inline std::string CaptionFault(TControl& control) {
  const int width = control.Width();
  if (auto* label = dynamic_cast<TLabel*>(&control)) {
    const std::string text = label->ShowAccelChar() ? Shown(label->Caption()) : std::string(label->Caption());
    TextMeasure measure(label->Font());
    if (label->WordWrap()) {
      TRect r{0, 0, width, 0};
      measure.Calc(text, r, DT_WORDBREAK | DT_NOPREFIX);
      if (r.Height() > control.Height()) return "wrapped height " + std::to_string(r.Height());
      return "";
    }
    const int need = measure.Width(text);
    return need > width ? "text width " + std::to_string(need) : "";
  }
  int need = 0;
  if (auto* box = dynamic_cast<TButtonControl*>(&control)) {
    TextMeasure measure(box->Font());
    if (box->WordWrap()) {
      TRect r{0, 0, width - kBoxAndGap, 0};
      measure.Calc(std::string(box->Caption()), r, DT_WORDBREAK);
      if (r.Height() > control.Height()) return "wrapped height " + std::to_string(r.Height());
      return "";
    }
    need = kBoxAndGap + measure.Width(Shown(box->Caption()));
  } else if (auto* button = dynamic_cast<TButton*>(&control)) {
    need = TextMeasure(button->Font()).Width(Shown(button->Caption()));
  } else if (auto* picker = dynamic_cast<TDateTimePicker*>(&control)) {
    need = kPickerAround + TextMeasure(picker->Font()).Width(std::string(picker->DisplayText()));
  } else if (auto* group = dynamic_cast<TGroupBox*>(&control)) {
    if (group->Caption().empty()) return "";
    need = 2 * kGroupTitleLeft + TextMeasure(group->Font()).Width(Shown(group->Caption()));
  }
  return need > width ? "needs " + std::to_string(need) : "";
}

// Checks the captions of the controls inside `parent`, at any depth, and that each lies in its parent's client area.
inline void ExpectCaptionsFit(TWinControl& parent, const std::string& form) {
  TRect area = parent.ClientRect();
  if (dynamic_cast<TGroupBox*>(&parent) != nullptr) {
    area = {area.Left + kGroupFrame, area.Top, area.Right - kGroupFrame, area.Bottom - kGroupFrame};
  }
  for (int i = 0; i < parent.ControlCount(); ++i) {
    TControl& control = *parent.Controls(i);
    const std::string where = form + " " + std::string(control.Name()) + " (" + std::string(control.Caption()) + ")";
    EXPECT_EQ(CaptionFault(control), "") << where << " is " << control.Width() << " wide";
    EXPECT_TRUE(control.Left() >= area.Left && control.Top() >= area.Top &&
                control.Left() + control.Width() <= area.Right && control.Top() + control.Height() <= area.Bottom)
        << where << " at " << control.Left() << "," << control.Top() << " " << control.Width() << "x"
        << control.Height() << " leaves " << std::string(parent.Name()) << "'s area " << area.Left << ","
        << area.Top << "-" << area.Right << "," << area.Bottom;
    if (auto* inner = dynamic_cast<TWinControl*>(&control)) ExpectCaptionsFit(*inner, form);
    for (int j = 0; j < i && control.Visible(); ++j) {
      const TControl& other = *parent.Controls(j);
      if (!other.Visible()) continue;
      const bool apart = control.Left() >= other.Left() + other.Width() || other.Left() >= control.Left() + control.Width() ||
                         control.Top() >= other.Top() + other.Height() || other.Top() >= control.Top() + control.Height();
      EXPECT_TRUE(apart) << where << " at " << control.Left() << "," << control.Top() << " " << control.Width() << "x"
                         << control.Height() << " overlaps " << std::string(other.Name()) << " at " << other.Left()
                         << "," << other.Top() << " " << other.Width() << "x" << other.Height();
    }
  }
}

} // namespace qv::testing
