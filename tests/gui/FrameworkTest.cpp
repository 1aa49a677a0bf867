// The framework layer on its own: the application object's title and error handling, the
// text box's lines and the binding of handlers by name.

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "ExpectThrowMessage.h"
#include "GuiFixtures.h"
#include "TApplication.h"
#include "TButton.h"
#include "TForm.h"
#include "TMemo.h"

namespace {

// The rows fix the rule: the folder goes, whether split off by a slash or a backslash, the rest is
// cut at the first dot, the first character keeps its case and those after it turn to lower case.
// So C:\Apps\Quill.Mark.exe gives Quill, and .hidden gives an empty title because the cut falls
// before its first character. In the last row the first character takes two UTF-16 units, and the
// A and B behind it must still become a and b.
TEST(TitleFromFileName, FollowsTheExecutablesName) {
  struct TRow {
    const char* name;
    std::u16string_view file;
    std::u16string_view title;
  };
  const TRow rows[] = {
      {"plain name", u"/usr/bin/quillmark", u"quillmark"},
      {"upper case after the first", u"/opt/QUILLMARK", u"Quillmark"},
      {"cut at the first dot", u"C:\\Apps\\Quill.Mark.exe", u"Quill"},
      {"no folder", u"Viewer.bin", u"Viewer"},
      {"leading dot", u"/tmp/.hidden", u""},
      {"empty", u"", u""},
      {"beyond ascii", u"/x/\u00C9COLE\u00C9", u"\u00C9cole\u00E9"},
      {"first character outside the basic plane", u"/x/\U0001D400AB", u"\U0001D400ab"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Printable(TitleFromFileName(row.file)), Printable(row.title));
  }
}

// Ties the test to the name of the built executable, gui_tests. The checks on error box titles
// compare with the same name, so renaming the test program means changing them together.
TEST(Application, TitleDefaultsToTheExecutablesName) {
  EXPECT_EQ(Application->Title(), u"gui_tests");
}

// Routes the errors that reach HandleException into a list while it lives.
class TCapturedErrors {
 public:
  // The handler captures this, so the object must stay where it is while the handler is installed.
  TCapturedErrors() {
    Application->OnException = [this](TObject* Sender, const Exception& E) {
      Senders.push_back(Sender);
      Messages.push_back(E.Message());
    };
  }
  // Sets the handler to null instead of putting back an earlier one, so two of these must not be
  // alive at once: the end of either stops the capture for both.
  ~TCapturedErrors() { Application->OnException = nullptr; }

