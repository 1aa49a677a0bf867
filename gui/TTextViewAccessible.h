#pragma once

#include <QAccessibleWidget>

#include <functional>

class TTextView;

// What assistive technology (a screen reader, through AT-SPI) sees of a TTextView: an editable,
// multi-line text whose answers come from the model a range at a time, never as a copy of the
// whole text unless the whole text is asked for, and then at most its first 32 M units, so
// that no answer passes the bus's limit on a message. Offsets count UTF-16 code units, as Qt's
// do; a "line" is a row on screen, as with Qt's own text boxes; the character at a point is the
// one under it.
class TTextViewAccessible : public QAccessibleWidget,
                            public QAccessibleTextInterface,
                            public QAccessibleEditableTextInterface {
 public:
  explicit TTextViewAccessible(TTextView* AView);

  void* interface_cast(QAccessible::InterfaceType AType) override;
  QAccessible::State state() const override;
  QString text(QAccessible::Text AType) const override;

  // QAccessibleTextInterface
  void selection(int ASelectionIndex, int* AStartOffset, int* AEndOffset) const override;
  int selectionCount() const override;
  void addSelection(int AStartOffset, int AEndOffset) override;
  void removeSelection(int ASelectionIndex) override;
  void setSelection(int ASelectionIndex, int AStartOffset, int AEndOffset) override;
  int cursorPosition() const override;
  void setCursorPosition(int APosition) override;
  QString text(int AStartOffset, int AEndOffset) const override;
  QString textBeforeOffset(int AOffset, QAccessible::TextBoundaryType ABoundary, int* AStartOffset,
                           int* AEndOffset) const override;
  QString textAfterOffset(int AOffset, QAccessible::TextBoundaryType ABoundary, int* AStartOffset,
                          int* AEndOffset) const override;
  QString textAtOffset(int AOffset, QAccessible::TextBoundaryType ABoundary, int* AStartOffset,
                       int* AEndOffset) const override;
  int characterCount() const override;
  QRect characterRect(int AOffset) const override;
  int offsetAtPoint(const QPoint& APoint) const override;
  void scrollToSubstring(int AStartIndex, int AEndIndex) override;
  QString attributes(int AOffset, int* AStartOffset, int* AEndOffset) const override;

  // QAccessibleEditableTextInterface
  void deleteText(int AStartOffset, int AEndOffset) override;
  void insertText(int AOffset, const QString& AText) override;
  void replaceText(int AStartOffset, int AEndOffset, const QString& AText) override;

 private:
  TTextView& View() const;
};

// Makes Qt's accessibility answer with TTextViewAccessible for every TTextView; calling it again
// does nothing.
void InstallTextViewAccessibility();

// Receives the accessibility events of every TTextView in place of Qt's accessibility.
using TAccessibilityListener = std::function<void(QAccessibleEvent& AEvent)>;
// Sends the text views' events to AListener instead of Qt's accessibility (for tests, where no
// platform accessibility runs); an empty listener gives them back to Qt.
void SetTextViewAccessibilityListener(TAccessibilityListener AListener);
// Whether anyone listens to the text views' events: Qt's accessibility while it is active, or a
// listener. Events are only worth making then, since some carry text.
bool TextViewAccessibilityWanted();
// Hands AEvent to whoever listens.
void SendTextViewAccessibilityEvent(QAccessibleEvent& AEvent);
