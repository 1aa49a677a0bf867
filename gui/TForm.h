#pragma once

#include <QWidget>

#include "Classes.h"

// A top-level window built from a form description: a class made by uic from a Qt Designer
// form, whose setupUi creates the controls and fills the fields named after them. Event
// handlers are bound by name: a control's "OnClick" property names a method of the form that
// takes one TObject* and is declared Q_INVOKABLE, and the form wires the two together.
class TForm : public QWidget {
  Q_OBJECT

 public:
  explicit TForm(QWidget* AParent = nullptr);

 protected:
  // Builds the window from AFormDescription (usually *this, for a form that derives from its
  // uic class) and binds the event handlers that it names. Call it from the constructor of
  // the most derived form, where that form's methods are already known. Raises Exception when
  // a named handler is not a method of this form.
  template <class TFormDescription>
  void LoadFormDescription(TFormDescription& AFormDescription) {
    AFormDescription.setupUi(this);
    BindEventHandlers();
  }

 private:
  void BindEventHandlers();
};
