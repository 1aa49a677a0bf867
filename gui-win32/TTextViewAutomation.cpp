/*
 * Presents the text box to UI Automation as an element with the Value and Text patterns.
 * TAutomation answers for the box and hands out TRange objects, which store two offsets and reach
 * the view through their owner. A range holds a reference on its element, while the element only
 * borrows the view; after Disconnect, methods that need the view answer ElementNotAvailable.
 * Offsets can outlast the text they were made for, so range methods clamp them before they read or
 * walk the text. The system library is loaded at run time, and its entry points are tested before
 * use.
 */
#include "TTextViewAutomation.h"

#include <algorithm>
#include <climits>
#include <new>
#include <string>
#include <vector>

#include "TTextView.h"
#include "UiaDeclarations.h"
#include "Win32.h"

namespace {

using namespace Uia;

// uiautomationcore.dll's entry points, looked up once: mingw-w64 has no import library for it,
// and a system without it answers nothing.
struct TUiaCore {
  using TReturn = LRESULT(WINAPI*)(HWND, WPARAM, LPARAM, IRawElementProviderSimple*);
  using THost = HRESULT(WINAPI*)(HWND, IRawElementProviderSimple**);
  using TRaise = HRESULT(WINAPI*)(IRawElementProviderSimple*, int);
  using TListening = BOOL(WINAPI*)();
  using TNotSupported = HRESULT(WINAPI*)(IUnknown**);
  // Each pointer stays null when the library or that export is missing, so test it before calling.
  TReturn Return = nullptr;
  THost Host = nullptr;
  TRaise Raise = nullptr;
  TListening Listening = nullptr;
  TNotSupported NotSupported = nullptr;

  static const TUiaCore& Get() {
    // A local static is initialized once, at first use, even when several threads arrive together.
    // The module is never freed because the pointers stay in use until the process ends.
    static const TUiaCore core = [] {
      TUiaCore made;
      HMODULE module = LoadLibraryW(L"uiautomationcore.dll");
      if (module == nullptr) return made;
      // The casts hide any mismatch from the compiler, so the declared signatures and calling
      // convention must agree exactly with the library's exports.
      made.Return = reinterpret_cast<TReturn>(
          reinterpret_cast<void*>(GetProcAddress(module, "UiaReturnRawElementProvider")));
      made.Host = reinterpret_cast<THost>(
          reinterpret_cast<void*>(GetProcAddress(module, "UiaHostProviderFromHwnd")));
      made.Raise = reinterpret_cast<TRaise>(
          reinterpret_cast<void*>(GetProcAddress(module, "UiaRaiseAutomationEvent")));
      made.Listening = reinterpret_cast<TListening>(
          reinterpret_cast<void*>(GetProcAddress(module, "UiaClientsAreListening")));
      made.NotSupported = reinterpret_cast<TNotSupported>(
          reinterpret_cast<void*>(GetProcAddress(module, "UiaGetReservedNotSupportedValue")));
      return made;
    }();
    return core;
  }
};

BSTR Bstr(std::u16string_view AText) {
  return SysAllocStringLen(WidePointer(AText), static_cast<UINT>(AText.size()));
}

// TRange keeps a reference to its element, whose class is still incomplete here. The TRange
// members that use it are therefore defined after TAutomation.
class TAutomation;

// A range of the text, [Start, End), kept valid against the text's length as it changes.
class TRange final : public ITextRangeProviderDeclared {
 public:
  TRange(TAutomation& AOwner, std::size_t AStart, std::size_t AEnd);
  ~TRange();
  TRange(const TRange&) = delete;
  TRange& operator=(const TRange&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID AId, void** AObject) override {
    if (AObject == nullptr) return E_POINTER;
    if (IsEqualIID(AId, IID_IUnknown) || IsEqualIID(AId, IidTextRangeProvider)) {
      *AObject = static_cast<ITextRangeProviderDeclared*>(this);
      AddRef();
      return S_OK;
    }
    *AObject = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&FReferences); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&FReferences);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE Clone(ITextRangeProviderDeclared** AClone) override;
  HRESULT STDMETHODCALLTYPE Compare(ITextRangeProviderDeclared* ARange, BOOL* AResult) override;
  HRESULT STDMETHODCALLTYPE CompareEndpoints(int AEndpoint, ITextRangeProviderDeclared* ATarget,
                                             int ATargetEndpoint, int* AResult) override;
  HRESULT STDMETHODCALLTYPE ExpandToEnclosingUnit(int AUnit) override;
  HRESULT STDMETHODCALLTYPE FindAttribute(int, VARIANT, BOOL,
                                          ITextRangeProviderDeclared** AFound) override {
    if (AFound == nullptr) return E_POINTER;
    *AFound = nullptr;
    // Null with success means that no match was found; the text offers no attributes to search by.
    return Alive() ? S_OK : ElementNotAvailable;
  }
  HRESULT STDMETHODCALLTYPE FindText(BSTR AText, BOOL ABackward, BOOL AIgnoreCase,
                                     ITextRangeProviderDeclared** AFound) override;
  HRESULT STDMETHODCALLTYPE GetAttributeValue(int AAttribute, VARIANT* AValue) override;
  HRESULT STDMETHODCALLTYPE GetBoundingRectangles(SAFEARRAY** ARectangles) override;
  HRESULT STDMETHODCALLTYPE GetEnclosingElement(IRawElementProviderSimple** AElement) override;
  HRESULT STDMETHODCALLTYPE GetText(int AMaxLength, BSTR* AText) override;
  HRESULT STDMETHODCALLTYPE Move(int AUnit, int ACount, int* AMoved) override;
  HRESULT STDMETHODCALLTYPE MoveEndpointByUnit(int AEndpoint, int AUnit, int ACount,
                                               int* AMoved) override;
  HRESULT STDMETHODCALLTYPE MoveEndpointByRange(int AEndpoint, ITextRangeProviderDeclared* ATarget,
                                                int ATargetEndpoint) override;
  HRESULT STDMETHODCALLTYPE Select() override;
  // The box has a single selection, so a range can't be added to it or taken out of it; Select
  // replaces it whole.
  HRESULT STDMETHODCALLTYPE AddToSelection() override { return InvalidOperation; }
  HRESULT STDMETHODCALLTYPE RemoveFromSelection() override { return InvalidOperation; }
  HRESULT STDMETHODCALLTYPE ScrollIntoView(BOOL AAlignToTop) override;
  // The array is empty because the text has no embedded elements.
  HRESULT STDMETHODCALLTYPE GetChildren(SAFEARRAY** AChildren) override {
    if (AChildren == nullptr) return E_POINTER;
    *AChildren = SafeArrayCreateVector(VT_UNKNOWN, 0, 0);
    return Alive() ? S_OK : ElementNotAvailable;
  }

