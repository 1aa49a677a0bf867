// The text box on its own, offscreen: keys, the mouse, the clipboard, input methods, what
// assistive technology reads, and that every unit shows as itself.

#include <QAccessible>
#include <QClipboard>
#include <QDrag>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QMenu>
#include <QScrollBar>
#include <QShortcut>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "GuiFixtures.h"
#include "TEditKeys.h"
#include "TMemo.h"
#include "TTextMimeData.h"
#include "TTextViewAccessible.h"
#include "TUnitMarks.h"

namespace {

// A shown, focused memo of the window's size holding AText.
class TShownMemo {
 public:
  // Sizing and filling the memo before it is shown means the first layout already has the final
  // width and text. Activation and focus reach a widget through events, so the constructor drains
  // the event queue before a test sends its first key.
  explicit TShownMemo(std::u16string AText) {
    Memo.resize(604, 361);
    Memo.SetText(std::move(AText));
    ShowAndWait(Memo);
    Memo.activateWindow();
    Memo.setFocus();
    QCoreApplication::processEvents();
  }
  std::u16string Text() const { return Memo.Text(); }
  // Offsets here and in the tables below count UTF-16 units, so a CR LF and a surrogate pair take
  // two places each.
  std::size_t Caret() const { return Memo.Model().Caret(); }
  TTextRange Selection() const { return Memo.Model().Selection(); }

