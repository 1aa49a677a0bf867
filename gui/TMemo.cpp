#include "TMemo.h"

#include <QTextCursor>
#include <QTextDocument>

namespace {

QString ToQString(std::u16string_view AText) {
  return QString(reinterpret_cast<const QChar*>(AText.data()),
                 static_cast<qsizetype>(AText.size()));
}

}  // namespace

void TMemoStrings::Add(std::u16string_view AText) {
  QTextDocument& document = *FMemo.document();
  if (document.isEmpty()) {
    // One replacement of the whole document: the text box lays the text out once, and
    // setPlainText keeps the insertion out of the undo history.
    QString text;
    text.reserve(static_cast<qsizetype>(AText.size()) + 1);
    text.append(reinterpret_cast<const QChar*>(AText.data()), static_cast<qsizetype>(AText.size()));
    text.append(u'\n');
    FMemo.setPlainText(text);
    return;
  }
  const std::u16string current = FMemo.Text();
  const bool endsWithBreak = current.ends_with(u"\r\n");
  // Turning undo off for the insertion drops the history, as a programmatic change should.
  document.setUndoRedoEnabled(false);
  QTextCursor cursor(&document);
  cursor.movePosition(QTextCursor::End);
  cursor.insertText((endsWithBreak ? QString() : QStringLiteral("\n")) + ToQString(AText) +
                    QStringLiteral("\n"));
  document.setUndoRedoEnabled(true);
}

TMemo::TMemo(QWidget* AParent) : QPlainTextEdit(AParent) {
  setTabChangesFocus(true);
}

void TMemo::Clear() {
  clear();
}

std::u16string TMemo::Text() const {
  // The raw text keeps every character as it was inserted (toPlainText would turn no-break
  // spaces into blanks); only the paragraph separators between blocks become CR LF.
  const QString raw = document()->toRawText();
  std::u16string text;
  text.reserve(static_cast<std::size_t>(raw.size()) + static_cast<std::size_t>(blockCount()));
  for (const QChar ch : raw) {
    if (ch == QChar::ParagraphSeparator) {
      text += u"\r\n";
    } else {
      text += ch.unicode();
    }
  }
  return text;
}
