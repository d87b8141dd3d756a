// The user-visible texts of the toolbar, dock and menu framework: the messages of its exceptions and the default
// captions and hints of its items, each with its string-table number.
#pragma once

namespace qv {

struct TTBResourceString {
  int Id;
  const char* Text;
};

inline constexpr TTBResourceString STBToolbarIndexOutOfBounds{65490, "Toolbar item index out of range"};
inline constexpr TTBResourceString STBToolbarItemReinserted{65491, "Toolbar item already inserted"};
inline constexpr TTBResourceString STBViewerNotFound{
    65492, "An item viewer associated the specified item could not be found"};
// A short hint and an empty long hint, split at the hint separator.
inline constexpr TTBResourceString STBChevronItemMoreButtonsHint{65493, "More Buttons|"};
inline constexpr TTBResourceString STBMRUListItemDefCaption{65494, "(MRU List)"};
inline constexpr TTBResourceString STBMDIWindowItemDefCaption{65495, "(Window List)"};
inline constexpr TTBResourceString STBDockParentNotAllowed{
    65496, "A TTBDock control cannot be placed inside a tool window or another TTBDock"};
inline constexpr TTBResourceString STBDockCannotChangePosition{
    65497, "Cannot change Position of a TTBDock if it already contains controls"};
inline constexpr TTBResourceString STBToolwinNameNotSet{
    65498, "Cannot save dockable window's position because Name property is not set"};
inline constexpr TTBResourceString STBToolwinDockedToNameNotSet{
    65499, "Cannot save dockable window's position because DockedTo's Name property not set"};

} // namespace qv
