#include "TTextMimeData.h"

#include <string_view>
#include <utility>

namespace {

const QString PlainTextFormat = QStringLiteral("text/plain");

}  // namespace

TTextMimeData::TTextMimeData(TTextSnapshot ASnapshot) : FSnapshot(std::move(ASnapshot)) {}

QStringList TTextMimeData::formats() const {
  return {PlainTextFormat};
}

bool TTextMimeData::hasFormat(const QString& AMimeType) const {
  return AMimeType == PlainTextFormat;
}

QVariant TTextMimeData::retrieveData(const QString& AMimeType, QMetaType /*AType*/) const {
  if (AMimeType != PlainTextFormat) return {};
  ++FTimesProduced;
  // QMimeData turns the string into UTF-8 bytes for a paster that asks for bytes.
  return PlainTextOf(FSnapshot);
}

QString PlainTextOf(const TTextSnapshot& ASnapshot) {
  QString text;
  text.resize(static_cast<qsizetype>(ASnapshot.Length()));
  char16_t* out = reinterpret_cast<char16_t*>(text.data());
  char16_t* const begin = out;
  // A CR at the end of one piece may pair with an LF at the start of the next.
  bool pendingCr = false;
  ASnapshot.ForEachChunk([&](std::u16string_view APiece) {
    for (const char16_t unit : APiece) {
      if (pendingCr && unit == u'\n') {
        out[-1] = u'\n';
      } else {
        *out++ = unit;
      }
      pendingCr = unit == u'\r';
    }
    return true;
  });
  text.truncate(out - begin);
  return text;
}
