/*
 * Answers MSAA questions about the text box with one COM object that borrows a TTextView and holds
 * the system's standard object for the same window. Questions about the box itself read the view
 * directly and mostly accept just CHILDID_SELF, while parent, navigation, hit testing and the
 * default action go to the standard object. Clients' references keep the object alive, but the
 * view may go earlier and must disconnect it first. From then on FView is null, and methods that
 * need the view answer RPC_E_DISCONNECTED.
 */
#include "TTextViewAccessible.h"

#include <new>
#include <string>

#include "TTextView.h"
#include "Win32.h"

namespace {

// The object's answers; the standard object of the window answers what the box adds nothing
// to (parent, children, navigation, hit testing, the default action).
class TAccessible final : public IAccessible {
 public:
  // The standard object is tied to the window's client area. If making it fails, FStandard stays
  // null: the forwarding methods then answer as if the box were gone, while the box's own answers
  // still work.
  explicit TAccessible(TTextView& AView) : FView(&AView) {
    CreateStdAccessibleObject(AView.Handle(), OBJID_CLIENT, IidAccessible,
                              reinterpret_cast<void**>(&FStandard));
  }
  TAccessible(const TAccessible&) = delete;
  TAccessible& operator=(const TAccessible&) = delete;

  // Runs when the view goes and again when the last reference is dropped, so it clears both
  // pointers and a second call does nothing. FStandard must be released here because the
  // destructor releases nothing.
  void Disconnect() noexcept {
    FView = nullptr;
    if (FStandard != nullptr) {
      FStandard->Release();
      FStandard = nullptr;
    }
  }

  // ---- IUnknown ----
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID AId, void** AObject) override {
    if (AObject == nullptr) return E_POINTER;
    // IAccessible derives from IDispatch, so one pointer serves all three ids. A client that asks
    // for IDispatch gets it, but finds Invoke unimplemented.
    if (IsEqualIID(AId, IID_IUnknown) || IsEqualIID(AId, IID_IDispatch) ||
        IsEqualIID(AId, IidAccessible)) {
      *AObject = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    *AObject = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&FReferences); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The remaining count is kept in a local because the field can't be read once the object is
    // deleted.
    const LONG left = InterlockedDecrement(&FReferences);
    if (left == 0) {
      Disconnect();
      delete this;
    }
    return static_cast<ULONG>(left);
  }

