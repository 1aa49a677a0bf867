/*
 * Declares the binary contract between UI Automation and a text provider: constants, interface ids
 * and abstract COM interfaces, with no behaviour of its own. A client reaches the Value or Text
 * interface through its pattern id and then works through that interface. The Text interface hands
 * out text ranges, singly or in a SAFEARRAY, and a range can lead back to its element through
 * GetEnclosingElement. Calls go by position in the virtual table, so the order and signatures of
 * the methods must stay exactly as they are.
 */
#pragma once

// What UI Automation's providers need that mingw-w64's headers leave out, as the system defines
// it: the ids of the patterns, properties, control types and events the text box uses, and the
// Value, Text and text range provider interfaces.
#include "Win32.h"
// After windows.h, which it needs.
#include <uiautomationcore.h>

namespace Uia {

// Pattern, property, control type and event ids are all plain int, so the compiler accepts one
// kind where another is meant.
constexpr int ValuePatternId = 10002;
constexpr int TextPatternId = 10014;
constexpr int ControlTypePropertyId = 30003;
constexpr int NamePropertyId = 30005;
constexpr int HasKeyboardFocusPropertyId = 30008;
constexpr int IsKeyboardFocusablePropertyId = 30009;
constexpr int AutomationIdPropertyId = 30011;
constexpr int IsTextPatternAvailablePropertyId = 30040;
constexpr int IsValuePatternAvailablePropertyId = 30043;
constexpr int EditControlTypeId = 50004;
constexpr int TextSelectionChangedEventId = 20014;
constexpr int TextChangedEventId = 20015;
constexpr int UseComThreading = 0x20;
// The literal is too large for a signed 32-bit value, hence the cast. The result is negative, so
// FAILED() is true for it and for the two codes below.
constexpr HRESULT ElementNotAvailable = static_cast<HRESULT>(0x80040201);
constexpr HRESULT ElementNotEnabled = static_cast<HRESULT>(0x80040200);
constexpr HRESULT InvalidOperation = static_cast<HRESULT>(0x80131509);

// The values follow from position: UnitCharacter is 0, UnitLine 3 and UnitDocument 6. Inserting or
// reordering a name would change what an incoming AUnit means.
enum TTextUnit : int {
  UnitCharacter,
  UnitFormat,
  UnitWord,
  UnitLine,
  UnitParagraph,
  UnitPage,
  UnitDocument
};
enum TEndpoint : int { EndpointStart, EndpointEnd };

// RangeFromPoint takes this by value, so the size and order of its two doubles are part of the
// call.
struct TUiaPoint {
  double X;
  double Y;
};

constexpr IID IidValueProvider = {
    0xc7935180, 0x6fb3, 0x4201, {0xb1, 0x74, 0x7d, 0xf7, 0x3a, 0xdb, 0xf6, 0x4a}};
constexpr IID IidTextProvider = {
    0x3589c92c, 0x63f3, 0x4367, {0x99, 0xbb, 0xad, 0xa6, 0x53, 0xb7, 0x7c, 0xf2}};
constexpr IID IidTextRangeProvider = {
    0x5347ad7b, 0xc355, 0x46f8, {0xaf, 0xf5, 0x90, 0x90, 0x33, 0x58, 0x2f, 0x63}};
// Only the id is spelled here; the interface itself comes from uiautomationcore.h.
constexpr IID IidRawElementProviderSimple = {
    0xd6dd68d1, 0x86fd, 0x4332, {0x86, 0x66, 0x9a, 0xbe, 0xde, 0xa2, 0xd2, 0x4c}};

// SetValue's text ends at its first NUL, while the BSTR from get_Value carries its own length and
// is the caller's to free.
struct IValueProviderDeclared : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetValue(LPCWSTR AValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Value(BSTR* AValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* AValue) = 0;
};

// No virtual destructor belongs here or in the other interfaces: it would add entries to the
// virtual table. Lifetime goes through Release.
struct ITextRangeProviderDeclared : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Clone(ITextRangeProviderDeclared** AClone) = 0;
  virtual HRESULT STDMETHODCALLTYPE Compare(ITextRangeProviderDeclared* ARange, BOOL* AResult) = 0;
  // Endpoints and units arrive as plain int, so a value outside TEndpoint or TTextUnit can reach
  // an implementation.
  virtual HRESULT STDMETHODCALLTYPE CompareEndpoints(int AEndpoint,
                                                     ITextRangeProviderDeclared* ATarget,
                                                     int ATargetEndpoint, int* AResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExpandToEnclosingUnit(int AUnit) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAttribute(int AAttribute, VARIANT AValue, BOOL ABackward,
                                                  ITextRangeProviderDeclared** AFound) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindText(BSTR AText, BOOL ABackward, BOOL AIgnoreCase,
                                             ITextRangeProviderDeclared** AFound) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAttributeValue(int AAttribute, VARIANT* AValue) = 0;
  // The array holds doubles, four to a rectangle: left, top, width and height. A range over two
  // rows with one rectangle each gives eight.
  virtual HRESULT STDMETHODCALLTYPE GetBoundingRectangles(SAFEARRAY** ARectangles) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEnclosingElement(IRawElementProviderSimple** AElement) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetText(int AMaxLength, BSTR* AText) = 0;
  // AMoved takes the units really moved, negative for backwards: asked for -5 with only 3 units
  // before it, a range reports -3.
  virtual HRESULT STDMETHODCALLTYPE Move(int AUnit, int ACount, int* AMoved) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveEndpointByUnit(int AEndpoint, int AUnit, int ACount,
                                                       int* AMoved) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveEndpointByRange(int AEndpoint,
                                                        ITextRangeProviderDeclared* ATarget,
                                                        int ATargetEndpoint) = 0;
  virtual HRESULT STDMETHODCALLTYPE Select() = 0;
  virtual HRESULT STDMETHODCALLTYPE AddToSelection() = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveFromSelection() = 0;
  virtual HRESULT STDMETHODCALLTYPE ScrollIntoView(BOOL AAlignToTop) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetChildren(SAFEARRAY** AChildren) = 0;
};

struct ITextProviderDeclared : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetSelection(SAFEARRAY** ARanges) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVisibleRanges(SAFEARRAY** ARanges) = 0;
  virtual HRESULT STDMETHODCALLTYPE RangeFromChild(IRawElementProviderSimple* AChild,
                                                   ITextRangeProviderDeclared** ARange) = 0;
  virtual HRESULT STDMETHODCALLTYPE RangeFromPoint(TUiaPoint APoint,
                                                   ITextRangeProviderDeclared** ARange) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DocumentRange(ITextRangeProviderDeclared** ARange) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SupportedTextSelection(int* ASelection) = 0;
};

}  // namespace Uia
