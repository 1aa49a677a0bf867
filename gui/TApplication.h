#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Classes.h"
#include "Exception.h"

class QApplication;
class TForm;

// Handles an error in place of the default error display.
using TExceptionEvent = std::function<void(TObject* Sender, const Exception& E)>;

// The application object: it owns Qt's application, the forms that CreateForm makes and the
// event loop, and it shows the errors that event handlers raise. There is one at a time,
// reachable through Application while it lives; create it first thing in main, so that it
// outlives every window and tears them down before Qt's own globals go.
class TApplication {
 public:
  TApplication();
  ~TApplication();

  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Starts Qt's side of the application; calling it again does nothing. The program takes no
  // arguments, so Qt sees none beyond the program's own name. Registers Tahoma from Wine's
  // fonts when they are installed, and otherwise lets Tahoma stand for the system's sans-serif.
  void Initialize();

  // Creates a form of class TFormClass, owned by this application from now on, and stores it
  // in AReference. The first form created becomes the main form, which Run shows.
  template <class TFormClass>
  void CreateForm(TFormClass*& AReference) {
    auto form = std::make_unique<TFormClass>();
    AReference = form.get();
    AdoptForm(std::move(form));
  }

  // Shows the main form and runs the event loop until the last window is closed.
  void Run();

  // To be called inside a catch block: hands the error being handled to OnException when it
  // is set, and to ShowException otherwise. An error that is no Exception is shown with a
  // message of its own ("Out of memory" for std::bad_alloc, what() for other std::exception).
  void HandleException(TObject* Sender) noexcept;
  // The default error display: an application-modal message box with the error icon, one OK
  // button, Title as its title and E's message, with DisplayMessage's full stop, as plain text.
  // Returns when the user has closed it.
  void ShowException(const Exception& E);

  // The title of the application's message boxes. Until it is set it is made from the
  // executable's file name by TitleFromFileName.
  std::u16string Title() const;
  void SetTitle(std::u16string AValue);

  // The main form, the first one CreateForm made; null before that. Not owned by the caller.
  TForm* MainForm() const noexcept { return FMainForm; }

  // Whether the main form carries the application's task-bar button. Every top-level window
  // of a Qt program is a task-bar window of its own, so true is what the platform does anyway.
  bool MainFormOnTaskBar = false;

  // Handles errors in place of ShowException when set; unset by default.
  TExceptionEvent OnException;

 private:
  class TQtApplication;

  void AdoptForm(std::unique_ptr<TForm> AForm);

  std::unique_ptr<TQtApplication> FQtApplication;
  std::vector<std::unique_ptr<TForm>> FForms;
  TForm* FMainForm = nullptr;
  std::u16string FTitle;
  bool FTitleSet = false;
};

// The application object while one exists; null otherwise. Not owned.
extern TApplication* Application;

// The default title for an executable of that path, as ProgramTitle.h's TitleFromFileName
// makes it, with this toolkit's lower case: the file name without its folder and without
// everything from its first "." on, each character after the first in lower case. Answers the
// empty string for a name that starts with ".".
std::u16string TitleFromFileName(std::u16string_view AFileName);
