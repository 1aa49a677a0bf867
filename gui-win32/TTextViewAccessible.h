#pragma once

struct IAccessible;
class TTextView;

// The text box as assistive technology sees it through MSAA: an editable text (ROLE_SYSTEM_TEXT)
// named after the control, whose value is the whole text, with the focus and read-only states
// and the box's place on screen; the caret is the system caret's own object. Navigation and
// hit testing are the system's standard ones for the window. The caller owns the one reference
// it gets; DisconnectTextViewAccessible cuts the object off from the view before the view goes,
// after which every call answers that the object is gone.
IAccessible* CreateTextViewAccessible(TTextView& AView);
void DisconnectTextViewAccessible(IAccessible* AAccessible) noexcept;
