#pragma once

#include <string>

#include "Classes.h"
#include "TButton.h"
#include "TForm.h"
#include "TMemo.h"
#include "ui_Unit1.h"

// Quillmark's window: a text box and two buttons. Each click reads "g2.txt" from the working
// directory, builds its tag tree and shows one rendering of it in the text box: the inner
// texts ("GetHTMLText") or the outline of the tags ("FormatHTML"). An error ends the click
// and goes to the application's error display; the window stays ready for the next one.
//
// Memo1, Button1 and Button2 come from the form description Unit1.ui, which also binds the
// buttons' OnClick to the two handlers by name.
class TForm1 : public TForm, public Ui::TForm1 {
  Q_OBJECT

 public:
  TForm1();

  // Empty the text box and show the inner texts of g2.txt's innermost closed elements.
  Q_INVOKABLE void Button1Click(TObject* Sender);
  // Empty the text box and show the outline of g2.txt's tags.
  Q_INVOKABLE void Button2Click(TObject* Sender);

 private:
  // The whole text of the file AFileName, each line followed by CR LF. Raises what
  // TStringList::LoadFromFile raises.
  static std::u16string LoadTextFile(const std::u16string& AFileName);
};

// The main window, which Application->CreateForm sets; owned by Application.
extern TForm1* Form1;
