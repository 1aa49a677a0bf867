#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Classes.h"
#include "Exception.h"

class TForm;

// Handles an error in place of the default error display.
using TExceptionEvent = std::function<void(TObject* Sender, const Exception& E)>;

// The application object: it owns the forms that CreateForm makes, runs the message loop and
// shows the errors that event handlers raise. There is one at a time, reachable through
// Application while it lives; create it first thing in main, so that it outlives every window.
class TApplication {
 public:
  TApplication();
  ~TApplication();

  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Registers the common controls and the window classes of the forms and the text box;
  // calling it again does nothing.
  void Initialize();

  // Creates a form of class TFormClass, owned by this application from now on, and stores it
  // in AReference. The first form created becomes the main form, which Run shows.
  template <class TFormClass>
  void CreateForm(TFormClass*& AReference) {
    auto form = std::make_unique<TFormClass>();
    AReference = form.get();
    AdoptForm(std::move(form));
  }

  // Shows the main form and runs the message loop until the main form is closed.
  void Run();
  // Handles the messages waiting in the queue, without waiting for more; answers false once
  // the loop has been asked to end (WM_QUIT).
  bool ProcessMessages();
  // Ends the message loop after the message being handled.
  void Terminate() noexcept;
  bool Terminated() const noexcept { return FTerminated; }

  // To be called inside a catch block: hands the error being handled to OnException when it
  // is set, and to ShowException otherwise. An error that is no Exception is shown with a
  // message of its own ("Out of memory" for std::bad_alloc, what() for other std::exception).
  void HandleException(TObject* Sender) noexcept;
  // The default error display: a message box owned by the active form (the main form when no
  // form of ours is active), with the error icon, one OK button, Title as its title and E's
  // message with DisplayMessage's full stop. Returns when the user has closed it.
  void ShowException(const Exception& E);

  // The title of the application's message boxes. Until it is set it is made from the
  // executable's file name by TitleFromFileName.
  std::u16string Title() const;
  void SetTitle(std::u16string AValue);

  // The main form, the first one CreateForm made; null before that. Not owned by the caller.
  TForm* MainForm() const noexcept { return FMainForm; }

  // Whether the main form carries the application's task-bar button. The main form is an
  // ordinary top-level window with no hidden owner, so it carries the button either way.
  bool MainFormOnTaskBar = false;

  // Handles errors in place of ShowException when set; unset by default.
  TExceptionEvent OnException;

 private:
  void AdoptForm(std::unique_ptr<TForm> AForm);
  // Handles one message as the loop does: a focused button takes Enter, and the form's keyboard
  // navigation (Tab, Space, arrows between the buttons) goes before the window's own handling.
  void Dispatch(void* AMessage);

  std::vector<std::unique_ptr<TForm>> FForms;
  TForm* FMainForm = nullptr;
  std::u16string FTitle;
  bool FTitleSet = false;
  bool FInitialized = false;
  bool FComInitialized = false;
  bool FTerminated = false;
};

// The application object while one exists; null otherwise. Not owned.
extern TApplication* Application;

// The default title for an executable of that path, as ProgramTitle.h's TitleFromFileName
// makes it, with this toolkit's lower case: the file name without its folder and without
// everything from its first "." on, each character after the first in lower case. Answers the
// empty string for a name that starts with ".".
std::u16string TitleFromFileName(std::u16string_view AFileName);
