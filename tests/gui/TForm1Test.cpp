// Drives the real window offscreen: its layout, both buttons on files of every encoding, the
// error box for every read error, modality and memory over many clicks.

#include <QFontInfo>
#include <QScrollBar>
#include <QStandardPaths>

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "GuiFixtures.h"
#include "TApplication.h"
#include "Unit1.h"
#include "uHtmlItem.h"

namespace {

// Inner stands for Button1 and GetHtmlText, Outline for Button2 and GetFormatedHtmlText. Expected
// and ButtonFor must agree on this pairing.
enum class TRendering { Inner, Outline };

// What the window must show after a click: the library's rendering of ASource and one CR LF.
std::u16string Expected(const std::u16string& ASource, TRendering ARendering) {
  // The expected text comes from the same library that the window uses, so these comparisons test
  // the path from file to text box. A change in the rendering itself moves both sides alike; the
  // literal inner texts in the table further down are there to notice that.
  const std::unique_ptr<THtmlItem> root = THtmlItem::ParseHtml(ASource);
  return (ARendering == TRendering::Inner ? root->GetHtmlText() : root->GetFormatedHtmlText()) +
         u"\r\n";
}

TButton* ButtonFor(TForm1& AForm, TRendering ARendering) {
  return ARendering == TRendering::Inner ? AForm.Button1 : AForm.Button2;
}

std::string ReadBytes(const std::filesystem::path& APath) {
  // Binary mode keeps the bytes as they are on disk. A file that cannot be opened yields an empty
  // string.
  std::ifstream file(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(Form1, LayoutFollowsTheFormDescription) {
  TForm1 form;
  ShowAndWait(form);
  EXPECT_EQ(form.objectName(), QStringLiteral("Form1"));
  EXPECT_EQ(form.size(), QSize(620, 431));
  EXPECT_TRUE(form.windowTitle().startsWith(QStringLiteral("Quillmark - by ")));
  EXPECT_EQ(form.font().family(), QStringLiteral("Tahoma"));
  EXPECT_EQ(form.font().pointSize(), 8);
  // font() reports the font that was asked for, QFontInfo the one that was found. The second check
  // therefore runs only where Wine's copy of Tahoma is in one of the data folders.
  if (!QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                              QStringLiteral("wine/fonts/tahoma.ttf"))
           .isEmpty()) {
    EXPECT_EQ(QFontInfo(form.font()).family(), QStringLiteral("Tahoma"));
  }

  struct TRow {
    const char* name;
    QWidget* control;
    QRect geometry;
    QString caption;
  };
  const TRow rows[] = {
      {"Memo1", form.Memo1, QRect(8, 16, 604, 361), {}},
      {"Button1", form.Button1, QRect(8, 392, 75, 25), QStringLiteral("GetHTMLText")},
      {"Button2", form.Button2, QRect(120, 392, 75, 25), QStringLiteral("FormatHTML")},
  };
  // Fixed to the top-left corner: a larger window moves and stretches nothing.
  form.resize(900, 700);
  // Lets the resize take effect before the positions are read.
  QCoreApplication::processEvents();
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.control->objectName(), QString::fromLatin1(row.name));
    EXPECT_EQ(row.control->geometry(), row.geometry);
    // An unset WA_SetFont means that the control has no font of its own and inherits the form's.
    EXPECT_FALSE(row.control->testAttribute(Qt::WA_SetFont)) << "uses the window's font";
    // The cast gives null for the memo, so its empty caption is not compared.
    if (auto* button = qobject_cast<QPushButton*>(row.control)) {
      EXPECT_EQ(button->text(), row.caption);
      EXPECT_FALSE(button->isDefault());
      EXPECT_FALSE(button->autoDefault());
    }
  }
  EXPECT_EQ(form.Memo1->Text(), u"Memo1");
  EXPECT_FALSE(form.Memo1->isReadOnly());
  EXPECT_EQ(form.Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(form.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_TRUE(form.Memo1->horizontalScrollBar()->isVisible());
  EXPECT_TRUE(form.Memo1->verticalScrollBar()->isVisible());
}

TEST(Form1, TabMovesTheFocusInTabOrder) {
  TForm1 form;
  ShowAndWait(form);
  form.activateWindow();
  // Keys reach the focused widget only in an active window, so the test stops here if activation
  // fails.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  form.Memo1->setFocus();
  // Starts from Memo1. The fourth Tab repeats the first step, which shows that the order closes
  // into a ring.
  const QWidget* expected[] = {form.Button1, form.Button2, form.Memo1, form.Button1};
  for (const QWidget* next : expected) {
    // Sent to the window and not to a widget, so that Qt picks the receiver by focus as it does
    // for real keys.
    QTest::keyClick(form.windowHandle(), Qt::Key_Tab);
    EXPECT_EQ(form.focusWidget(), next) << next->objectName().toStdString();
  }
  EXPECT_EQ(form.Memo1->Text(), u"Memo1") << "a Tab is never typed into the text box";
}

TEST(Form1, EnterAndSpaceClickTheFocusedButton) {
  TScratchFolder dir;
  dir.Write("g2.txt", "<em>pressed</em>");
  TForm1 form;
  ShowAndWait(form);
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  // Key_Return is the main key and Key_Enter the one on the number pad; Qt reports them as
  // different keys.
  const Qt::Key keys[] = {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space};
  for (const Qt::Key key : keys) {
    SCOPED_TRACE(QKeySequence(key).toString().toStdString());
    // Empties the box before each key, or the output of the key before would satisfy the check.
    form.Memo1->Clear();
    form.Button1->setFocus();
    QTest::keyClick(form.windowHandle(), key);
    EXPECT_EQ(Printable(form.Memo1->Text()), "pressed\r\n");
  }
}

TEST(Form1, EachButtonShowsItsRenderingOfTheFile) {
  using namespace std::string_literals;
  struct TRow {
    const char* name;
    std::string bytes;
    // Breaks of any kind have become CR LF here, and a last line without a break has gained one:
    // "<p>a</p>\r<b>c</b>" reads as two lines that both end in CR LF. An empty file stays empty.
    std::u16string source;      // the text that the file must read as
    // An empty view means that no literal is given and skips the second check. The row for the
    // empty file is still checked, as its literal is one CR LF.
    std::u16string_view inner;  // the literal inner-text rendering, where given
  };
  const std::string example = ReadBytes(QUILLMARK_EXAMPLES_DIR "/g2.txt");
  // The example is UTF-8 with LF line ends.
  std::u16string exampleSource;
  // Puts a CR before each LF. This holds for an example with bare LF line ends; a file that
  // already had CR LF would end up with two CRs.
  for (const char16_t ch : Utf8ToUtf16(example)) {
    if (ch == u'\n') exampleSource += u'\r';
    exampleSource += ch;
  }
  // Repeated past the size from which the renderings work in parts on several threads.
  std::string large;
  std::u16string largeSource;
  // The size is counted in UTF-16 units of the source text, not in bytes of the file, and goes
  // more than a quarter past ParallelUnits. The example must not be empty, since the loop ends by
  // adding it.
  while (largeSource.size() <= THtmlItem::ParallelUnits + THtmlItem::ParallelUnits / 4) {
    large += example;
    largeSource += exampleSource;
  }
  // Rows with zero bytes use the s suffix, because a plain literal would end at its first zero
  // when it becomes a std::string. In the fallback row E9 is followed by '<', which is not valid
  // UTF-8, so the file is read as single-byte text and E9 becomes U+00E9. The row with a zero
  // between two paragraphs loses the second one.
  const TRow rows[] = {
      {"utf-8 mark, lf line ends", "\xEF\xBB\xBF<ul><li>One</li>\n<li>Two</li></ul>",
       u"<ul><li>One</li>\r\n<li>Two</li></ul>\r\n", u"One\r\nTwo\r\n"},
      {"cr line ends", "<p>a</p>\r<b>c</b>", u"<p>a</p>\r\n<b>c</b>\r\n", u"a\r\nc\r\n"},
      {"empty file", "", u"", u"\r\n"},
      {"utf-16 little-endian", "\xFF\xFE<\0i\0>\0x\0<\0/\0i\0>\0"s, u"<i>x</i>\r\n", u"x\r\n"},
      {"utf-16 big-endian", "\xFE\xFF\0<\0i\0>\0x\0<\0/\0i\0>"s, u"<i>x</i>\r\n", u"x\r\n"},
      {"nul ends the text", "<p>a</p>\0<p>b</p>"s, u"<p>a</p>\r\n", u"a\r\n"},
      {"utf-8 without mark", "<p>caf\xC3\xA9</p>", u"<p>caf\u00E9</p>\r\n", u"caf\u00E9\r\n"},
      {"single-byte fallback", "<p>caf\xE9</p>", u"<p>caf\u00E9</p>\r\n", u"caf\u00E9\r\n"},
      {"examples/g2.txt", example, exampleSource, {}},
      {"examples/g2.txt repeated, rendered in parts", large, largeSource, {}},
  };
  TScratchFolder dir;
  TForm1 form;
  ShowAndWait(form);
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    dir.Write("g2.txt", row.bytes);
    // Both buttons read the same file, one after the other in the same window, so leftovers of one
    // rendering would show up in the next.
    for (const TRendering rendering : {TRendering::Inner, TRendering::Outline}) {
      SCOPED_TRACE(rendering == TRendering::Inner ? "GetHTMLText" : "FormatHTML");
      ClickThroughWindow(*ButtonFor(form, rendering));
      EXPECT_EQ(Printable(form.Memo1->Text()), Printable(Expected(row.source, rendering)));
      if (rendering == TRendering::Inner && !row.inner.empty()) {
        EXPECT_EQ(Printable(form.Memo1->Text()), Printable(row.inner));
      }
    }
  }
}

TEST(Form1, EveryClickReplacesWhatTheBoxShowed) {
  TScratchFolder dir;
  TForm1 form;
  ShowAndWait(form);
  // The file written below ends its line with LF; this is the text it reads as, with CR LF.
  const std::u16string first = u"<h1>Title</h1><p><i>x</i></p>\r\n";
  const std::u16string second = u"<ol><li>changed</li></ol>\r\n";
  dir.Write("g2.txt", "<h1>Title</h1><p><i>x</i></p>\n");

  // Two clicks on the same button: had the second one appended, the text would appear twice.
  ClickThroughWindow(*form.Button1);
  ClickThroughWindow(*form.Button1);
  EXPECT_EQ(Printable(form.Memo1->Text()), Printable(Expected(first, TRendering::Inner)));
  ClickThroughWindow(*form.Button2);
  EXPECT_EQ(Printable(form.Memo1->Text()), Printable(Expected(first, TRendering::Outline)));
  // Changes the file between clicks, so a text kept from an earlier read would fail the check that
  // follows.
  dir.Write("g2.txt", "<ol><li>changed</li></ol>");
  ClickThroughWindow(*form.Button1);
  EXPECT_EQ(Printable(form.Memo1->Text()), Printable(Expected(second, TRendering::Inner)));
}

TEST(Form1, TypedTextIsDiscardedAndTheOutputIsNotUndoable) {
  TScratchFolder dir;
  TForm1 form;
  ShowAndWait(form);
  dir.Write("g2.txt", "<b>bold</b> and <i>italic</i>");
  const std::u16string expected = Expected(u"<b>bold</b> and <i>italic</i>\r\n", TRendering::Inner);

  form.Memo1->setFocus();
  QTest::keyClicks(form.Memo1, QStringLiteral("typed by hand <x>"));
  // Makes sure that the typing reached the memo; otherwise the checks below would hold without
  // proving anything.
  ASSERT_NE(form.Memo1->Text(), u"Memo1");
  ClickThroughWindow(*form.Button1);
  EXPECT_EQ(Printable(form.Memo1->Text()), Printable(expected));
  EXPECT_FALSE(form.Memo1->CanUndo());
  // Ctrl+Z must bring back neither the typed text nor the state before the output.
  QTest::keyClick(form.Memo1, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(Printable(form.Memo1->Text()), Printable(expected));
}

TEST(Form1, ReadErrorsShowTheErrorBoxAndTheNextClickWorks) {
  // A '<' in the folder name, so that a box reading its text as mark-up would show it wrongly.
  TScratchFolder dir("quillmark-<b>-");
  // The messages name the file by its full path, so the expected texts are built from the scratch
  // folder's path.
  const std::u16string path = Utf8ToUtf16((dir.Path() / "g2.txt").string());
  const std::u16string noMapping =
      u"No mapping for the Unicode character exists in the target multi-byte code page";
  struct TRow {
    const char* name;
    std::function<void()> arrange;
    std::u16string message;
    // Set for the one row that relies on file permissions, which do not stop root.
    bool needsPermissions = false;
  };
  // The missing file needs no arranging because the loop removes g2.txt first. In the UTF-8 row C3
  // must be followed by a continuation byte and "(" is none; with the mark present the file is not
  // retried as single-byte text. In the last row a single byte after the mark cannot form a 16-bit
  // unit.
  const TRow rows[] = {
      {"missing file", [] {}, u"Cannot open file \"" + path + u"\". No such file or directory"},
      {"a folder", [&] { std::filesystem::create_directory(dir.Path() / "g2.txt"); },
       u"Cannot open file \"" + path + u"\". Is a directory"},
      {"no permission",
       [&] {
         dir.Write("g2.txt", "<p>secret</p>");
         // The file can still be deleted for the next step, since that needs rights on the folder
         // and not on the file.
         std::filesystem::permissions(dir.Path() / "g2.txt", std::filesystem::perms::none);
       },
       u"Cannot open file \"" + path + u"\". Permission denied", true},
      {"invalid utf-8 after the mark", [&] { dir.Write("g2.txt", "\xEF\xBB\xBF<p>\xC3(</p>"); },
       noMapping},
      {"utf-16 mark and one byte", [&] { dir.Write("g2.txt", "\xFF\xFE<"); }, noMapping},
  };
  TForm1 form;
  ShowAndWait(form);
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needsPermissions && geteuid() == 0) continue;  // root reads every file
    std::error_code ignored;
    // remove_all takes a file, a folder or nothing at all, so it clears whatever the row before
    // left under this name.
    std::filesystem::remove_all(dir.Path() / "g2.txt", ignored);
    row.arrange();
    for (TButton* button : {form.Button1, form.Button2}) {
      SCOPED_TRACE(button->text().toStdString());
      const TSeenBox box = RunExpectingBox([&] { ClickThroughWindow(*button); });
      ASSERT_TRUE(box.Found);
      EXPECT_EQ(box.Title, QStringLiteral("gui_tests"));
      // The rows hold the message without its closing full stop, which is added when the box is
      // shown.
      EXPECT_EQ(box.Text.toStdString(), Printable(row.message + u"."));
      EXPECT_EQ(box.LabelText, box.Text);
      EXPECT_EQ(box.LabelFormat, Qt::PlainText);
      EXPECT_EQ(box.Icon, QMessageBox::Critical);
      EXPECT_EQ(box.Modality, Qt::ApplicationModal);
      EXPECT_EQ(box.Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
      EXPECT_EQ(box.ButtonCount, 1);
      // The box held Memo1 or the "fine" of the row before, so an empty text shows that a click
      // clears the memo even when the read then fails.
      EXPECT_EQ(form.Memo1->Text(), u"");
      EXPECT_TRUE(form.isVisible());
    }
    // The folder or the unreadable file has to go before a normal file can be written in its
    // place.
    std::filesystem::remove_all(dir.Path() / "g2.txt", ignored);
    dir.Write("g2.txt", "<em>fine</em>");
    ClickThroughWindow(*form.Button1);
    EXPECT_EQ(form.Memo1->Text(), u"fine\r\n");
  }
}

TEST(Form1, TheWindowIgnoresClicksWhileTheErrorBoxIsOpen) {
  TScratchFolder dir;
  TForm1 form;
  ShowAndWait(form);
  // The file does not exist yet, so the first click opens the error box; the second function then
  // runs while that box is still open.
  const TSeenBox box = RunExpectingBox([&] { ClickThroughWindow(*form.Button1); },
                                       [&] {
                                         // Were the click let through, the text box would fill.
                                         dir.Write("g2.txt", "<em>now here</em>");
                                         ClickThroughWindow(*form.Button2);
                                         ClickThroughWindow(*form.Button1);
                                       });
  ASSERT_TRUE(box.Found);
  EXPECT_EQ(form.Memo1->Text(), u"");
  // A click that was merely delayed could have opened another box; none may be left.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // The same kind of click works once the box is gone, which shows that the earlier ones were
  // blocked and did not just miss the button.
  ClickThroughWindow(*form.Button1);
  EXPECT_EQ(form.Memo1->Text(), u"now here\r\n");
}

// Counts destroyed items for the hook below, which captures nothing and so needs a counter at
// namespace scope. It is atomic so that the count holds on whichever thread an item is freed. The
// test compares differences, so the starting value does not matter.
std::atomic<std::int64_t> FreedItems{0};

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__ when it builds with AddressSanitizer.
constexpr bool kResidentSizeIsMeaningful = false;
#else
constexpr bool kResidentSizeIsMeaningful = true;
#endif

// Checks memory in two ways: by the number of items freed in each click, which must be the same
// every time, and by the growth of the process's resident size after a warm-up.
TEST(Form1, MemoryStaysFlatOverManyClicks) {
  TScratchFolder dir;
  std::string page = "<html><body>\n";
  while (page.size() < 1'000'000)
    page += "<div class=\"row\"><span>cell</span> <b>bold</b> text <br></div>\n";
  page += "</body></html>\n";
  dir.Write("g2.txt", page);
  TForm1 form;
  ShowAndWait(form);
  THtmlItem::SetDestroyHook([](const THtmlItem&) { ++FreedItems; });

  // The first two fields of statm are the total and the resident size in pages, hence the product
  // with the page size.
  const auto residentBytes = [] {
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
  };
  // -1 means not yet measured; the first click sets the number that the later ones must match.
  std::int64_t itemsPerClick = -1;
  std::int64_t residentAfterWarmUp = 0;
  constexpr int kClicks = 200;
  // The early clicks let the allocator and the widgets reach their working size, so that this
  // growth is not taken for a leak. The reading is taken after the click with index 20, which
  // leaves 179 clicks to measure.
  constexpr int kWarmUp = 20;
  for (int click = 0; click < kClicks; ++click) {
    const std::int64_t before = FreedItems;
    (click % 2 == 0 ? form.Button1 : form.Button2)->click();
    QCoreApplication::processEvents();
    const std::int64_t freed = FreedItems - before;
    if (itemsPerClick < 0) itemsPerClick = freed;
    // Every item that a click builds is freed by the end of that click.
    ASSERT_EQ(freed, itemsPerClick) << "click " << click;
    if (click == kWarmUp) residentAfterWarmUp = residentBytes();
  }
  // The hook is global to the library, so it is taken out before other tests run.
  THtmlItem::SetDestroyHook(nullptr);
  // A row of the page has 63 bytes, so a million bytes take 15,873 rows. With div, span, b and br
  // in each, that makes 63,492 elements before any text is counted.
  EXPECT_GT(itemsPerClick, 60'000);
  // AddressSanitizer holds freed memory back on purpose, so resident size says nothing there;
  // its leak checker covers that build. A leaked tree of this file costs megabytes per click.
  if (kResidentSizeIsMeaningful) {
    // 64 MiB over 179 clicks allows about 366 KiB per click.
    EXPECT_LT(residentBytes() - residentAfterWarmUp, 64 * 1024 * 1024);
  }
}

// Uses the application object that the whole test program shares. The main form must still be
// unset on entry, so no earlier test may call CreateForm; the others here make their forms as
// local variables.
TEST(Form1, CreateFormMakesTheMainWindowThatRunShowsUntilItCloses) {
  ASSERT_NE(Application, nullptr);
  ASSERT_EQ(Application->MainForm(), nullptr);
  Application->CreateForm(Form1);
  ASSERT_NE(Form1, nullptr);
  EXPECT_EQ(Application->MainForm(), Form1);
  EXPECT_EQ(Form1->Memo1->Text(), u"Memo1");
  TForm1* second = nullptr;
  // CreateForm stores the new form in the variable it is given, so second is no longer null when
  // it is read at the end.
  Application->CreateForm(second);
  EXPECT_EQ(Application->MainForm(), Form1) << "only the first form becomes the main form";

  bool shown = false;
  // The timer can fire only once Run's event loop is turning, so it sees the window as Run has
  // shown it. Closing the form there is what lets Run return.
  QTimer::singleShot(0, [&] {
    shown = Form1->isVisible();
    Form1->close();
  });
  Application->Run();  // returns once the main window is closed
  EXPECT_TRUE(shown);
  // Run shows the main form alone; a second form stays hidden until something shows it.
  EXPECT_FALSE(second->isVisible());
}

}  // namespace