  // Filled in step with Messages: entries at the same index belong to the same error.
  std::vector<TObject*> Senders;
  std::vector<std::u16string> Messages;
};

// Throws four kinds of value through a button click and checks the text for each. bad_alloc is a
// standard error too, yet has a text of its own; the bytes of runtime_error are read as UTF-8, so
// C3 A9 becomes one character; and an int, which carries no message, gives the general text.
TEST(Application, HandleExceptionNamesEveryKindOfError) {
  struct TRow {
    const char* name;
    std::function<void()> raise;
    std::u16string_view message;
  };
  const TRow rows[] = {
      {"Exception", [] { throw Exception(u"Cannot open file \"x\". Gone"); },
       u"Cannot open file \"x\". Gone"},
      {"out of memory", [] { throw std::bad_alloc(); }, u"Out of memory"},
      {"standard error", [] { throw std::runtime_error("caf\xC3\xA9 closed"); },
       u"caf\u00E9 closed"},
      {"anything else", [] { throw 42; }, u"Unknown error"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Made anew for each row, so the count of one below covers this row's click alone.
    TCapturedErrors errors;
    // A click is where errors arise in a real program: the button catches and hands over.
    TButton button;
    button.OnClick = [&](TObject*) { row.raise(); };
    button.click();
    // Stops the test here on an empty list, because the next lines read element 0.
    ASSERT_EQ(errors.Messages.size(), 1u);
    EXPECT_EQ(Printable(errors.Messages[0]), Printable(row.message));
    EXPECT_EQ(errors.Senders[0], &button);
  }
}

// The rows show when a full stop is added: "claim" gains one, while a message ending in a full
// stop or a blank stays as it is.
TEST(Application, ShowExceptionShowsTheMessageAsPlainText) {
  struct TRow {
    const char* name;
    std::u16string_view message;
    QString shown;
  };
  const TRow rows[] = {
      {"mark-up stays text", u"a <b>bold</b> claim", QStringLiteral("a <b>bold</b> claim.")},
      {"full stop kept single", u"Done.", QStringLiteral("Done.")},
      {"ends in a blank", u"Trailing ", QStringLiteral("Trailing ")},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    // ShowException blocks while its box is open, so RunExpectingBox reads the box from a timer
    // and presses OK to let the call return.
    const TSeenBox box = RunExpectingBox(
        [&] { Application->ShowException(Exception(std::u16string(row.message))); });
    ASSERT_TRUE(box.Found);
    EXPECT_EQ(box.Text, row.shown);
    EXPECT_EQ(box.LabelText, row.shown);
    EXPECT_EQ(box.LabelFormat, Qt::PlainText);
    EXPECT_EQ(box.Title, QStringLiteral("gui_tests"));
    EXPECT_EQ(box.Icon, QMessageBox::Critical);
  }
}

// Add ends an unfinished last line before it appends: "Memo1" and z give two lines, while "x\n"
// already has its break and gets no second one. Text reports breaks as CR LF even where LF went
// in.
TEST(Memo, LinesAddAppendsOneLineWithItsBreak) {
  struct TRow {
    const char* name;
    QString before;
    std::u16string_view added;
    std::u16string_view after;
  };
  const TRow rows[] = {
      {"empty memo", {}, u"a\r\nb", u"a\r\nb\r\n"},
      {"empty string into an empty memo", {}, u"", u"\r\n"},
      {"after a last line without a break", QStringLiteral("Memo1"), u"z", u"Memo1\r\nz\r\n"},
      {"after a last line with a break", QStringLiteral("x\n"), u"z", u"x\r\nz\r\n"},
      {"characters kept as they are", {}, u"a\u00A0b\t<c>&amp;", u"a\u00A0b\t<c>&amp;\r\n"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    TMemo memo;
    memo.setPlainText(row.before);
    memo.Lines().Add(row.added);
    EXPECT_EQ(Printable(memo.Text()), Printable(row.after));
    EXPECT_FALSE(memo.CanUndo());
    // The same line made in two parts, as a parted rendering makes it.
    TMemo parted;
    parted.setPlainText(row.before);
    parted.Lines().Add([&](TPartedSink& ASink) {
      // The halves are cut by length, without regard to content. "a\r\nb" has 4 units and splits
      // into "a\r" and "\nb", so a CR LF pair torn between two parts must still come out as one
      // break. With "z" the first part is empty.
      ASink.Begin(2);
      for (std::size_t slot = 0; slot < 2; ++slot) {
        ASink.Part(slot).Write(row.added.substr(slot == 0 ? 0 : row.added.size() / 2,
                                                slot == 0 ? row.added.size() / 2 : row.added.npos));
        ASink.EndPart(slot);
      }
      // Both parts are ended before the first commit, and the commits follow slot order, which is
      // the order of the text.
      ASink.Commit(0);
      ASink.Commit(1);
    });
    EXPECT_EQ(Printable(parted.Text()), Printable(row.after));
    EXPECT_FALSE(parted.CanUndo());
  }
}

TEST(Memo, ClearEmptiesTheTextAndItsUndo) {
  TMemo memo;
  memo.setFocus();
  // Typed keys go onto the undo stack, which gives Clear a history to drop.
  QTest::keyClicks(&memo, QStringLiteral("typed"));
  memo.Clear();
  EXPECT_EQ(memo.Text(), u"");
  EXPECT_FALSE(memo.CanUndo());
}

// A form description made by hand: one button whose OnClick names AHandler.
struct TOneButtonDescription {
  // Must stay the first member, since TOneButtonForm fills it by position with
  // Description{AHandler}. The pointer is kept as it is, so the string must outlive the call to
  // setupUi.
  const char* Handler;
  TButton* Button = nullptr;
  void setupUi(TForm* AForm) {
    // The form is the parent and deletes the button.
    Button = new TButton(AForm);
    Button->setObjectName(QStringLiteral("Button1"));
    // The handler is named by a string property, which the form later matches against its own
    // methods.
    Button->setProperty("OnClick", QString::fromLatin1(Handler));
  }
};

class TOneButtonForm : public TForm {
  Q_OBJECT

 public:
  explicit TOneButtonForm(const char* AHandler) : Description{AHandler} {
    // Called from this constructor's body because Description is set up by then and the object's
    // meta-object is already that of TOneButtonForm, the class that declares Button1Click.
    LoadFormDescription(Description);
  }

  // Q_INVOKABLE enters the method in the meta-object; without it a search by name would not find
  // it.
  Q_INVOKABLE void Button1Click(TObject* Sender) { Senders.push_back(Sender); }

  TOneButtonDescription Description;
  std::vector<TObject*> Senders;
};

// Two clicks must give exactly two calls, so a handler bound twice fails here as well as one not
// bound.
TEST(Form, BindsOnClickByName) {
  TOneButtonForm form("Button1Click");
  form.Description.Button->click();
  form.Description.Button->click();
  ASSERT_EQ(form.Senders.size(), 2u);
  EXPECT_EQ(form.Senders[0], form.Description.Button);
}

// The error leaves the form's constructor, so a wrong name shows up when the form is made and not
// at the first click.
TEST(Form, UnknownHandlerNameIsAnError) {
  ExpectThrowMessage<Exception>(
      [] { TOneButtonForm form("Button9Click"); },
      u"Event handler \"Button9Click\" is not a method of TOneButtonForm");
}

}  // namespace

#include "FrameworkTest.moc"