  // Public so that tests can send events straight to the box and its viewport.
  TMemo Memo;
};

// A point on the left edge of the unit at AOffset, which a click takes for AOffset itself.
QPoint PointAt(TTextView& AView, std::size_t AOffset) {
  // A failed lookup is reported without ending the test, as ADD_FAILURE is not fatal. The caller
  // still gets a point and its own expectations run on. One pixel in from the left edge is inside
  // the unit yet nearer its start than its end.
  const QRect rect = AView.UnitRect(AOffset);
  if (rect.isEmpty()) ADD_FAILURE() << "offset " << AOffset << " is not on screen";
  return QPoint(rect.left() + 1, rect.center().y());
}

// A text of ALines lines, "line 0", "line 1", ..., joined by CR LF.
std::u16string NumberedLines(int ALines) {
  std::u16string text;
  for (int i = 0; i < ALines; ++i) {
    if (i > 0) text += u"\r\n";
    for (const char ch : "line " + std::to_string(i))
      text += static_cast<char16_t>(ch);
  }
  return text;
}

// A table test: the caret is placed, the keys are pressed, the text is typed, and then both the
// text and the selection are compared. A key that edits rightly but leaves the caret in the wrong
// place fails too.
TEST(TextView, KeysEditAndMoveTheCaret) {
  struct TKey {
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers = Qt::NoModifier;
  };
  struct TRow {
    const char* name;
    std::u16string text;
    // Where the caret starts, with nothing selected. Rows that need a selection make it with Shift
    // and an arrow key.
    std::size_t caret;
    std::vector<TKey> keys;
    std::u16string typed;  // typed after the keys
    std::u16string after;
    TTextRange selection;  // Start == End: the caret
  };
  // The numbers follow from the offsets. In "abc", CR LF, "def" the second line starts at 5, so
  // Down from 2 lands on 5 + 2 = 7. Right from 1 in "a", CR LF, "b" lands on 3, since no caret may
  // stand between CR and LF.
  const TRow rows[] = {
      {"typing goes to the caret", u"ab", 1, {}, u"xy", u"axyb", {3, 3}},
      {"ctrl tab types a tab",
       u"ab",
       1,
       {{Qt::Key_Tab, Qt::ControlModifier}},
       u"",
       u"a\tb",
       {2, 2}},
      {"enter makes a cr lf", u"ab", 1, {{Qt::Key_Return}}, u"", u"a\r\nb", {3, 3}},
      {"backspace takes a whole cr lf", u"a\r\nb", 3, {{Qt::Key_Backspace}}, u"", u"ab", {1, 1}},
      {"delete takes a surrogate pair whole",
       u"a\U0001F600b",
       1,
       {{Qt::Key_Delete}},
       u"",
       u"ab",
       {1, 1}},
      {"right steps over a cr lf", u"a\r\nb", 1, {{Qt::Key_Right}}, u"", u"a\r\nb", {3, 3}},
      {"right steps over a letter and its accent",
       u"e\u0301x",
       0,
       {{Qt::Key_Right}},
       u"",
       u"e\u0301x",
       {2, 2}},
      {"left steps back over a surrogate pair",
       u"a\U0001F600",
       3,
       {{Qt::Key_Left}},
       u"",
       u"a\U0001F600",
       {1, 1}},
      {"left at a line start goes before the cr lf",
       u"a\r\nb",
       3,
       {{Qt::Key_Left}},
       u"",
       u"a\r\nb",
       {1, 1}},
      {"shift right selects",
       u"abc",
       0,
       {{Qt::Key_Right, Qt::ShiftModifier}, {Qt::Key_Right, Qt::ShiftModifier}},
       u"",
       u"abc",
       {0, 2}},
      {"typing replaces the selection",
       u"abc",
       0,
       {{Qt::Key_Right, Qt::ShiftModifier}},
       u"z",
       u"zbc",
       {1, 1}},
      {"ctrl right goes to the next word",
       u"one two",
       0,
       {{Qt::Key_Right, Qt::ControlModifier}},
       u"",
       u"one two",
       {4, 4}},
      {"end stops before the line break",
       u"abc\r\ndef",
       1,
       {{Qt::Key_End}},
       u"",
       u"abc\r\ndef",
       {3, 3}},
      {"home goes to the line start",
       u"abc\r\ndef",
       7,
       {{Qt::Key_Home}},
       u"",
       u"abc\r\ndef",
       {5, 5}},
      {"ctrl end goes to the end",
       u"abc\r\ndef",
       0,
       {{Qt::Key_End, Qt::ControlModifier}},
       u"",
       u"abc\r\ndef",
       {8, 8}},
      {"ctrl shift home selects to the start",
       u"abc\r\ndef",
       6,
       {{Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier}},
       u"",
       u"abc\r\ndef",
       {0, 6}},
      {"down keeps the column", u"abc\r\ndef", 2, {{Qt::Key_Down}}, u"", u"abc\r\ndef", {7, 7}},
      {"up on the first line goes to the start", u"abc", 2, {{Qt::Key_Up}}, u"", u"abc", {0, 0}},
      {"ctrl a selects everything",
       u"abc\r\ndef",
       2,
       {{Qt::Key_A, Qt::ControlModifier}},
       u"",
       u"abc\r\ndef",
       {0, 8}},
      {"ctrl backspace deletes the word",
       u"one two",
       7,
       {{Qt::Key_Backspace, Qt::ControlModifier}},
       u"",
       u"one ",
       {4, 4}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A new memo for each row keeps undo steps, the selection and the remembered column of one row
    // out of the next.
    TShownMemo shown(row.text);
    // Select takes the anchor and then the caret; equal values give a bare caret.
    shown.Memo.Select(row.caret, row.caret);
    for (const TKey& key : row.keys)
      QTest::keyClick(&shown.Memo, key.Key, key.Modifiers);
    if (!row.typed.empty()) QTest::keyClicks(&shown.Memo, ToQString(row.typed));
    // Printable gives narrow text that can be compared with plain literals, as later tests do, and
    // a mismatch in line breaks or invisible units can then be read in the failure message.
    EXPECT_EQ(Printable(shown.Text()), Printable(row.after));
    EXPECT_EQ(shown.Selection(), row.selection);
  }
}

// Every row of the editing-key table: a window's shortcut on the key does not take it from the
// box (the shortcut override is accepted) and the key press does the row's action; a read-only
// box leaves the keys that edit to the window.
TEST(TextView, EveryEditingKeyIsTheBoxsAndDoesItsAction) {
  // What one action does, whichever key calls it. The loop below joins these entries to the rows
  // of EditKeys() by action, so plain and selecting rows of the same move share an entry.
  struct TExpected {
    const char* name;
    TEditAction action;
    std::u16string text;
    // Differs from the caret in the copy and cut entries, which need "abc" selected; elsewhere the
    // two are equal.
    std::size_t anchor;
    std::size_t caret;
    std::u16string after;
    TTextRange selection;  // without Shift; with it, from the first caret to where this one is
    std::u16string clipboard = u"";  // put on the clipboard first
    // Puts the box in the state the action needs, such as an edit to undo. It runs with the caret
    // at its start place, and the selection is set again afterwards, because preparing may move
    // it.
    std::function<void(TTextView&)> prepare = nullptr;
    // For page moves, whose landing place depends on how many rows fit in the box and so on the
    // font.
    std::function<bool(const TTextView&)> holds = nullptr;  // in place of the selection
  };
  const std::u16string twoLines = u"abc\r\ndef";
  const std::u16string lines = NumberedLines(200);
  TTextModel numbered;
  numbered.SetText(lines);
  const std::size_t line100 = numbered.LineStart(100);
  const auto onLine = [](bool ABelow, std::size_t ALine) {
    return [=](const TTextView& AView) {
      const std::size_t line = AView.Model().LineOfOffset(AView.Model().Caret());
      return ABelow ? line > ALine + 4 : line + 4 < ALine;
    };
  };
  const auto typeX = [](TTextView& AView) { QTest::keyClicks(&AView, QStringLiteral("x")); };
  // An action missing here makes the loop below fail, so a new editing action needs an entry. The
  // copy entry starts with other text on the clipboard, so a copy that did nothing would be
  // noticed.
  const TExpected expected[] = {
      {"char left", TEditAction::CharLeft, u"abc", 2, 2, u"abc", {1, 1}},
      {"char right", TEditAction::CharRight, u"abc", 1, 1, u"abc", {2, 2}},
      {"word left", TEditAction::WordLeft, u"one two", 7, 7, u"one two", {4, 4}},
      {"word right", TEditAction::WordRight, u"one two", 0, 0, u"one two", {4, 4}},
      {"row up", TEditAction::RowUp, twoLines, 6, 6, twoLines, {1, 1}},
      {"row down", TEditAction::RowDown, twoLines, 1, 1, twoLines, {6, 6}},
      {"page up",
       TEditAction::PageUp,
       lines,
       line100,
       line100,
       lines,
       {},
       u"",
       nullptr,
       onLine(false, 100)},
      {"page down",
       TEditAction::PageDown,
       lines,
       line100,
       line100,
       lines,
       {},
       u"",
       nullptr,
       onLine(true, 100)},
      {"row start", TEditAction::RowStart, u"abc", 2, 2, u"abc", {0, 0}},
      {"row end", TEditAction::RowEnd, u"abc", 1, 1, u"abc", {3, 3}},
      {"document start", TEditAction::DocumentStart, twoLines, 6, 6, twoLines, {0, 0}},
      {"document end", TEditAction::DocumentEnd, twoLines, 1, 1, twoLines, {8, 8}},
      {"select all", TEditAction::SelectAll, twoLines, 1, 1, twoLines, {0, 8}},
      {"copy", TEditAction::Copy, twoLines, 0, 3, twoLines, {0, 3}, u"before"},
      {"cut", TEditAction::Cut, twoLines, 0, 3, u"\r\ndef", {0, 0}},
      {"paste", TEditAction::Paste, twoLines, 1, 1, u"axybc\r\ndef", {3, 3}, u"xy"},
      {"undo", TEditAction::Undo, u"ab", 1, 1, u"ab", {1, 1}, u"", typeX},
      {"redo",
       TEditAction::Redo,
       u"ab",
       1,
       1,
       u"axb",
       {2, 2},
       u"",
       [&](TTextView& AView) {
         // Typing gives "axb" and the undo takes it back to "ab", leaving one step to redo. The
         // later call to Select must not drop that step, or the redo would change nothing.
         typeX(AView);
         AView.Undo();
       }},
      {"delete word backward", TEditAction::DeleteWordBackward, u"one two", 7, 7, u"one ", {4, 4}},
      {"delete word forward", TEditAction::DeleteWordForward, u"one two", 0, 0, u"two", {0, 0}},
      {"backspace", TEditAction::Backspace, u"abc", 2, 2, u"ac", {1, 1}},
      {"delete", TEditAction::DeleteForward, u"abc", 1, 1, u"ac", {1, 1}},
      {"tab", TEditAction::TypeTab, u"ab", 1, 1, u"a\tb", {2, 2}},
      {"new line", TEditAction::NewLine, u"ab", 1, 1, u"a\r\nb", {3, 3}},
  };
  // The outer loop runs over the box's own key table, so a row added there is tested without a
  // change here.
  for (const TEditKey& row : EditKeys()) {
    const TExpected* expect = nullptr;
    for (const TExpected& candidate : expected)
      if (candidate.action == row.Action) expect = &candidate;
    // Ends the test at once, since the pointer is used in the rest of the loop.
    ASSERT_NE(expect, nullptr) << "no expectation for action " << static_cast<int>(row.Action);
    std::vector<QKeyCombination> keys;
    // A row names either a key with its modifiers or one of Qt's standard keys, and UnknownKey
    // marks the first kind. Standard keys are expanded to the bindings of the platform the test
    // runs on; sequences of several strokes are left out, because a single key press cannot stand
    // for them.
    if (row.Standard == QKeySequence::UnknownKey) {
      keys.push_back(QKeyCombination(row.Modifiers, row.Key));
    } else {
      for (const QKeySequence& binding : QKeySequence::keyBindings(row.Standard))
        if (binding.count() == 1) keys.push_back(binding[0]);
    }
    // Set once a key of this row has been tried, so that a row whose keys were all skipped cannot
    // pass without a check.
    bool reached = false;
    for (const QKeyCombination key : keys) {
      const std::string keyName = QKeySequence(key).toString().toStdString();
      SCOPED_TRACE(std::string(expect->name) + (row.Extend ? " selecting" : "") + ": " + keyName);
      QKeyEvent probe(QEvent::KeyPress, key.key(), key.keyboardModifiers());
      // Asks the same lookup the table serves which row owns the key. A platform binding may be
      // claimed by a row with another action or another Extend; such a key is skipped here,
      // because pressing it would not do what this row says.
      const TEditKey* found = FindEditKey(probe);
      // A key that an earlier row of the same action holds does the same.
      if (found == nullptr || found->Action != row.Action || found->Extend != row.Extend) continue;
      reached = true;

      TShownMemo shown(expect->text);
      // Set for every key, so that what an earlier copy or cut left behind cannot pass for this
      // one's result.
      QGuiApplication::clipboard()->setText(ToQString(expect->clipboard));
      if (expect->prepare) {
        shown.Memo.Select(expect->caret, expect->caret);
        expect->prepare(shown.Memo);
      }
      // Comes after prepare, whose typing moved the caret. For undo, the text is "axb" by now, the
      // caret goes back to 1, and the key must then give "ab".
      shown.Memo.Select(expect->anchor, expect->caret);
      // Qt sends a ShortcutOverride before it looks for shortcuts; a widget that accepts it gets
      // the key as an ordinary press. The event is ignored first, so that an accepted state
      // afterwards can come from the box alone.
      QKeyEvent override(QEvent::ShortcutOverride, key.key(), key.keyboardModifiers());
      override.ignore();
      QCoreApplication::sendEvent(&shown.Memo, &override);
      EXPECT_TRUE(override.isAccepted()) << "the shortcut override";
      // A real shortcut on the same key, owned by the box and so active in its window. The count
      // must stay 0 while the key press still does its work, which tests the whole route and not
      // just the answer to the override.
      int fired = 0;
      QShortcut shortcut(QKeySequence(key), &shown.Memo);
      QObject::connect(&shortcut, &QShortcut::activated, [&] { ++fired; });
      QTest::keyClick(&shown.Memo, key.key(), key.keyboardModifiers());
      EXPECT_EQ(fired, 0) << "the window's shortcut took the key";
      EXPECT_EQ(Printable(shown.Text()), Printable(expect->after));
      if (expect->holds) {
        EXPECT_TRUE(expect->holds(shown.Memo)) << "the caret is at " << shown.Caret();
      } else if (row.Extend) {
        // For a row that selects, the expected caret is the plain row's landing place and the
        // anchor stays at the start. TTextRange holds the lower offset first, hence min and max:
        // char left from 2 to 1 gives 1 to 2, row down from 1 to 6 gives 1 to 6.
        const std::size_t to = expect->selection.Start;
        EXPECT_EQ(shown.Selection(),
                  (TTextRange{std::min(expect->caret, to), std::max(expect->caret, to)}));
      } else {
        EXPECT_EQ(shown.Selection(), expect->selection);
      }
      // Both entries select offsets 0 to 3 of "abc", CR LF, "def".
      if (row.Action == TEditAction::Copy || row.Action == TEditAction::Cut) {
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("abc"));
      }

      // A read-only box keeps its moves and copying, and leaves the keys that edit to the
      // window.
      TShownMemo readOnly(expect->text);
      // The text is set before the box becomes read-only, and prepare is not run, so the text
      // expected below is the one it started with.
      readOnly.Memo.setReadOnly(true);
      readOnly.Memo.Select(expect->anchor, expect->caret);
      QKeyEvent asked(QEvent::ShortcutOverride, key.key(), key.keyboardModifiers());
      asked.ignore();
      QCoreApplication::sendEvent(&readOnly.Memo, &asked);
      // The answer follows the row's Edits flag: moves and copying are still claimed, while keys
      // that edit are left for a shortcut of the window.
      EXPECT_EQ(asked.isAccepted(), !row.Edits) << "the shortcut override when read-only";
      QTest::keyClick(&readOnly.Memo, key.key(), key.keyboardModifiers());
      EXPECT_EQ(Printable(readOnly.Text()), Printable(expect->text));
    }
    // Fails if the platform has no binding for the row or if other rows claim all of them.
    EXPECT_TRUE(reached) << expect->name << (row.Extend ? " selecting" : "")
                         << ": no key of the platform reaches the row";
  }
}

// The five characters of " more" arrive as separate key presses, yet one Ctrl+Z removes them
// together: typing in one run is a single undo step.
TEST(TextView, UndoAndRedoFollowCtrlZAndCtrlY) {
  TShownMemo shown(u"start");
  shown.Memo.Select(5, 5);
  QTest::keyClicks(&shown.Memo, QStringLiteral(" more"));
  QTest::keyClick(&shown.Memo, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(Printable(shown.Text()), "start");
  QTest::keyClick(&shown.Memo, Qt::Key_Y, Qt::ControlModifier);
  EXPECT_EQ(Printable(shown.Text()), "start more");
}

TEST(TextView, PageDownAndTheWheelScrollTheView) {
  TShownMemo shown(NumberedLines(1000));
  QScrollBar& bar = *shown.Memo.verticalScrollBar();
  // The scroll bar counts rows, and its maximum is the row count less a page. With 1000 lines of
  // one row each, a maximum above 900 means that less than 100 rows fit in the box.
  EXPECT_GT(bar.maximum(), 900);
  QTest::keyClick(&shown.Memo, Qt::Key_PageDown);
  EXPECT_GT(bar.value(), 10);
  EXPECT_GT(shown.Caret(), 0u);
  const int before = bar.value();
  // An angle delta of -120 is one notch of an ordinary wheel turned towards the user, with no
  // pixel delta. It must move the bar by the system's lines per notch. The event goes to the
  // viewport, which is where a scroll area gets its mouse input.
  QWheelEvent wheel(QPointF(50, 50), shown.Memo.mapToGlobal(QPointF(50, 50)), QPoint(),
                    QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(shown.Memo.viewport(), &wheel);
  EXPECT_EQ(bar.value(), before + QApplication::wheelScrollLines());
  QTest::keyClick(&shown.Memo, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(bar.value(), bar.maximum());
  EXPECT_EQ(shown.Caret(), shown.Memo.Model().Length());
}

TEST(TextView, AFineWheelScrollsByPixels) {
  TShownMemo shown(NumberedLines(100));
  // The top of the first unit stands for the scroll position here, because a shift of a few pixels
  // is finer than the bar's steps of a row.
  const int top = shown.Memo.UnitRect(0).top();
  // Touchpads send pixel deltas along with angle deltas. The pixel delta of -5 must win, moving
  // the text by just that much and not by a number of rows.
  QWheelEvent wheel(QPointF(50, 50), shown.Memo.mapToGlobal(QPointF(50, 50)), QPoint(0, -5),
                    QPoint(0, -40), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(shown.Memo.viewport(), &wheel);
  EXPECT_EQ(shown.Memo.UnitRect(0).top(), top - 5) << "the first row, 5 pixels higher";
  // Moving the caret from 0 to 1 stays on the first row, which is cut off by 5 pixels at the top.
  // Bringing the caret into view must undo that shift, so the row's top returns to where it began.
  QTest::keyClick(&shown.Memo, Qt::Key_Right);
  EXPECT_EQ(shown.Memo.UnitRect(0).top(), top) << "the caret's row shown whole";
}

TEST(TextView, MouseSelects) {
  TShownMemo shown(u"first line\r\nsecond words here\r\nthird");
  QWidget* viewport = shown.Memo.viewport();
  const QPoint first = PointAt(shown.Memo, 2);
  const QPoint second = PointAt(shown.Memo, 15);
  QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, first);
  // A move has no button of its own, so NoButton comes first; the left button in the second place
  // says it is held, which makes the move a drag.
  QMouseEvent move(QEvent::MouseMove, QPointF(second), viewport->mapToGlobal(QPointF(second)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &move);
  QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, second);
  EXPECT_EQ(shown.Selection(), (TTextRange{2, 15}));

  // A click with Shift moves the caret and keeps the anchor at 2, where the earlier press put it.
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, PointAt(shown.Memo, 33));
  EXPECT_EQ(shown.Selection(), (TTextRange{2, 33}));

  QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, PointAt(shown.Memo, 20));
  EXPECT_EQ(shown.Selection(), (TTextRange{19, 24})) << "the word \"words\"";
}

// The third click is a plain press that follows a double click at the same point, as Qt has no
// event of its own for it.
TEST(TextView, TripleClickSelectsTheLineWithItsLineBreak) {
  TShownMemo shown(u"first line\r\nsecond words here\r\nthird");
  QWidget* viewport = shown.Memo.viewport();
  struct TRow {
    const char* name;
    std::size_t at;
    TTextRange selection;
  };
  const TRow rows[] = {
      {"a middle line", 20, {12, 31}},
      {"the first line", 3, {0, 12}},
      {"the last line, which has no line break", 33, {31, 36}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    const QPoint at = PointAt(shown.Memo, row.at);
    QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(shown.Selection(), row.selection);
  }
  // A drag from a third click selects whole lines.
  const QPoint at = PointAt(shown.Memo, 33);
  QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, at);
  QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, at);
  const QPoint to = PointAt(shown.Memo, 14);
  QMouseEvent move(QEvent::MouseMove, QPointF(to), viewport->mapToGlobal(QPointF(to)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &move);
  QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, to);
  EXPECT_EQ(shown.Selection(), (TTextRange{12, 36}));
  EXPECT_EQ(shown.Caret(), 12u);
}

// Sends the drag-and-drop events of a drop of AData at APoint of AView, with AModifiers held,
// and answers the action the box took (IgnoreAction when it refused).
Qt::DropAction DropAt(TTextView& AView, const QMimeData* AData, QPoint APoint,
                      Qt::KeyboardModifiers AModifiers = Qt::NoModifier) {
  QWidget* viewport = AView.viewport();
  // Both actions are offered, as a text source would do, so the choice between moving and copying
  // is the box's.
  const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
  QDragEnterEvent enter(APoint, actions, AData, Qt::LeftButton, AModifiers);
  QCoreApplication::sendEvent(viewport, &enter);
  // A target that refuses the enter event gets no drop in a real drag, so none is sent here.
  if (!enter.isAccepted()) return Qt::IgnoreAction;
  QDropEvent drop(QPointF(APoint), actions, AData, Qt::LeftButton, AModifiers);
  QCoreApplication::sendEvent(viewport, &drop);
  // The action is read after delivery, since the box may change it while it handles the drop.
  return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
}

// Sets the views' drag runner while it lives: ARun(drag) stands for the taker.
class TDragTaker {
 public:
  // A real drag runs the system's own loop until the user lets go, which a test cannot wait for.
  // The runner takes its place, and the action it returns is the result the view sees.
  explicit TDragTaker(std::function<Qt::DropAction(QDrag&)> ARun) {
    SetTextViewDragRunner(std::move(ARun));
  }
  // Clears the runner and does not restore an earlier one, so two takers must not live at the same
  // time. The runners below hold references to locals, which are declared before the taker and so
  // outlive it.
  ~TDragTaker() { SetTextViewDragRunner(nullptr); }
  TDragTaker(const TDragTaker&) = delete;
  TDragTaker& operator=(const TDragTaker&) = delete;
};

// Presses inside the selection at AFrom and drags far enough to start a drag.
void DragFrom(TTextView& AView, QPoint AFrom) {
  QWidget* viewport = AView.viewport();
  QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, AFrom);
  // The press alone must not drop the selection, since it may begin a drag. Moving three times
  // Qt's start distance leaves no doubt that one has begun. The runner is called from within the
  // move event below, before the button is released.
  const QPoint to = AFrom + QPoint(0, 3 * QApplication::startDragDistance());
  QMouseEvent move(QEvent::MouseMove, QPointF(to), viewport->mapToGlobal(QPointF(to)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &move);
  QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, to);
}

