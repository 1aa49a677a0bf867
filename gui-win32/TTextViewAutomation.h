#pragma once

#include <cstdint>

struct IUnknown;
class TTextView;

// The text box as UI Automation sees it: an Edit control named after the control, with the
// Value pattern (the whole text; setting it replaces the text as one undo step) and the Text
// pattern (the document, the selection, the visible rows, ranges that move by character, word,
// row, line and document, their text and rectangles on screen). The object answers the
// system's questions through the window's WM_GETOBJECT. The caller owns the one reference it
// gets; DisconnectTextViewAutomation cuts the object and its ranges off from the view before the
// view goes, after which every call answers that the element is gone.
IUnknown* CreateTextViewAutomation(TTextView& AView);
void DisconnectTextViewAutomation(IUnknown* AAutomation) noexcept;
// Answers WM_GETOBJECT's UI Automation request with AAutomation (uiautomationcore.dll's
// UiaReturnRawElementProvider); 0 where the system has no UI Automation.
std::intptr_t ReturnTextViewAutomation(void* AWindow, std::uintptr_t AWParam, std::intptr_t ALParam,
                                       IUnknown* AAutomation);
// Tells UI Automation's clients that the text (AText true) or the selection changed; nothing
// when no client listens.
void RaiseTextViewAutomationEvent(IUnknown* AAutomation, bool AText) noexcept;
