#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Classes.h"
#include "TControl.h"

struct HFONT__;

// A top-level window built from a form description: a class made from a form file at build
// time, whose CreateControls makes the window, creates the controls, fills the fields named after
// them and binds the event handlers that the description names to the form's methods of those
// names. The window has a sizeable border with the system menu and the minimise and maximise
// buttons; its client area, controls and font follow the dots per inch of its monitor.
class TForm : public TObject {
 public:
  TForm();
  ~TForm() override;
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  // The form's window; made the first time it is needed, of the window class AClassName (the
  // form's class name from its description) or "TForm" when it is made without a description.
  HWND__* Handle();
  HWND__* Handle() const noexcept { return FHandle; }
  void CreateHandle(std::u16string_view AClassName);

  // Shows the window at the place the system chooses, activated.
  void Show();
  // Asks the window to close, as its close button does.
  void Close();
  bool Visible() const;

  std::u16string Caption() const;
  void SetCaption(std::u16string_view AValue);
  // The size of the client area at 96 dots per inch.
  void SetClientSize(std::int32_t AWidth, std::int32_t AHeight);
  // The form's font, which its controls use: AName at APointSize points, the default charset.
  void SetFont(std::u16string_view AName, std::int32_t APointSize);
  // The dots per inch of the window's monitor; 96 before the window is made.
  std::int32_t Dpi() const noexcept { return FDpi; }
  // AValue (pixels at 96 dots per inch) at the window's dots per inch.
  std::int32_t Scale(std::int32_t AValue) const noexcept;
  HFONT__* Font() const noexcept { return FFont; }

  // Creates a control of class TControlClass on this form, named AName, at ABounds; the form
  // owns it. Answers the control.
  template <class TControlClass>
  TControlClass* AddControl(std::u16string_view AName, const TBounds& ABounds) {
    auto control = std::make_unique<TControlClass>(this);
    TControlClass* result = control.get();
    AdoptControl(std::move(control), AName, ABounds);
    return result;
  }
  // The controls in their tab order.
  const std::vector<std::unique_ptr<TControl>>& Controls() const noexcept { return FControls; }
  // Puts the controls in the order that the Tab key follows; controls left out keep theirs.
  void SetTabOrder(std::initializer_list<TControl*> AOrder);
  // The control named AName; null when there is none.
  TControl* FindControl(std::u16string_view AName) const noexcept;

 protected:
  // Builds the window from AFormDescription (usually *this, for a form that derives from its
  // description class), which also binds the handlers that it names. Call it from the
  // constructor of the most derived form, where that form's methods are known.
  template <class TFormDescription>
  void LoadFormDescription(TFormDescription& AFormDescription) {
    AFormDescription.CreateControls(AFormDescription);
  }

 private:
  friend struct TFormWindow;
  void AdoptControl(std::unique_ptr<TControl> AControl, std::u16string_view AName,
                    const TBounds& ABounds);
  void ApplyDpi(std::int32_t ADpi);
  void MakeFont();
  // The form's own message handling; answers true when AResult is the answer.
  bool HandleMessage(std::uint32_t AMessage, std::uintptr_t AWParam, std::intptr_t ALParam,
                     std::intptr_t& AResult);

  HWND__* FHandle = nullptr;
  HFONT__* FFont = nullptr;
  std::int32_t FDpi = 96;
  std::int32_t FClientWidth = 0;
  std::int32_t FClientHeight = 0;
  std::u16string FFontName = u"Tahoma";
  std::int32_t FFontPoints = 8;
  std::vector<std::unique_ptr<TControl>> FControls;
  // The control that had the focus when the form was last deactivated.
  HWND__* FLastFocus = nullptr;
};