TEST(TextView, DragAndDropMovesAndCopiesWithinTheBox) {
  struct TRow {
    const char* name;
    // The drop place as an offset in the text before anything moves. The text is 13 units long and
    // "two " is 4 to 8. Moved to 13, it ends up at 9 to 13, because taking it out shortens what
    // stands before it by 4; copied there, it lies at 13 to 17.
    std::size_t to;
    Qt::KeyboardModifiers modifiers;
    Qt::DropAction action;
    std::u16string after;
    TTextRange selection;
  };
  const TRow rows[] = {
      {"moved to the end", 13, Qt::NoModifier, Qt::MoveAction, u"one threetwo ", {9, 13}},
      {"moved to the start", 0, Qt::NoModifier, Qt::MoveAction, u"two one three", {0, 4}},
      {"copied with ctrl", 13, Qt::ControlModifier, Qt::CopyAction, u"one two threetwo ", {13, 17}},
      {"dropped on itself", 6, Qt::NoModifier, Qt::MoveAction, u"one two three", {4, 8}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    TShownMemo shown(u"one two three");
    shown.Memo.Select(4, 8);
    // Offset 13 is the end of the text, after the last unit, so its point is taken from unit 12
    // moved right by that unit's width. The other rows point at the unit itself.
    const QPoint to = PointAt(shown.Memo, row.to == 13 ? 12 : row.to) +
                      QPoint(row.to == 13 ? shown.Memo.UnitRect(12).width() : 0, 0);
    // Stays -1 if the runner is not called or the drag carries another kind of data, so the check
    // for 0 below covers both.
    int produced = -1;
    Qt::DropAction taken = Qt::IgnoreAction;
    // The drop goes into the very box that is dragging, while its drag is still running. The view
    // is then told MoveAction as well, and it must not remove the text a second time. The count is
    // read before the drop, because a drop may ask for the text.
    TDragTaker taker([&](QDrag& ADrag) {
      const auto* data = qobject_cast<const TTextMimeData*>(ADrag.mimeData());
      produced = data != nullptr ? data->TimesProduced() : -1;
      taken = DropAt(shown.Memo, ADrag.mimeData(), to, row.modifiers);
      return taken;
    });
    DragFrom(shown.Memo, PointAt(shown.Memo, 5));
    EXPECT_EQ(produced, 0) << "the drag carries the text unproduced";
    EXPECT_EQ(taken, row.action);
    EXPECT_EQ(Printable(shown.Text()), Printable(row.after));
    EXPECT_EQ(shown.Selection(), row.selection);
    // The row dropped on itself leaves the text alone, so there is no change to undo. For the
    // others, removing and inserting must come back together in one undo.
    if (row.after != u"one two three") {
      shown.Memo.Undo();
      EXPECT_EQ(Printable(shown.Text()), "one two three") << "one undo step";
    }
  }
}

TEST(TextView, DragAndDropWithOtherPrograms) {
  // A drop from elsewhere: LF arrives as CR LF, the dropped text selected.
  TShownMemo shown(u"one two");
  QMimeData text;
  // Three units with a lone LF become four in the box: "x", CR LF, "y". The selection around them
  // is therefore 4 to 8, and the box answers CopyAction although a move was offered too.
  text.setText(QStringLiteral("x\ny"));
  EXPECT_EQ(DropAt(shown.Memo, &text, PointAt(shown.Memo, 4)), Qt::CopyAction);
  EXPECT_EQ(Printable(shown.Text()), Printable(u"one x\r\nytwo"));
  EXPECT_EQ(shown.Selection(), (TTextRange{4, 8}));
  QMimeData image;
  // Data without text is refused at the enter event, before a drop.
  image.setImageData(QImage(1, 1, QImage::Format_RGB32));
  EXPECT_EQ(DropAt(shown.Memo, &image, PointAt(shown.Memo, 1)), Qt::IgnoreAction);
  shown.Memo.setReadOnly(true);
  EXPECT_EQ(DropAt(shown.Memo, &text, PointAt(shown.Memo, 1)), Qt::IgnoreAction);
  // Needed by the moves further down, which use this same box and take text out of it.
  shown.Memo.setReadOnly(false);

  // Held near the bottom, a drag scrolls the text under it.
  TShownMemo lines(NumberedLines(200));
  QScrollBar& bar = *lines.Memo.verticalScrollBar();
  const QPoint bottom(20, lines.Memo.viewport()->height() - 2);
  // The drag enters well away from the edges, so the scrolling counted below comes from the three
  // moves at the bottom, one row for each.
  QDragEnterEvent enter(QPoint(20, 60), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(lines.Memo.viewport(), &enter);
  for (int i = 0; i < 3; ++i) {
    QDragMoveEvent move(bottom, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(lines.Memo.viewport(), &move);
  }
  EXPECT_EQ(bar.value(), 3);

  // A drag out: the other program reads the text; a move takes it out of the box.
  struct TRow {
    const char* name;
    Qt::DropAction action;
    std::u16string after;
  };
  // The order matters, as both rows use one box: the copy leaves the text as it was, and the move
  // that follows takes the dropped text out again.
  const TRow rows[] = {
      {"copied out", Qt::CopyAction, u"one x\r\nytwo"},
      {"moved out", Qt::MoveAction, u"one two"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    shown.Memo.Select(4, 8);
    QString taken;
    TDragTaker taker([&](QDrag& ADrag) {
      // Plain text for other programs has LF for each CR LF, so the four units selected in the box
      // are read as three.
      taken = ADrag.mimeData()->text();
      return row.action;
    });
    DragFrom(shown.Memo, PointAt(shown.Memo, 5));
    EXPECT_EQ(taken, QStringLiteral("x\ny"));
    EXPECT_EQ(Printable(shown.Text()), Printable(row.after));
  }
}

TEST(TextView, CopyIsLazyAndExact) {
  // Holds one CR LF beside a lone CR, a lone LF, a no-break space, a paragraph separator, two
  // noncharacters and a surrogate pair. These are units that a trip through ordinary text handling
  // could change or drop.
  const std::u16string text = u"a\u00A0b\r\nlone\rcr lone\nlf \u2029 \uFDD0\uFDD1 \U0001F600";
  TShownMemo shown(text);
  QTest::keyClick(&shown.Memo, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(&shown.Memo, Qt::Key_C, Qt::ControlModifier);
  const auto* copied = qobject_cast<const TTextMimeData*>(QGuiApplication::clipboard()->mimeData());
  ASSERT_NE(copied, nullptr);
  // A selection may be huge, so the clipboard object must hold the means to make the text and not
  // the text itself. Asking whether there is text, as a Paste button does, must not make it
  // either.
  EXPECT_EQ(copied->TimesProduced(), 0) << "nothing is produced before a paster asks";
  EXPECT_TRUE(copied->hasText());
  EXPECT_EQ(copied->TimesProduced(), 0);

  // An edit after the copy leaves what was copied alone.
  QTest::keyClick(&shown.Memo, Qt::Key_End, Qt::ControlModifier);
  QTest::keyClicks(&shown.Memo, QStringLiteral("later"));
  std::u16string expected = text;
  // One replacement is enough, because the text has a single CR LF. The lone CR and the lone LF
  // must stay as they are.
  expected.replace(expected.find(u"\r\n"), 2, u"\n");
  // Compared unit by unit from the string's UTF-16 data. The text has no zero unit, so building
  // the string up to the terminator takes it all.
  EXPECT_EQ(Printable(std::u16string(reinterpret_cast<const char16_t*>(copied->text().utf16()))),
            Printable(expected));
  EXPECT_EQ(copied->TimesProduced(), 1);
  EXPECT_EQ(copied->data(QStringLiteral("text/plain")), ToQString(expected).toUtf8());

  // Pasted back into a Quillmark box, the copy is the text itself, CR LF and all.
  TShownMemo other(u"");
  // The lone LF shows that this paste does not go through plain text: from there it would arrive
  // as CR LF, as the paste from elsewhere below does.
  QTest::keyClick(&other.Memo, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(Printable(other.Text()), Printable(text));
}

// A CR at the end of a piece cannot be judged until the next piece is seen: before LF it is half
// of a line break, before anything else it stays. The rows put the cut at such places.
TEST(PlainTextOf, TurnsEachCrLfIntoLfAcrossPieces) {
  struct TRow {
    const char* name;
    std::u16string_view first;   // the text set
    std::u16string_view second;  // appended: a piece of its own
    std::u16string_view plain;
  };
  // In the fourth row, CR CR and then LF, the first CR stands alone and the second joins the LF,
  // so CR LF comes out. That output must not be folded again into a single LF.
  const TRow rows[] = {
      {"cr lf inside a piece", u"a\r\nb", u"", u"a\nb"},
      {"cr and lf in two pieces", u"a\r", u"\nb", u"a\nb"},
      {"lone cr and lone lf stay", u"\ra\n", u"\n\r", u"\ra\n\n\r"},
      {"cr before cr lf", u"\r\r", u"\n", u"\r\n"},
      {"lf after a cr lf", u"\r\n\n", u"", u"\n\n"},
      {"nothing", u"", u"", u""},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    TTextModel model;
    model.SetText(row.first);
    // An empty append is left out, so that the count of pieces below is known.
    if (!row.second.empty()) model.Append(row.second);
    const TTextSnapshot snapshot = model.Snapshot(0, model.Length());
    // Counts the pieces to prove that the row tests what it says; were the model to join both
    // texts into one, the split cases would no longer be covered. Returning true asks for the next
    // piece.
    std::size_t pieces = 0;
    snapshot.ForEachChunk([&](std::u16string_view) {
      ++pieces;
      return true;
    });
    EXPECT_EQ(pieces, (row.first.empty() ? 0u : 1u) + (row.second.empty() ? 0u : 1u));
    EXPECT_EQ(Printable(ViewOf(PlainTextOf(snapshot))), Printable(row.plain));
  }
}

// The bytes a paster in another program receives are the plain text's UTF-8, however the text
// is cut into pieces: a CR LF or a surrogate pair split between two pieces goes out whole.
TEST(PlainUtf8Of, IsThePlainTextAsUtf8AcrossPieces) {
  struct TRow {
    const char* name;
    std::u16string_view first;   // the text set
    std::u16string_view second;  // appended: a piece of its own
    const char* utf8;
  };
  // D83D and DE00 in two pieces make U+1F600, four bytes in UTF-8. In the next row the halves come
  // in the wrong order, low before high, so they do not pair and each becomes U+FFFD, the bytes EF
  // BF BD.
  const TRow rows[] = {
      {"cr and lf in two pieces", u"a\r", u"\nb", "a\nb"},
      {"lone cr and lone lf stay", u"\ra\n", u"\n\r", "\ra\n\n\r"},
      {"a pair in two pieces", u"x\xD83D", u"\xDE00y", "x\xF0\x9F\x98\x80y"},
      {"lone surrogates", u"\xDE00", u"\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"two and three bytes", u"\u00E9", u"\u20AC\r\n", "\xC3\xA9\xE2\x82\xAC\n"},
      {"nothing", u"", u"", ""},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    TTextModel model;
    model.SetText(row.first);
    if (!row.second.empty()) model.Append(row.second);
    const QByteArray bytes = PlainUtf8Of(model.Snapshot(0, model.Length()));
    EXPECT_EQ(bytes, QByteArray(row.utf8));
    // The size is not known exactly in advance, as units take one to four bytes and a CR LF
    // shrinks to one. Bytes that stay on for a paster should not keep spare room with them.
    EXPECT_EQ(bytes.capacity(), bytes.size()) << "the room reserved is given back";
  }
}

TEST(TextView, PasteFromElsewhereTurnsLfIntoCrLf) {
  TShownMemo shown(u"[]");
  shown.Memo.Select(1, 1);
  // Has a lone LF and a CR LF; the first is turned into CR LF, and the second must not get another
  // CR. The caret lands after 1 + 3 + 2 + 3 + 2 + 5 + 1 = 17 units.
  QGuiApplication::clipboard()->setText(QStringLiteral("one\ntwo\r\nthree\u00A0"));
  QTest::keyClick(&shown.Memo, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(Printable(shown.Text()), Printable(u"[one\r\ntwo\r\nthree\u00A0]"));
  EXPECT_EQ(shown.Caret(), 17u);
  QTest::keyClick(&shown.Memo, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(Printable(shown.Text()), "[]");
}

TEST(TextView, CutTakesTheSelectionToTheClipboard) {
  TShownMemo shown(u"keep cut keep");
  // Takes in "cut" and the blank after it, so that one blank is left between the two words.
  shown.Memo.Select(5, 9);
  QTest::keyClick(&shown.Memo, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(Printable(shown.Text()), "keep keep");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("cut "));
}

TEST(TextView, TheContextMenuOffersTheStandardEdits) {
  TShownMemo shown(u"some text");
  shown.Memo.Select(0, 4);
  // With nothing on the clipboard Paste must be greyed out, which the table below expects.
  QGuiApplication::clipboard()->clear();
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 10),
                          shown.Memo.viewport()->mapToGlobal(QPoint(20, 10)));
  // The menu has to open without waiting for a choice, or this call would not return. It is then
  // found as the active popup.
  QCoreApplication::sendEvent(shown.Memo.viewport(), &event);
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(menu, nullptr);
  struct TRow {
    const char* name;
    bool enabled;
  };
  const TRow rows[] = {{"Undo", false},  {"Redo", false},  {"Cut", true},       {"Copy", true},
                       {"Paste", false}, {"Delete", true}, {"Select All", true}};
  std::vector<QAction*> actions;
  for (QAction* action : menu->actions())
    if (!action->isSeparator()) actions.push_back(action);
  // Ends the test on a mismatch, since the loop and the trigger below use the same index for
  // actions and rows.
  ASSERT_EQ(actions.size(), std::size(rows));
  for (std::size_t i = 0; i < actions.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    // The ampersand marks the shortcut letter in a menu text and may stand anywhere in it.
    EXPECT_EQ(actions[i]->text().remove(u'&'), QString::fromLatin1(rows[i].name));
    EXPECT_EQ(actions[i]->isEnabled(), rows[i].enabled);
  }
  // Index 5 once the separators are left out. It deletes "some" and, like an edit by key, leaves
  // an undo step.
  actions[5]->trigger();  // Delete
  menu->close();
  EXPECT_EQ(Printable(shown.Text()), " text");
  EXPECT_TRUE(shown.Memo.CanUndo());
}

TEST(TextView, PaintsInThePalettesColours) {
  TShownMemo shown(u"x");
  QPalette dark = shown.Memo.palette();
  dark.setColor(QPalette::Base, QColor(20, 20, 30));
  dark.setColor(QPalette::Text, QColor(230, 230, 230));
  // Set after the box is shown, so it must repaint from the new palette and not from colours it
  // kept.
  shown.Memo.setPalette(dark);
  const QImage image = shown.Memo.viewport()->grab().toImage();
  // The single letter sits at the top left, so the middle of the viewport shows bare background.
  EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), QColor(20, 20, 30));
  // Smoothed glyph edges blend both colours, so an exact match is not asked for. A lightness above
  // 128 cannot come from the background, whose channels are 20, 20 and 30, so it must come from
  // the text.
  bool light = false;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      light = light || image.pixelColor(x, y).lightness() > 128;
  EXPECT_TRUE(light) << "the text is drawn in the palette's text colour";
}

TEST(TextView, InputMethodCommitsAndComposes) {
  TShownMemo shown(u"ab");
  shown.Memo.Select(1, 1);
  // A composing string is shown by the box but is not part of the text until it is committed.
  QInputMethodEvent compose(QStringLiteral("ni"), {});
  QCoreApplication::sendEvent(&shown.Memo, &compose);
  EXPECT_EQ(Printable(shown.Text()), "ab") << "composing changes nothing yet";
  QInputMethodEvent commit;
  commit.setCommitString(QStringLiteral("\u65E5\u672C\u8A9E"));
  QCoreApplication::sendEvent(&shown.Memo, &commit);
  EXPECT_EQ(Printable(shown.Text()), Printable(u"a\u65E5\u672C\u8A9Eb"));
  EXPECT_EQ(shown.Caret(), 4u);
  // Input methods ask for the text around the caret and for the caret's place in it. Here the text
  // is one short line, so the place equals the offset in the whole text, 1 + 3 = 4.
  EXPECT_EQ(shown.Memo.inputMethodQuery(Qt::ImSurroundingText).toString(),
            QStringLiteral("a\u65E5\u672C\u8A9Eb"));
  EXPECT_EQ(shown.Memo.inputMethodQuery(Qt::ImCursorPosition).toInt(), 4);
  EXPECT_TRUE(shown.Memo.inputMethodQuery(Qt::ImEnabled).toBool());
  EXPECT_FALSE(shown.Memo.inputMethodQuery(Qt::ImCursorRectangle).toRect().isNull());

  // A commit that replaces the unit before the caret, as some input methods send.
  QInputMethodEvent replace(QString(), {});
  // The start is counted from the caret: -1 with length 1 is the unit at 3, just before the caret
  // at 4.
  replace.setCommitString(QStringLiteral("X"), -1, 1);
  QCoreApplication::sendEvent(&shown.Memo, &replace);
  EXPECT_EQ(Printable(shown.Text()), Printable(u"a\u65E5\u672CXb"));
}

TEST(TextView, EveryUnitShowsAsItself) {
  // None of these may break a row or vanish: each shows as a visible unit of its own.
  const char16_t units[] = {u'\r',  u'\n',  0x2028, 0x2029, 0xFDD0, 0xFDD1,
                            0x0085, 0x000B, 0x000C, 0x0000, 0xFFFC, 0x007F};
  for (const char16_t unit : units) {
    SCOPED_TRACE(static_cast<int>(unit));
    // What is drawn differs from what is stored, one unit for one unit, so offsets on screen and
    // in the text stay the same.
    EXPECT_NE(TTextView::ShownUnit(unit), unit);
    // Lays out the replacement as Qt would, with a letter after it. A replacement that still broke
    // the row would leave the letter for a second line, and one without width would put it at x 0.
    QTextLayout layout(QString(QChar(TTextView::ShownUnit(unit))) + QStringLiteral("x"));
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // The width must be set before the next line is asked for, because it decides how much text
    // the first one takes.
    line.setLineWidth(1000);
    EXPECT_FALSE(layout.createLine().isValid()) << "one row";
    layout.endLayout();
    EXPECT_GT(line.cursorToX(1), 0.5) << "a visible width";
  }
  for (const char16_t unit : {u'a', u'\t', u' ', char16_t{0x00A0}, char16_t{0x05D0}})
    EXPECT_EQ(TTextView::ShownUnit(unit), unit);

  TShownMemo shown(u"a\rb\nc\u2029d\uFDD0e\r\nnext");
  // The CR, LF and U+2029 standing alone do not end a line; the CR LF at 9 does. The second line
  // therefore starts at 11, which is also where the first row ends, its line break included.
  EXPECT_EQ(shown.Memo.Model().LineCount(), 2u);
  EXPECT_EQ(shown.Memo.RowAt(0), (TTextRange{0, 11})) << "one row, up to the next line";
}

// The units that would show as nothing, as a break or as the font's box show as boxed
// abbreviations, one unit each, as wide on screen as they are drawn.
TEST(TextView, InvisibleUnitsShowAsBoxedMarks) {
  struct TRow {
    const char* name;
    char16_t unit;
    const char* mark;
  };
  const TRow rows[] = {
      {"zero width space", 0x200B, "ZWSP"},
      {"soft hyphen", 0x00AD, "SHY"},
      {"byte order mark", 0xFEFF, "BOM"},
      {"zero width non-joiner", 0x200C, "ZWNJ"},
      {"zero width joiner", 0x200D, "ZWJ"},
      {"word joiner", 0x2060, "WJ"},
      {"right-to-left override", 0x202E, "RLO"},
      {"lone cr", u'\r', "CR"},
      {"lone lf", u'\n', "LF"},
      {"nul", 0x0000, "NUL"},
      {"next line", 0x0085, "NEL"},
      {"line separator", 0x2028, "LS"},
      {"a noncharacter", 0xFDD0, "FDD0"},
      {"a lone surrogate", 0xDC00, "DC00"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(UnitMark(row.unit), QString::fromLatin1(row.mark));
    // The unit stands between two letters, so a CR or LF has no partner here and the lone
    // surrogate cannot pair. Its offset is 1.
    std::u16string text = u"a";
    text += row.unit;
    text += u"b";
    TShownMemo shown(text);
    const QRect cell = shown.Memo.UnitRect(1);
    ASSERT_FALSE(cell.isEmpty());
    EXPECT_GE(cell.width(), QFontMetrics(shown.Memo.font()).horizontalAdvance(row.mark))
        << "room for the abbreviation";
    // QRect's right edge is its last pixel inside, hence the + 1. One pixel of difference is
    // allowed for rounding.
    EXPECT_LE(std::abs(shown.Memo.UnitRect(2).left() - (cell.right() + 1)), 1)
        << "the next unit follows the mark";
    // A click near the left edge gives the offset before the mark, 1, and one near the right edge
    // the offset after it, 2. This fails if hit testing uses another width than painting does.
    EXPECT_EQ(shown.Memo.OffsetAt(QPoint(cell.left() + 1, cell.center().y())), 1u);
    EXPECT_EQ(shown.Memo.OffsetAt(QPoint(cell.right() - 1, cell.center().y())), 2u);
    const QImage image = shown.Memo.viewport()->grab().toImage();
    const QColor ink = shown.Memo.palette().color(QPalette::Active, QPalette::Text);
    // Counts pixels in the exact text colour, which leaves out blended edges, so a quarter of the
    // cell is asked for and not more.
    int inked = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
      for (int x = cell.left(); x <= cell.right(); ++x)
        inked += image.pixelColor(x, y) == ink ? 1 : 0;
    EXPECT_GT(inked, cell.width() * cell.height() / 4) << "the box is drawn";
  }
  for (const char16_t unit : {u'a', u'\t', u' ', char16_t{0x00A0}, char16_t{0x05D0}}) {
    EXPECT_TRUE(UnitMark(unit).isEmpty());
    EXPECT_EQ(TTextView::ShownUnit(unit), unit);
  }
}

TEST(TextView, LongLinesWrapAndScrollByRows) {
  // 20000 times 5 units is a line of 100000, far more than fits on the screen, so moving to its
  // end needs scrolling inside a single line.
  std::u16string line;
  for (int i = 0; i < 20000; ++i)
    line += u"word ";
  TShownMemo shown(line + u"\r\nend");
  QScrollBar& horizontal = *shown.Memo.horizontalScrollBar();
  EXPECT_EQ(horizontal.maximum(), 0) << "wrapped: nothing to scroll sideways";
  EXPECT_TRUE(shown.Memo.WordWrap());
  const TTextRange first = shown.Memo.RowAt(0);
  // The exact wrap place depends on the font, so the limits are wide: the row must have wrapped,
  // and not after a few letters.
  EXPECT_GT(first.End, 10u);
  EXPECT_LT(first.End, 500u);
  // Down walks the rows of the one logical line.
  QTest::keyClick(&shown.Memo, Qt::Key_Down);
  EXPECT_EQ(shown.Memo.RowAt(shown.Caret()).Start, first.End);
  QTest::keyClick(&shown.Memo, Qt::Key_End, Qt::ControlModifier);
  // The CR LF and "end" add 5 units to the line.
  EXPECT_EQ(shown.Caret(), line.size() + 5);
  EXPECT_FALSE(shown.Memo.UnitRect(shown.Caret() - 1).isEmpty()) << "the end is on screen";
}

TEST(TextView, LinesBelowAnEditAreHitWhereTheyShow) {
  TShownMemo shown(u"<html lang=\"en\">\r\n<body>\r\n<h1>Field here</h1>\r\nend");
  QWidget* viewport = shown.Memo.viewport();
  const QPoint field = PointAt(shown.Memo, 31);  // the "i" of "Field", laid out before the edit
  // Offset 16 is the end of the first line, just before its CR LF. The ten letters typed here move
  // everything below by 10 in the text but not on the screen.
  shown.Memo.Select(16, 16);
  QTest::keyClicks(&shown.Memo, QStringLiteral("abcdefghij"));
  // Uses the point found before the edit. "Field" was at 30 to 35 and is now at 40 to 45, so
  // offsets remembered from the old layout would select the wrong units.
  QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, field);
  EXPECT_EQ(shown.Selection(), (TTextRange{40, 45})) << "the word \"Field\"";
  // The same for the keyboard: Down, Home and Shift+End must find the last line at its new place,
  // 57 to 60.
  QTest::keyClick(&shown.Memo, Qt::Key_Down);
  QTest::keyClick(&shown.Memo, Qt::Key_Home);
  QTest::keyClick(&shown.Memo, Qt::Key_End, Qt::ShiftModifier);
  EXPECT_EQ(shown.Selection(), (TTextRange{57, 60})) << "the last line, \"end\"";
  QTest::keyClicks(&shown.Memo, QStringLiteral("x"));
  EXPECT_EQ(Printable(shown.Text()),
            Printable(u"<html lang=\"en\">abcdefghij\r\n<body>\r\n<h1>Field here</h1>\r\nx"));
}

TEST(TextView, WrappedRowsAndUnwrappedLinesMoveAsRowsAndSideways) {
  std::u16string line;
  for (int i = 0; i < 300; ++i)
    line += u"word ";
  TShownMemo shown(line + u"\r\nend");
  // Shift+End on a wrapped row selects to its end, before the blank it wrapped at.
  const TTextRange first = shown.Memo.RowAt(0);
  QTest::keyClick(&shown.Memo, Qt::Key_End, Qt::ShiftModifier);
  // The row's range includes the blank it wrapped at, so the end for the caret is one less. At
  // first.End the caret would belong to the next row.
  EXPECT_EQ(shown.Selection(), (TTextRange{0, first.End - 1}));
  // Down and up again come back to the same x.
  shown.Memo.Select(7, 7);
  // The letters have different widths, so the caret lands near the wanted x and not on it. The box
  // must aim at the x it started from throughout; taking the x of each landing place anew could
  // drift away from 7.
  QTest::keyClick(&shown.Memo, Qt::Key_Down);
  QTest::keyClick(&shown.Memo, Qt::Key_Down);
  QTest::keyClick(&shown.Memo, Qt::Key_Up);
  QTest::keyClick(&shown.Memo, Qt::Key_Up);
  EXPECT_EQ(shown.Caret(), 7u);

  // Unwrapped, the line (of less than TTextLayoutLimits::MaxRowUnits) is one row that scrolls
  // sideways to show the caret.
  shown.Memo.SetWordWrap(false);
  QScrollBar& horizontal = *shown.Memo.horizontalScrollBar();
  shown.Memo.Select(0, 0);
  QTest::keyClick(&shown.Memo, Qt::Key_End);
  // The line's length without its CR LF: End stops before the break.
  EXPECT_EQ(shown.Caret(), line.size());
  // The horizontal range is in pixels. 1500 units in one row are far wider than the box, so both
  // the range and the position at the end pass 1000.
  EXPECT_GT(horizontal.maximum(), 1000);
  EXPECT_GT(horizontal.value(), 1000);
  EXPECT_FALSE(shown.Memo.UnitRect(shown.Caret()).isEmpty());
  EXPECT_TRUE(shown.Memo.viewport()->rect().contains(shown.Memo.UnitRect(shown.Caret()).topLeft()));
  QTest::keyClick(&shown.Memo, Qt::Key_Home);
  EXPECT_EQ(horizontal.value(), 0);
}

TEST(TextView, TheScrollBarCountsTheRowsOfALongLine) {
  // One line of 50 M units.
  std::u16string line;
  line.reserve(50'000'000);
  while (line.size() < 50'000'000)
    line += u"word ";
  // Taken before the text is moved into the memo, after which the string can no longer be asked.
  const std::size_t length = line.size();
  TShownMemo shown(std::move(line));
  QScrollBar& bar = *shown.Memo.verticalScrollBar();
  QWidget& viewport = *shown.Memo.viewport();
  ASSERT_GT(bar.maximum(), 100'000) << "a range by rows";
  // The thumb's share of the track is near the share of the text on screen.
  const std::size_t lastShown =
      shown.Memo.OffsetAt(QPoint(viewport.width() - 3, viewport.height() - 3));
  // Compares two shares: the offset at the bottom right corner over the length, and the page over
  // the bar's whole track. Both stand for the part of the text on screen. A quarter of leeway
  // allows for rows of uneven length.
  const double onScreen = static_cast<double>(lastShown) / static_cast<double>(length);
  const double thumb = static_cast<double>(bar.pageStep()) / (bar.maximum() + bar.pageStep());
  EXPECT_NEAR(thumb, onScreen, onScreen / 4);

  // Dragging the thumb to the middle of the track shows the middle of the line.
  bar.setSliderDown(true);
  // Moved while the slider is held down, as a user's drag does. Half of the range must show text
  // within one percent of the line's middle, that is within 500,000 units of 25,000,000.
  bar.setSliderPosition(bar.maximum() / 2);
  bar.setSliderDown(false);
  const double top = static_cast<double>(shown.Memo.OffsetAt(QPoint(3, 3)));
  EXPECT_NEAR(top / static_cast<double>(length), 0.5, 0.01);
  const TTextRange row = shown.Memo.RowAt(static_cast<std::size_t>(top));
  // The top left offset must itself be a row start, so a jump into the middle of the line still
  // shows rows where RowAt has them.
  EXPECT_EQ(row.Start, static_cast<std::size_t>(top)) << "the top row shown from its start";
  // and the end of the track the end of the line.
  bar.setSliderPosition(bar.maximum());
  EXPECT_FALSE(shown.Memo.UnitRect(length).isEmpty());
}

TEST(TextView, TheScrollBarOfWrappedTextCountsItsRows) {
  // Lines of 1 to 4 rows, more than two screens in all.
  std::u16string text;
  for (int i = 0; i < 24; ++i) {
    if (i > 0) text += u"\r\n";
    // Line i gets i % 4 + 1 copies of the phrase, so lines of different height follow each other
    // and a count of lines cannot pass for a count of rows.
    for (int j = 0; j <= i % 4; ++j)
      text += u"words that wrap about every eighty units or so in the box of the window ";
  }
  TShownMemo shown(std::move(text));
  std::size_t rows = 0;
  // A row's end is the start of the next one, across a CR LF too, so the walk visits each row once
  // and stops at the end of the text.
  for (std::size_t at = 0; at < shown.Memo.Model().Length(); at = shown.Memo.RowAt(at).End)
    ++rows;
  const QScrollBar& bar = *shown.Memo.verticalScrollBar();
  // The thumb's share, a page of the maximum and a page, is the rows on screen of all rows.
  EXPECT_GT(bar.maximum(), 0);
  EXPECT_EQ(bar.maximum() + bar.pageStep(), static_cast<int>(rows)) << "rows, all laid out";
}

TEST(TextView, NothingIsDrawnInTheMargin) {
  // Wrapped rows, all selected, scrolled by a row: neither the row above the top one nor a
  // part of the one below the last shows in the margin.
  std::u16string text;
  for (int i = 0; i < 3000; ++i)
    text += u"words ";
  TShownMemo shown(text + u"\r\n" + NumberedLines(100));
  // Selected rows have a coloured background as well as letters, so a row that reached into the
  // margin would be easy to detect.
  shown.Memo.SelectAll();
  QWheelEvent wheel(QPointF(50, 50), shown.Memo.mapToGlobal(QPointF(50, 50)), QPoint(),
                    QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(shown.Memo.viewport(), &wheel);
  const QImage image = shown.Memo.viewport()->grab().toImage();
  const QRgb base = shown.Memo.palette().color(QPalette::Active, QPalette::Base).rgb();
  const int width = image.width();
  const int height = image.height();
  int drawn = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The outer 2 pixels on all four sides must keep the plain background colour.
      const bool margin = x < 2 || y < 2 || x >= width - 2 || y >= height - 2;
      if (margin && image.pixel(x, y) != base) ++drawn;
    }
  }
  EXPECT_EQ(drawn, 0);
}

// Collects the text views' accessibility events while it lives.
class TAccessibilityEvents {
 public:
  TAccessibilityEvents() {
    // The listener captures this object, which is why it cannot be copied and why the destructor
    // takes the listener away.
    SetTextViewAccessibilityListener([this](QAccessibleEvent& AEvent) {
      // Other kinds of event are kept with position -1 and no text. The cast to the event's own
      // class is chosen by its type, and the fields are copied, because the event is passed by
      // reference and need not outlast the call.
      TSeen seen{AEvent.type(), -1, {}};
      if (AEvent.type() == QAccessible::TextInserted) {
        auto& event = static_cast<QAccessibleTextInsertEvent&>(AEvent);
        seen = {AEvent.type(), event.changePosition(), event.textInserted()};
      } else if (AEvent.type() == QAccessible::TextRemoved) {
        auto& event = static_cast<QAccessibleTextRemoveEvent&>(AEvent);
        seen = {AEvent.type(), event.changePosition(), event.textRemoved()};
      } else if (AEvent.type() == QAccessible::TextCaretMoved) {
        seen.Position = static_cast<QAccessibleTextCursorEvent&>(AEvent).cursorPosition();
      }
      Seen.push_back(seen);
    });
  }
  ~TAccessibilityEvents() { SetTextViewAccessibilityListener(nullptr); }
  TAccessibilityEvents(const TAccessibilityEvents&) = delete;
  TAccessibilityEvents& operator=(const TAccessibilityEvents&) = delete;

  struct TSeen {
    QAccessible::Event Type;
    int Position;
    QString Text;
  };
  // The events of type AType seen so far.
  std::vector<TSeen> OfType(QAccessible::Event AType) const {
    // Returns copies, so a result stays valid when later events make the list grow.
    std::vector<TSeen> found;
    for (const TSeen& seen : Seen)
      if (seen.Type == AType) found.push_back(seen);
    return found;
  }
  std::vector<TSeen> Seen;
};

TEST(TextView, AccessibilityAnswersFromTheModel) {
  // About 13 M units in 1 M lines: answers that copied the text would show.
  std::u16string text = NumberedLines(1'000'000);
  // The length and a copy are taken before the text is moved into the memo; the copy is then used
  // to find the expected offsets.
  const std::size_t length = text.size();
  const std::u16string copy = text;
  TShownMemo shown(std::move(text));
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&shown.Memo);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::EditableText);
  EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty()) << "a name to say";
  EXPECT_TRUE(accessible->state().multiLine);
  EXPECT_TRUE(accessible->state().editable);
  QAccessibleTextInterface* textInterface = accessible->textInterface();
  ASSERT_NE(textInterface, nullptr);
  ASSERT_NE(accessible->editableTextInterface(), nullptr);

  EXPECT_EQ(textInterface->characterCount(), static_cast<int>(length));
  // The lines before this one, counted by their number of digits, take 80 + 810 + 9,000 + 99,000 +
  // 1,080,000 + 5,200,000 units, so it starts at 6,388,890.
  const int middle = static_cast<int>(copy.find(u"line 500000"));
  EXPECT_EQ(textInterface->text(middle, middle + 11), QStringLiteral("line 500000"));
  EXPECT_EQ(textInterface->text(static_cast<int>(length) - 3, static_cast<int>(length)),
            QStringLiteral("999"));

  int start = 0;
  int end = 0;
  // The question is asked from inside the line, 2 units on. The answer covers the whole line with
  // its CR LF, and start goes back to the line's first unit.
  EXPECT_EQ(textInterface->textAtOffset(middle + 2, QAccessible::LineBoundary, &start, &end),
            QStringLiteral("line 500000\r\n"));
  EXPECT_EQ(start, middle);
  EXPECT_EQ(textInterface->textAtOffset(middle + 2, QAccessible::WordBoundary, &start, &end),
            QStringLiteral("line"));
  EXPECT_EQ(textInterface->textAfterOffset(middle, QAccessible::LineBoundary, &start, &end),
            QStringLiteral("line 500001\r\n"));
  EXPECT_EQ(textInterface->textBeforeOffset(middle, QAccessible::LineBoundary, &start, &end),
            QStringLiteral("line 499999\r\n"));
  // The line's text is 11 units long, so + 11 is its CR and + 12 its LF. Asked at the CR, the
  // answer is the pair; asked at the LF, it is the LF alone, so that the range returned holds the
  // offset asked about.
  EXPECT_EQ(textInterface->textAtOffset(middle + 11, QAccessible::CharBoundary, &start, &end),
            QStringLiteral("\r\n"))
      << "a line break is one character";
  EXPECT_EQ(textInterface->textAtOffset(middle + 12, QAccessible::CharBoundary, &start, &end),
            QStringLiteral("\n"))
      << "at the LF of a CR LF, a character that starts there";
  EXPECT_EQ(start, middle + 12);
  EXPECT_EQ(end, middle + 13);

  textInterface->setCursorPosition(middle);
  EXPECT_EQ(textInterface->cursorPosition(), middle);
  EXPECT_EQ(shown.Caret(), static_cast<std::size_t>(middle));
  // Placing the cursor through this interface must scroll as a key would, since a unit that is off
  // the screen has no rectangle.
  EXPECT_FALSE(textInterface->characterRect(middle).isEmpty()) << "scrolled into view";
  const QRect rect = textInterface->characterRect(middle + 1);
  // A rectangle from this interface, given back as a point, must lead to the same character, so
  // both must use the same coordinates.
  EXPECT_EQ(textInterface->offsetAtPoint(QPoint(rect.left() + 1, rect.center().y())), middle + 1);

  // The first argument is the number of the selection; the box has one, number 0.
  textInterface->setSelection(0, middle, middle + 4);
  EXPECT_EQ(textInterface->selectionCount(), 1);
  textInterface->selection(0, &start, &end);
  EXPECT_EQ(start, middle);
  EXPECT_EQ(end, middle + 4);
}

// A change far larger than an event may carry is told with its start, whichever edit makes
// it, and the text stays readable in full.
TEST(TextView, AccessibilityToldOfAHugeChangeGetsAnExcerpt) {
  std::u16string huge;
  // The piece added is 8 units long, as the emoji takes two, so the loop ends at exactly 1,048,576
  // units.
  while (huge.size() < (std::size_t{1} << 20))
    huge += u"word \U0001F600 ";
  // A CR LF across the excerpt's end, which the excerpt may not cut.
  huge[TTextView::EventUnits - 1] = u'\r';
  // A plain cut after EventUnits units would fall between this CR and LF, so the excerpt has to
  // end one unit earlier.
  huge[TTextView::EventUnits] = u'\n';
  TShownMemo shown(u"ab");
  shown.Memo.Select(1, 1);
  QAccessibleTextInterface* text =
      QAccessible::queryAccessibleInterface(&shown.Memo)->textInterface();
  struct TRow {
    const char* name;
    std::function<void()> edit;
    QAccessible::Event type;
    int position;
    std::u16string told;  // the whole change, of which the event tells the start
  };
  // The rows depend on their order: the paste makes the long text, the deletion takes it out, the
  // undo brings it back, and the new text replaces it whole. The last one starts at 0 and includes
  // the letters around the paste.
  const TRow rows[] = {
      {"a paste", [&] { shown.Memo.InsertFromOutside(ToQString(huge)); }, QAccessible::TextInserted,
       1, huge},
      {"a deletion",
       [&] {
         shown.Memo.Select(1, 1 + huge.size());
         shown.Memo.DeleteSelection();
       },
       QAccessible::TextRemoved, 1, huge},
      {"an undo", [&] { shown.Memo.Undo(); }, QAccessible::TextInserted, 1, huge},
      {"a new text", [&] { shown.Memo.SetText(u"new"); }, QAccessible::TextRemoved, 0,
       u"a" + huge + u"b"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A new collector for each row hears that row's edit and nothing from before it.
    TAccessibilityEvents events;
    row.edit();
    const auto told = events.OfType(row.type);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].Position, row.position);
    const std::u16string_view excerpt = ViewOf(told[0].Text);
    // One unit less than the limit is right when the cut would split the CR LF. In the last row
    // the leading "a" shifts that pair by one, so a cut at the full limit falls just before it.
    ASSERT_GE(excerpt.size(), TTextView::EventUnits - 1);
    ASSERT_LE(excerpt.size(), TTextView::EventUnits);
    EXPECT_NE(row.told[excerpt.size() - 1], u'\r') << "the excerpt ends inside a CR LF";
    // Compared as a bool, so a failure does not print the long strings.
    EXPECT_TRUE(excerpt == std::u16string_view(row.told).substr(0, excerpt.size()))
        << "the start of the change";
    const std::size_t length = shown.Memo.Model().Length();
    ASSERT_EQ(text->characterCount(), static_cast<int>(length));
    // The excerpt is for the event only; the interface must still give the text from its far end.
    EXPECT_EQ(text->text(static_cast<int>(length) - 2, static_cast<int>(length)),
              ToQString(shown.Memo.Model().Text(length - 2, length)));
  }
}

// A screen reader asks which character is under a point: the one whose box holds it, up to
// its right edge, not the caret position nearest to the point.
TEST(TextView, AccessibilityFindsTheCharacterUnderAPoint) {
  const std::u16string text = u"Wide mm and narrow il, \U0001F600 pair\r\nnext line";
  TShownMemo shown(text);
  QAccessibleTextInterface* textInterface =
      QAccessible::queryAccessibleInterface(&shown.Memo)->textInterface();
  const int lineEnd = static_cast<int>(text.find(u'\r'));
  for (int offset = 0; offset < lineEnd; ++offset) {
    // A pair is one character on screen and is found by its first half, so there is nothing to ask
    // for at the second.
    if (IsLowSurrogate(text[static_cast<std::size_t>(offset)])) continue;
    SCOPED_TRACE(offset);
    const QRect rect = textInterface->characterRect(offset);
    ASSERT_FALSE(rect.isEmpty());
    const int y = rect.center().y();
    EXPECT_EQ(textInterface->offsetAtPoint(QPoint(rect.left() + 1, y)), offset) << "left edge";
    EXPECT_EQ(textInterface->offsetAtPoint(QPoint(rect.center().x(), y)), offset) << "centre";
    // QRect's right edge is the last pixel inside the box, so it still belongs to this character.
    // Rounding to the nearest caret position would give the next one.
    EXPECT_EQ(textInterface->offsetAtPoint(QPoint(rect.right(), y)), offset) << "right edge";
  }
  const QRect last = textInterface->characterRect(lineEnd - 1);
  EXPECT_EQ(textInterface->offsetAtPoint(QPoint(last.right() + 20, last.center().y())), -1)
      << "beside the row's text";
  const QRect first = textInterface->characterRect(0);
  // The same pixel at the right edge of "W" is character 0 for a screen reader and caret position
  // 1 for the mouse. The rectangle is in screen coordinates and OffsetAt takes the viewport's,
  // hence the mapping.
  EXPECT_EQ(shown.Memo.OffsetAt(
                shown.Memo.viewport()->mapFromGlobal(QPoint(first.right(), first.center().y()))),
            1u)
      << "the mouse still takes the nearest caret position";
}

// An answer as large as the text could pass the bus's limit on a message, which would cut the
// program off the bus: a reader asking for more than 32 M units gets the start, cut at a
// boundary.
TEST(TextView, AccessibilityAnswersStopShortOfTheBussLimit) {
  // 2 to the power of 25, or 33,554,432 units. The pair sits on the last unit allowed and the one
  // after it, so an answer that keeps pairs whole is one unit shorter than the limit.
  constexpr std::size_t most = std::size_t{1} << 25;
  std::u16string text(most + 10, u'a');
  text[most - 1] = 0xD83D;  // a pair across the limit
  text[most] = 0xDE00;
  TShownMemo shown(std::move(text));
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&shown.Memo);
  QAccessibleTextInterface* textInterface = accessible->textInterface();
  EXPECT_EQ(textInterface->characterCount(), static_cast<int>(most + 10));
  // An end of -1 asks for the text up to its end.
  EXPECT_EQ(textInterface->text(0, -1).size(), static_cast<qsizetype>(most - 1));
  EXPECT_EQ(accessible->text(QAccessible::Value).size(), static_cast<qsizetype>(most - 1));
  // The limit is on the length of an answer and not on where it lies: these two units cross the
  // limit's offset and still come whole.
  EXPECT_EQ(textInterface->text(static_cast<int>(most - 1), static_cast<int>(most + 1)),
            QStringLiteral("\U0001F600"))
      << "a smaller question is answered whole";
}