  // ---- IDispatch: not offered; clients call the interface directly ----
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* ACount) override {
    if (ACount == nullptr) return E_POINTER;
    *ACount = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }

  // ---- IAccessible ----
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** AParent) override {
    return Standard() ? FStandard->get_accParent(AParent) : Gone();
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* ACount) override {
    if (ACount == nullptr) return E_POINTER;
    *ACount = 0;
    return FView != nullptr ? S_OK : Gone();
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT, IDispatch** AChild) override {
    if (AChild != nullptr) *AChild = nullptr;
    // The child count is zero, so a live box calls any child id invalid.
    return FView != nullptr ? E_INVALIDARG : Gone();
  }
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT AChild, BSTR* AName) override {
    if (AName == nullptr) return E_POINTER;
    *AName = nullptr;
    if (!Self(AChild)) return BadChild();
    *AName = Bstr(FView->Name());
    // SysAllocStringLen returns a real, empty string for length 0, so null means that memory ran
    // out, not that the name is empty.
    return *AName != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT AChild, BSTR* AValue) override {
    if (AValue == nullptr) return E_POINTER;
    *AValue = nullptr;
    if (!Self(AChild)) return BadChild();
    const TTextModel& model = FView->Model();
    // Longer texts are refused before the narrowing cast to UINT. The string is then allocated
    // without contents and filled in place, which saves a temporary copy of a large text.
    if (model.Length() > 0x7FFFFFFF) return E_OUTOFMEMORY;
    *AValue = SysAllocStringLen(nullptr, static_cast<UINT>(model.Length()));
    if (*AValue == nullptr) return E_OUTOFMEMORY;
    model.CopyText(0, model.Length(), reinterpret_cast<char16_t*>(*AValue));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT AChild, BSTR* ADescription) override {
    if (ADescription == nullptr) return E_POINTER;
    *ADescription = nullptr;
    // S_FALSE with a null string is MSAA's way to say that the property has no value.
    return Self(AChild) ? S_FALSE : BadChild();
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT AChild, VARIANT* ARole) override {
    if (ARole == nullptr) return E_POINTER;
    VariantInit(ARole);
    if (!Self(AChild)) return BadChild();
    ARole->vt = VT_I4;
    ARole->lVal = ROLE_SYSTEM_TEXT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT AChild, VARIANT* AState) override {
    if (AState == nullptr) return E_POINTER;
    VariantInit(AState);
    if (!Self(AChild)) return BadChild();
    long state = STATE_SYSTEM_FOCUSABLE;
    // GetFocus sees the focus of the calling thread's message queue, so this test needs the call
    // to run on the window's thread.
    if (GetFocus() == FView->Handle()) state |= STATE_SYSTEM_FOCUSED;
    if (FView->ReadOnly()) state |= STATE_SYSTEM_READONLY;
    if (!IsWindowVisible(FView->Handle())) state |= STATE_SYSTEM_INVISIBLE;
    AState->vt = VT_I4;
    AState->lVal = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT, BSTR* AHelp) override {
    if (AHelp != nullptr) *AHelp = nullptr;
    return FView != nullptr ? S_FALSE : Gone();
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* AFile, VARIANT, long* ATopic) override {
    if (AFile != nullptr) *AFile = nullptr;
    if (ATopic != nullptr) *ATopic = 0;
    return FView != nullptr ? S_FALSE : Gone();
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT, BSTR* AShortcut) override {
    if (AShortcut != nullptr) *AShortcut = nullptr;
    return FView != nullptr ? S_FALSE : Gone();
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* AFocus) override {
    if (AFocus == nullptr) return E_POINTER;
    VariantInit(AFocus);
    if (FView == nullptr) return Gone();
    // S_FALSE with an empty VARIANT says that the focus is elsewhere.
    if (GetFocus() != FView->Handle()) return S_FALSE;
    AFocus->vt = VT_I4;
    AFocus->lVal = CHILDID_SELF;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* ASelection) override {
    if (ASelection == nullptr) return E_POINTER;
    VariantInit(ASelection);
    // This question is about selected children, of which there are none; it does not report
    // selected text.
    return FView != nullptr ? S_FALSE : Gone();
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT AChild, BSTR* AAction) override {
    return Standard() ? FStandard->get_accDefaultAction(AChild, AAction) : Gone();
  }
  HRESULT STDMETHODCALLTYPE accSelect(long AFlags, VARIANT AChild) override {
    if (!Self(AChild)) return BadChild();
    if (AFlags & SELFLAG_TAKEFOCUS) FView->SetFocus();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accLocation(long* ALeft, long* ATop, long* AWidth, long* AHeight,
                                        VARIANT AChild) override {
    if (ALeft == nullptr || ATop == nullptr || AWidth == nullptr || AHeight == nullptr)
      return E_POINTER;
    if (!Self(AChild)) return BadChild();
    RECT rect{};
    GetClientRect(FView->Handle(), &rect);
    // Both corners are mapped from client to screen coordinates, and the size is taken from the
    // result. Corners (100, 50) and (500, 350) give the place 100, 50 and the size 400 by 300.
    MapWindowPoints(FView->Handle(), nullptr, reinterpret_cast<POINT*>(&rect), 2);
    *ALeft = rect.left;
    *ATop = rect.top;
    *AWidth = rect.right - rect.left;
    *AHeight = rect.bottom - rect.top;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accNavigate(long ADirection, VARIANT AStart, VARIANT* AEnd) override {
    return Standard() ? FStandard->accNavigate(ADirection, AStart, AEnd) : Gone();
  }
  HRESULT STDMETHODCALLTYPE accHitTest(long AX, long AY, VARIANT* AChild) override {
    return Standard() ? FStandard->accHitTest(AX, AY, AChild) : Gone();
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT AChild) override {
    return Standard() ? FStandard->accDoDefaultAction(AChild) : Gone();
  }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT AChild, BSTR AValue) override {
    if (!Self(AChild)) return BadChild();
    if (FView->ReadOnly()) return E_ACCESSDENIED;
    // A null BSTR counts as an empty string, so it clears the text. SysStringLen reads the stored
    // length, so null units inside the value are kept.
    const std::u16string_view text(reinterpret_cast<const char16_t*>(AValue),
                                   AValue != nullptr ? SysStringLen(AValue) : 0);
    FView->ReplaceRange(0, FView->Model().Length(), text);
    return S_OK;
  }

 private:
  // Private, so that outside code can't delete the object past its reference count; Release does
  // it.
  ~TAccessible() = default;

  bool Standard() const noexcept { return FView != nullptr && FStandard != nullptr; }
  // Also proves that FView is not null, so a method may use the view without another test once
  // this has answered true.
  bool Self(const VARIANT& AChild) const noexcept {
    return FView != nullptr && AChild.vt == VT_I4 && AChild.lVal == CHILDID_SELF;
  }
  // Self fails for two reasons, and this tells them apart: a wrong child id on a live view, or a
  // view that is gone.
  HRESULT BadChild() const noexcept { return FView != nullptr ? E_INVALIDARG : Gone(); }
  static HRESULT Gone() noexcept { return RPC_E_DISCONNECTED; }
  static BSTR Bstr(std::u16string_view AText) {
    return SysAllocStringLen(WidePointer(AText), static_cast<UINT>(AText.size()));
  }

  // Starts at 1 for the reference that the creator receives, so no AddRef follows the
  // construction.
  LONG FReferences = 1;
  TTextView* FView;
  IAccessible* FStandard = nullptr;
};

}  // namespace

IAccessible* CreateTextViewAccessible(TTextView& AView) {
  return new (std::nothrow) TAccessible(AView);
}

// The downcast holds only for a pointer that CreateTextViewAccessible returned. The caller's
// reference is not released here.
void DisconnectTextViewAccessible(IAccessible* AAccessible) noexcept {
  if (AAccessible != nullptr) static_cast<TAccessible*>(AAccessible)->Disconnect();
}