 private:
  bool Alive() const noexcept;
  // Dereferences the owner's pointer without a test, so call it only after Alive has answered
  // true.
  TTextView& View() const noexcept;
  // The range's ends clamped to the text as it is now.
  void Clamp();
  // Any value other than EndpointStart picks the end. The result is a reference, so callers can
  // also assign the endpoint through it.
  std::size_t& EndpointOf(int AEndpoint) noexcept {
    return AEndpoint == EndpointStart ? FStart : FEnd;
  }
  // The start of the unit AUnit after / before AOffset (AOffset itself at the text's end / start).
  std::size_t NextStop(std::size_t AOffset, int AUnit) const;
  std::size_t PreviousStop(std::size_t AOffset, int AUnit) const;
  // The unit AUnit that holds AOffset.
  TTextRange UnitAround(std::size_t AOffset, int AUnit) const;

  // The creator's reference. A new range can go straight to a client, which then owns that
  // reference and must release it.
  LONG FReferences = 1;
  TAutomation& FOwner;
  // FStart <= FEnd holds between calls: the constructor sorts the ends, Clamp keeps their order,
  // and a moved endpoint drags the other along when it passes it.
  std::size_t FStart;
  std::size_t FEnd;
};

// The element: the box itself, with its Value and Text patterns.
class TAutomation final : public IRawElementProviderSimple,
                          public IValueProviderDeclared,
                          public ITextProviderDeclared {
 public:
  explicit TAutomation(TTextView& AView) : FView(&AView) {}
  TAutomation(const TAutomation&) = delete;
  TAutomation& operator=(const TAutomation&) = delete;

  // Leaves the reference count alone. Clients may still hold the element or its ranges, which from
  // now on find a null view.
  void Disconnect() noexcept { FView = nullptr; }
  TTextView* View() const noexcept { return FView; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID AId, void** AObject) override {
    if (AObject == nullptr) return E_POINTER;
    *AObject = nullptr;
    // The object has three bases that each derive from IUnknown. COM compares objects by their
    // IUnknown pointer, so that id must always give the same base, here IRawElementProviderSimple.
    if (IsEqualIID(AId, IID_IUnknown) || IsEqualIID(AId, IidRawElementProviderSimple)) {
      *AObject = static_cast<IRawElementProviderSimple*>(this);
    } else if (IsEqualIID(AId, IidValueProvider)) {
      *AObject = static_cast<IValueProviderDeclared*>(this);
    } else if (IsEqualIID(AId, IidTextProvider)) {
      *AObject = static_cast<ITextProviderDeclared*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&FReferences); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&FReferences);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  // ---- IRawElementProviderSimple ----
  HRESULT STDMETHODCALLTYPE get_ProviderOptions(ProviderOptions* AOptions) override {
    // UseComThreading asks UI Automation to follow COM's threading rules, so an element that lives
    // in a single-threaded apartment is called on that apartment's thread. The methods take no
    // lock around the view and depend on this.
    if (AOptions == nullptr) return E_POINTER;
    *AOptions = static_cast<ProviderOptions>(ProviderOptions_ServerSideProvider | UseComThreading);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPatternProvider(PATTERNID APattern, IUnknown** AProvider) override {
    if (AProvider == nullptr) return E_POINTER;
    *AProvider = nullptr;
    if (FView == nullptr) return ElementNotAvailable;
    if (APattern == ValuePatternId) {
      *AProvider = static_cast<IValueProviderDeclared*>(this);
    } else if (APattern == TextPatternId) {
      *AProvider = static_cast<ITextProviderDeclared*>(this);
    } else {
      // Success with a null provider is how an element says that it lacks a pattern.
      return S_OK;
    }
    // The pattern interfaces belong to this same object, so they share its one reference count.
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPropertyValue(PROPERTYID AProperty, VARIANT* AValue) override {
    if (AValue == nullptr) return E_POINTER;
    VariantInit(AValue);
    if (FView == nullptr) return ElementNotAvailable;
    switch (AProperty) {
      case ControlTypePropertyId:
        AValue->vt = VT_I4;
        AValue->lVal = EditControlTypeId;
        break;
      // The control's name serves both as the name read to the user and as the id by which
      // automation clients find the box.
      case NamePropertyId:
      case AutomationIdPropertyId:
        AValue->vt = VT_BSTR;
        AValue->bstrVal = Bstr(FView->Name());
        break;
      case HasKeyboardFocusPropertyId:
        AValue->vt = VT_BOOL;
        AValue->boolVal = GetFocus() == FView->Handle() ? VARIANT_TRUE : VARIANT_FALSE;
        break;
      case IsKeyboardFocusablePropertyId:
      case IsTextPatternAvailablePropertyId:
      case IsValuePatternAvailablePropertyId:
        AValue->vt = VT_BOOL;
        AValue->boolVal = VARIANT_TRUE;
        break;
      // The VARIANT stays VT_EMPTY, which tells UI Automation that this provider has no value of
      // its own for the property.
      default:
        break;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  get_HostRawElementProvider(IRawElementProviderSimple** AProvider) override {
    if (AProvider == nullptr) return E_POINTER;
    *AProvider = nullptr;
    if (FView == nullptr) return ElementNotAvailable;
    const TUiaCore& core = TUiaCore::Get();
    // The host provider lets the system supply the window's own properties. Without the library
    // the answer is a null provider with success.
    return core.Host != nullptr ? core.Host(FView->Handle(), AProvider) : S_OK;
  }

  // ---- IValueProvider ----
  HRESULT STDMETHODCALLTYPE SetValue(LPCWSTR AValue) override {
    if (FView == nullptr) return ElementNotAvailable;
    if (FView->ReadOnly()) return ElementNotEnabled;
    // Unlike a BSTR, this value carries no length and ends at its first null unit. A null pointer
    // is taken as empty text, which clears the box.
    const std::u16string text =
        AValue != nullptr ? std::u16string(reinterpret_cast<const char16_t*>(AValue)) : u"";
    FView->ReplaceRange(0, FView->Model().Length(), text);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Value(BSTR* AValue) override {
    if (AValue == nullptr) return E_POINTER;
    *AValue = nullptr;
    if (FView == nullptr) return ElementNotAvailable;
    const TTextModel& model = FView->Model();
    // Checked before the narrowing cast to UINT; the string is then filled in place, without a
    // second copy of the text.
    if (model.Length() > INT_MAX) return E_OUTOFMEMORY;
    *AValue = SysAllocStringLen(nullptr, static_cast<UINT>(model.Length()));
    if (*AValue == nullptr) return E_OUTOFMEMORY;
    model.CopyText(0, model.Length(), reinterpret_cast<char16_t*>(*AValue));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* AValue) override {
    if (AValue == nullptr) return E_POINTER;
    if (FView == nullptr) return ElementNotAvailable;
    *AValue = FView->ReadOnly() ? TRUE : FALSE;
    return S_OK;
  }

  // ---- ITextProvider ----
  HRESULT STDMETHODCALLTYPE GetSelection(SAFEARRAY** ARanges) override {
    if (FView == nullptr) return ElementNotAvailable;
    // With nothing selected, Start equals End and the client gets one empty range instead of an
    // empty array. OneRange tests ARanges for null.
    const TTextRange selection = FView->Model().Selection();
    return OneRange(selection.Start, selection.End, ARanges);
  }
  HRESULT STDMETHODCALLTYPE GetVisibleRanges(SAFEARRAY** ARanges) override {
    if (FView == nullptr) return ElementNotAvailable;
    const std::vector<TTextRange> rows = FView->VisibleRowRanges();
    // Guards front() and back(), which need at least one row. Otherwise a single range runs from
    // the first visible row's start to the last one's end, so rows [40, 50) and [50, 65) give [40,
    // 65).
    if (rows.empty()) return OneRange(0, 0, ARanges);
    return OneRange(rows.front().Start, rows.back().End, ARanges);
  }
  HRESULT STDMETHODCALLTYPE RangeFromChild(IRawElementProviderSimple*,
                                           ITextRangeProviderDeclared** ARange) override {
    if (ARange != nullptr) *ARange = nullptr;
    return FView != nullptr ? E_INVALIDARG : ElementNotAvailable;
  }
  HRESULT STDMETHODCALLTYPE RangeFromPoint(TUiaPoint APoint,
                                           ITextRangeProviderDeclared** ARange) override {
    if (ARange == nullptr) return E_POINTER;
    *ARange = nullptr;
    if (FView == nullptr) return ElementNotAvailable;
    // The point arrives in screen coordinates as doubles; it is cut to whole pixels and mapped to
    // the client area that OffsetAt works in. The answer is an empty range at the nearest offset.
    POINT point{static_cast<LONG>(APoint.X), static_cast<LONG>(APoint.Y)};
    ScreenToClient(FView->Handle(), &point);
    const std::size_t offset = FView->OffsetAt(point.x, point.y);
    *ARange = new (std::nothrow) TRange(*this, offset, offset);
    return *ARange != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_DocumentRange(ITextRangeProviderDeclared** ARange) override {
    if (ARange == nullptr) return E_POINTER;
    *ARange = nullptr;
    if (FView == nullptr) return ElementNotAvailable;
    *ARange = new (std::nothrow) TRange(*this, 0, FView->Model().Length());
    return *ARange != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_SupportedTextSelection(int* ASelection) override {
    if (ASelection == nullptr) return E_POINTER;
    *ASelection = 1;  // one selection
    return FView != nullptr ? S_OK : ElementNotAvailable;
  }

 private:
  ~TAutomation() = default;

  // Wraps one range in an array of IUnknown, the form in which the Text pattern returns ranges.
  // The caller must have checked that the view is alive.
  HRESULT OneRange(std::size_t AStart, std::size_t AEnd, SAFEARRAY** ARanges) {
    if (ARanges == nullptr) return E_POINTER;
    *ARanges = SafeArrayCreateVector(VT_UNKNOWN, 0, 1);
    if (*ARanges == nullptr) return E_OUTOFMEMORY;
    auto* range = new (std::nothrow) TRange(*this, AStart, AEnd);
    if (range == nullptr) return E_OUTOFMEMORY;
    LONG index = 0;
    // The array takes a reference of its own.
    SafeArrayPutElement(*ARanges, &index, static_cast<IUnknown*>(range));
    // Drops the creator's reference, leaving the array as the range's owner; without this the
    // range would never be freed.
    range->Release();
    return S_OK;
  }

  LONG FReferences = 1;
  TTextView* FView;
};

// Sorts the ends, so callers may pass them in either order. The reference keeps the element's
// memory valid for as long as the range exists, even after its view has gone.
TRange::TRange(TAutomation& AOwner, std::size_t AStart, std::size_t AEnd)
    : FOwner(AOwner), FStart(std::min(AStart, AEnd)), FEnd(std::max(AStart, AEnd)) {
  FOwner.AddRef();
}

TRange::~TRange() {
  FOwner.Release();
}

bool TRange::Alive() const noexcept {
  return FOwner.View() != nullptr;
}

TTextView& TRange::View() const noexcept {
  return *FOwner.View();
}

// The end is brought into the text first and then bounds the start, so their order survives. If a
// range [8, 12) is left over when the text shrinks to 5 units, both ends become 5 and the range is
// empty.
void TRange::Clamp() {
  const TTextModel& model = View().Model();
  FEnd = model.Snap(FEnd);
  FStart = std::min(model.Snap(FStart), FEnd);
}

// Answers AOffset itself when there is nothing further, which the moving loops take as their
// signal to stop. AOffset must already lie within the text.
std::size_t TRange::NextStop(std::size_t AOffset, int AUnit) const {
  const TTextModel& model = View().Model();
  switch (AUnit) {
    case UnitCharacter:
      return model.NextBoundary(AOffset);
    case UnitWord:
      return model.NextWordStop(AOffset);
    case UnitLine:
      // RowRangeAt counts a closing CR LF as part of the row, so its end is also the start of the
      // next row.
      return View().RowRangeAt(AOffset).End;
    case UnitParagraph: {
      const std::size_t line = model.LineOfOffset(AOffset);
      // The last line has no following start, so its stop is the end of the text.
      return line + 1 < model.LineCount() ? model.LineStart(line + 1) : model.Length();
    }
    // Units without a case of their own are treated as the whole text.
    default:
      return model.Length();
  }
}

std::size_t TRange::PreviousStop(std::size_t AOffset, int AUnit) const {
  const TTextModel& model = View().Model();
  if (AOffset == 0) return 0;
  switch (AUnit) {
    case UnitCharacter:
      return model.PreviousBoundary(AOffset);
    case UnitWord:
      return model.PreviousWordStop(AOffset);
    case UnitLine: {
      const std::size_t start = View().RowRangeAt(AOffset).Start;
      // From inside a row the stop is that row's start; from the start itself, one boundary back
      // lands in the row above. With rows [0, 10) and [10, 20), offset 14 gives 10 and offset 10
      // gives 0.
      return start < AOffset ? start : View().RowRangeAt(model.PreviousBoundary(AOffset)).Start;
    }
    case UnitParagraph: {
      const std::size_t start = model.LineStart(model.LineOfOffset(AOffset));
      return start < AOffset ? start : model.LineStart(model.LineOfOffset(AOffset) - 1);
    }
    default:
      return 0;
  }
}

TTextRange TRange::UnitAround(std::size_t AOffset, int AUnit) const {
  const TTextModel& model = View().Model();
  switch (AUnit) {
    case UnitCharacter:
      return {AOffset, model.NextBoundary(AOffset)};
    case UnitWord: {
      // Stepping one boundary forward before looking back keeps an offset at a word's start in
      // that word. In "ab cd", offset 3 steps to 4 and comes back to 3, whereas looking back from
      // 3 would find 0. At the text's end there is no boundary ahead to step to.
      const std::size_t start = AOffset >= model.Length()
                                    ? model.PreviousWordStop(AOffset)
                                    : model.PreviousWordStop(model.NextBoundary(AOffset));
      // The maximum keeps the unit from ending before the offset it was asked for.
      return {start, std::max(model.NextWordStop(start), AOffset)};
    }
    case UnitLine:
      return View().RowRangeAt(AOffset);
    case UnitParagraph: {
      const std::size_t line = model.LineOfOffset(AOffset);
      return {model.LineStart(line),
              line + 1 < model.LineCount() ? model.LineStart(line + 1) : model.Length()};
    }
    default:
      return {0, model.Length()};
  }
}

HRESULT TRange::Clone(ITextRangeProviderDeclared** AClone) {
  if (AClone == nullptr) return E_POINTER;
  *AClone = Alive() ? new (std::nothrow) TRange(FOwner, FStart, FEnd) : nullptr;
  // A null clone has two causes, so Alive is asked again to tell lack of memory from a view that
  // is gone.
  return *AClone != nullptr ? S_OK : Alive() ? E_OUTOFMEMORY : ElementNotAvailable;
}

HRESULT TRange::Compare(ITextRangeProviderDeclared* ARange, BOOL* AResult) {
  if (AResult == nullptr || ARange == nullptr) return E_POINTER;
  if (!Alive()) return ElementNotAvailable;
  // The downcast relies on ARange being one of this provider's own objects, as do the casts in
  // CompareEndpoints and MoveEndpointByRange. Ranges of different elements are never equal, even
  // with the same offsets.
  const auto* other = static_cast<TRange*>(ARange);
  *AResult = &other->FOwner == &FOwner && other->FStart == FStart && other->FEnd == FEnd;
  return S_OK;
}

HRESULT TRange::CompareEndpoints(int AEndpoint, ITextRangeProviderDeclared* ATarget,
                                 int ATargetEndpoint, int* AResult) {
  if (AResult == nullptr || ATarget == nullptr) return E_POINTER;
  if (!Alive()) return ElementNotAvailable;
  auto* other = static_cast<TRange*>(ATarget);
  // Only the order is reported, not the distance: endpoints 5 and 9 give -1, equal ones give 0.
  const std::size_t mine = EndpointOf(AEndpoint);
  const std::size_t theirs = other->EndpointOf(ATargetEndpoint);
  *AResult = mine < theirs ? -1 : mine > theirs ? 1 : 0;
  return S_OK;
}

HRESULT TRange::ExpandToEnclosingUnit(int AUnit) {
  if (!Alive()) return ElementNotAvailable;
  Clamp();
  // The unit is chosen by the range's start alone; the old end plays no part. With a paragraph
  // [10, 20), the range [12, 35) becomes [10, 20).
  const TTextRange unit = UnitAround(FStart, AUnit);
  FStart = unit.Start;
  FEnd = std::max(unit.End, FStart);
  return S_OK;
}

HRESULT TRange::FindText(BSTR AText, BOOL ABackward, BOOL AIgnoreCase,
                         ITextRangeProviderDeclared** AFound) {
  if (AFound == nullptr) return E_POINTER;
  *AFound = nullptr;
  if (!Alive()) return ElementNotAvailable;
  Clamp();
  std::u16string needle(reinterpret_cast<const char16_t*>(AText),
                        AText != nullptr ? SysStringLen(AText) : 0);
  if (needle.empty()) return E_INVALIDARG;
  // Copies just the range's text, so the search can't find anything outside it, and its cost grows
  // with the range.
  std::u16string haystack = View().Model().Text(FStart, FEnd);
  if (AIgnoreCase) {
    // CharLowerBuffW changes the units in place and keeps their number, so an index in the lowered
    // copy is also an index in the original text.
    for (std::u16string* text : {&needle, &haystack})
      if (!text->empty())
        CharLowerBuffW(reinterpret_cast<wchar_t*>(text->data()), static_cast<DWORD>(text->size()));
  }
  const std::size_t at = ABackward ? haystack.rfind(needle) : haystack.find(needle);
  // Not finding the text is a success with a null range, not an error.
  if (at == std::u16string::npos) return S_OK;
  *AFound = new (std::nothrow) TRange(FOwner, FStart + at, FStart + at + needle.size());
  return *AFound != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT TRange::GetAttributeValue(int, VARIANT* AValue) {
  if (AValue == nullptr) return E_POINTER;
  VariantInit(AValue);
  if (!Alive()) return ElementNotAvailable;
  // No attribute is offered: every one answers the system's "not supported" value.
  const TUiaCore& core = TUiaCore::Get();
  // The returned pointer goes into the VARIANT, whose receiver clears it. If the entry point is
  // missing or fails, the answer stays VT_EMPTY.
  IUnknown* notSupported = nullptr;
  if (core.NotSupported != nullptr && SUCCEEDED(core.NotSupported(&notSupported))) {
    AValue->vt = VT_UNKNOWN;
    AValue->punkVal = notSupported;
  }
  return S_OK;
}

HRESULT TRange::GetBoundingRectangles(SAFEARRAY** ARectangles) {
  if (ARectangles == nullptr) return E_POINTER;
  *ARectangles = nullptr;
  if (!Alive()) return ElementNotAvailable;
  Clamp();
  // One rectangle (left, top, width, height on screen) per row on screen that the range covers.
  std::vector<double> values;
  for (const TTextRange& row : View().VisibleRowRanges()) {
    const std::size_t start = std::max(row.Start, FStart);
    const std::size_t end = std::min(row.End, FEnd);
    // Skips rows that the range misses or only touches: for the range [10, 14), row [0, 10) gives
    // start and end 10 and is dropped. An empty range is let through, so that a caret position
    // still has a rectangle.
    if (start > end || (start == end && FStart != FEnd)) continue;
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    std::int32_t lastLeft = 0, lastTop = 0, lastRight = 0, lastBottom = 0;
    if (!View().UnitRect(start, left, top, right, bottom)) continue;
    // The end is exclusive and may belong to the next row, so the last covered unit is measured
    // instead. Taking the minimum and maximum of both units also suits right-to-left text, where
    // the last unit lies left of the first.
    if (end > start && View().UnitRect(View().Model().PreviousBoundary(end), lastLeft, lastTop,
                                       lastRight, lastBottom)) {
      left = std::min(left, lastLeft);
      right = std::max(right, lastRight);
    }
    // Only the origin has to be mapped to the screen; the width and height are differences and
    // stay the same.
    POINT origin{left, top};
    ClientToScreen(View().Handle(), &origin);
    values.insert(values.end(),
                  {static_cast<double>(origin.x), static_cast<double>(origin.y),
                   static_cast<double>(right - left), static_cast<double>(bottom - top)});
  }
  *ARectangles = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(values.size()));
  // A range with no row on screen still gets an array, one with no elements; null stands for
  // failed allocation.
  if (*ARectangles == nullptr) return E_OUTOFMEMORY;
  for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i)
    SafeArrayPutElement(*ARectangles, &i, &values[static_cast<std::size_t>(i)]);
  return S_OK;
}

HRESULT TRange::GetEnclosingElement(IRawElementProviderSimple** AElement) {
  if (AElement == nullptr) return E_POINTER;
  *AElement = nullptr;
  if (!Alive()) return ElementNotAvailable;
  // QueryInterface adds the reference that the client will release.
  return FOwner.QueryInterface(IidRawElementProviderSimple, reinterpret_cast<void**>(AElement));
}

HRESULT TRange::GetText(int AMaxLength, BSTR* AText) {
  if (AText == nullptr) return E_POINTER;
  *AText = nullptr;
  if (!Alive()) return ElementNotAvailable;
  // -1 asks for the whole range, and anything lower is an error. A limit of 5 on the range [10,
  // 30) gives the text of [10, 15).
  if (AMaxLength < -1) return E_INVALIDARG;
  Clamp();
  std::size_t end = FEnd;
  if (AMaxLength >= 0) end = std::min(end, FStart + static_cast<std::size_t>(AMaxLength));
  if (end - FStart > INT_MAX) return E_OUTOFMEMORY;
  *AText = SysAllocStringLen(nullptr, static_cast<UINT>(end - FStart));
  if (*AText == nullptr) return E_OUTOFMEMORY;
  View().Model().CopyText(FStart, end, reinterpret_cast<char16_t*>(*AText));
  return S_OK;
}

// An empty range moves as a bare position. Any other starts from the beginning of its unit and
// ends up covering one whole unit. With paragraphs at 0, 10 and 20 in a text of 25 units, moving
// [12, 15) by 5 paragraphs gives [20, 25) and reports 1.
HRESULT TRange::Move(int AUnit, int ACount, int* AMoved) {
  if (AMoved == nullptr) return E_POINTER;
  *AMoved = 0;
  if (!Alive()) return ElementNotAvailable;
  Clamp();
  const bool degenerate = FStart == FEnd;
  std::size_t at = degenerate ? FStart : UnitAround(FStart, AUnit).Start;
  // A range that is not empty covers a whole unit after the move, so it stops before the end.
  for (; *AMoved < ACount; ++*AMoved) {
    const std::size_t next = NextStop(at, AUnit);
    // Stops when no further unit exists, so AMoved holds the steps really made and not those asked
    // for.
    if (next == at || (!degenerate && next >= View().Model().Length())) break;
    at = next;
  }
  // Counts down for a negative ACount. After a forward move AMoved is at most ACount, so this loop
  // doesn't run.
  for (; *AMoved > ACount; --*AMoved) {
    const std::size_t previous = PreviousStop(at, AUnit);
    if (previous == at) break;
    at = previous;
  }
  FStart = at;
  FEnd = degenerate ? at : std::max(UnitAround(at, AUnit).End, at);
  return S_OK;
}

// Moves one end and leaves the other unless they cross. With one-unit characters, moving the end
// of [5, 8) by -4 puts it at 4, before the start, so the range collapses to [4, 4) and AMoved is
// -4.
HRESULT TRange::MoveEndpointByUnit(int AEndpoint, int AUnit, int ACount, int* AMoved) {
  if (AMoved == nullptr) return E_POINTER;
  *AMoved = 0;
  if (!Alive()) return ElementNotAvailable;
  Clamp();
  std::size_t at = EndpointOf(AEndpoint);
  for (; *AMoved < ACount; ++*AMoved) {
    const std::size_t next = NextStop(at, AUnit);
    if (next == at) break;
    at = next;
  }
  for (; *AMoved > ACount; --*AMoved) {
    const std::size_t previous = PreviousStop(at, AUnit);
    if (previous == at) break;
    at = previous;
  }
  // An endpoint moved past the other one takes it along.
  EndpointOf(AEndpoint) = at;
  if (FStart > FEnd) (AEndpoint == EndpointStart ? FEnd : FStart) = at;
  return S_OK;
}

HRESULT TRange::MoveEndpointByRange(int AEndpoint, ITextRangeProviderDeclared* ATarget,
                                    int ATargetEndpoint) {
  if (ATarget == nullptr) return E_POINTER;
  if (!Alive()) return ElementNotAvailable;
  // The offset is read before anything is written, so ATarget may be this same range. If the ends
  // cross, both take the new offset, as in MoveEndpointByUnit.
  const std::size_t at = static_cast<TRange*>(ATarget)->EndpointOf(ATargetEndpoint);
  EndpointOf(AEndpoint) = at;
  if (FStart > FEnd) (AEndpoint == EndpointStart ? FEnd : FStart) = at;
  return S_OK;
}

HRESULT TRange::Select() {
  if (!Alive()) return ElementNotAvailable;
  Clamp();
  // The anchor goes to the range's start and the caret to its end; an empty range just places the
  // caret.
  View().Select(FStart, FEnd);
  return S_OK;
}

HRESULT TRange::ScrollIntoView(BOOL AAlignToTop) {
  if (!Alive()) return ElementNotAvailable;
  Clamp();
  // The flag only chooses which end must be on screen; how far the box scrolls is up to
  // EnsureVisible.
  View().EnsureVisible(AAlignToTop ? FStart : FEnd);
  return S_OK;
}

}  // namespace

// The caller receives the first reference, or null when memory runs out. The cast picks the same
// base that QueryInterface gives for IUnknown.
IUnknown* CreateTextViewAutomation(TTextView& AView) {
  return static_cast<IRawElementProviderSimple*>(new (std::nothrow) TAutomation(AView));
}

// The casts retrace those of CreateTextViewAutomation in reverse. A direct cast from IUnknown to
// TAutomation would be ambiguous, since it has three such bases. The caller's reference is not
// released here.
void DisconnectTextViewAutomation(IUnknown* AAutomation) noexcept {
  if (AAutomation != nullptr)
    static_cast<TAutomation*>(static_cast<IRawElementProviderSimple*>(AAutomation))->Disconnect();
}

// Passes the element to UI Automation along with the parameters of the window message and gives
// back the result for the window procedure to return. Answers 0 when the library is missing.
std::intptr_t ReturnTextViewAutomation(void* AWindow, std::uintptr_t AWParam, std::intptr_t ALParam,
                                       IUnknown* AAutomation) {
  const TUiaCore& core = TUiaCore::Get();
  if (core.Return == nullptr) return 0;
  return core.Return(static_cast<HWND>(AWindow), AWParam, ALParam,
                     static_cast<IRawElementProviderSimple*>(AAutomation));
}

void RaiseTextViewAutomationEvent(IUnknown* AAutomation, bool AText) noexcept {
  const TUiaCore& core = TUiaCore::Get();
  // Does nothing without an element, without the library, or while no client listens, which spares
  // the cost of an event for each edit or caret move. AText picks the text event over the
  // selection event.
  if (AAutomation == nullptr || core.Raise == nullptr || core.Listening == nullptr ||
      !core.Listening())
    return;
  core.Raise(static_cast<IRawElementProviderSimple*>(AAutomation),
             AText ? TextChangedEventId : TextSelectionChangedEventId);
}