TEST(TextView, AccessibilityHearsOfEveryChange) {
  TShownMemo shown(u"ab\U0001F600");
  // Starts listening after the box is shown, so the first text is not among the events.
  TAccessibilityEvents events;
  shown.Memo.Select(1, 1);
  QTest::keyClicks(&shown.Memo, QStringLiteral("x"));
  // The text is now "axb" and the emoji, 5 units. End puts the caret at 5, and Backspace takes the
  // pair at 3 and 4, which leaves the caret at 3.
  QTest::keyClick(&shown.Memo, Qt::Key_End);
  QTest::keyClick(&shown.Memo, Qt::Key_Backspace);

  const auto inserted = events.OfType(QAccessible::TextInserted);
  ASSERT_EQ(inserted.size(), 1u);
  EXPECT_EQ(inserted[0].Position, 1);
  EXPECT_EQ(inserted[0].Text, QStringLiteral("x"));
  const auto removed = events.OfType(QAccessible::TextRemoved);
  // One event for both halves of the pair; two would make a reader speak of broken characters.
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].Position, 3);
  EXPECT_EQ(removed[0].Text, QStringLiteral("\U0001F600")) << "the removed text, pair and all";
  const auto moved = events.OfType(QAccessible::TextCaretMoved);
  // Ends the test when the list is empty, since back() needs an element.
  ASSERT_FALSE(moved.empty());
  EXPECT_EQ(moved.back().Position, 3);

  QAccessibleEditableTextInterface* editable =
      QAccessible::queryAccessibleInterface(&shown.Memo)->editableTextInterface();
  // The change also works the other way: an edit made through assistive technology reaches the
  // text, here "a" at 0 to 1 replaced by "A".
  editable->replaceText(0, 1, QStringLiteral("A"));
  EXPECT_EQ(Printable(shown.Text()), "Axb");
}

}  // namespace
