#include "TTextMimeData.h"

#include <algorithm>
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
  char16_t* const begin = reinterpret_cast<char16_t*>(text.data());
  char16_t* out = begin;
  ASnapshot.ForEachChunk([&](std::u16string_view APiece) {
    const char16_t* from = APiece.data();
    const char16_t* const end = from + APiece.size();
    while (from != end) {
      const char16_t* const lf = std::find(from, end, u'\n');
      out = std::copy(from, lf, out);
      if (lf == end) break;
      // Units go out one for one but for CR LF, so the unit written last is the one before
      // this LF, in this piece or the one before.
      if (out != begin && out[-1] == u'\r') {
        out[-1] = u'\n';
      } else {
        *out++ = u'\n';
      }
      from = lf + 1;
    }
    return true;
  });
  text.truncate(out - begin);
  return text;
}
