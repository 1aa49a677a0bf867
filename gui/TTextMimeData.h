#pragma once

#include <QMimeData>

#include <cstddef>

#include "TTextModel.h"

// A text on the clipboard that is produced only when a paster asks for it: it holds an
// immutable snapshot of the copied range, which shares the model's buffers, so putting even a
// whole huge text on the clipboard costs nothing up front, and later edits of the model change
// nothing that was copied. Offers text/plain, with each CR LF as LF as Qt's text boxes do and
// every other unit exact; a Quillmark text box pastes the snapshot itself, CR LF and all. A
// paster that asks for bytes (another program, through the system's clipboard) gets UTF-8 made
// straight from the snapshot, one asking for a string gets UTF-16: each request makes just the
// one copy it answers with, never the string first and the bytes from it.
class TTextMimeData : public QMimeData {
  Q_OBJECT

 public:
  explicit TTextMimeData(TTextSnapshot ASnapshot);

  const TTextSnapshot& Snapshot() const noexcept { return FSnapshot; }
  // How many times a paster has had the text produced.
  int TimesProduced() const noexcept { return FTimesProduced; }

  QStringList formats() const override;
  bool hasFormat(const QString& AMimeType) const override;

 protected:
  QVariant retrieveData(const QString& AMimeType, QMetaType AType) const override;

 private:
  TTextSnapshot FSnapshot;
  mutable int FTimesProduced = 0;
};

// The text of ASnapshot with each CR LF turned into LF.
QString PlainTextOf(const TTextSnapshot& ASnapshot);
// The same as UTF-8, a surrogate that is not part of a pair as U+FFFD.
QByteArray PlainUtf8Of(const TTextSnapshot& ASnapshot);
