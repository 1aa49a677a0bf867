#include "TTextMimeData.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <streambuf>
#include <string_view>
#include <utility>

#include "TUtf8Writer.h"

namespace {

const QString PlainTextFormat = QStringLiteral("text/plain");

// A stream buffer that writes into memory with room enough for everything written.
class TMemoryBuffer final : public std::streambuf {
 public:
  explicit TMemoryBuffer(char* AAt) noexcept : FStart(AAt), FAt(AAt) {}
  std::size_t Written() const noexcept { return static_cast<std::size_t>(FAt - FStart); }

 protected:
  std::streamsize xsputn(const char* ABytes, std::streamsize ACount) override {
    std::memcpy(FAt, ABytes, static_cast<std::size_t>(ACount));
    FAt += ACount;
    return ACount;
  }
  int_type overflow(int_type AByte) override {
    if (!traits_type::eq_int_type(AByte, traits_type::eof()))
      *FAt++ = traits_type::to_char_type(AByte);
    return traits_type::not_eof(AByte);
  }

 private:
  char* FStart;
  char* FAt;
};

}  // namespace

TTextMimeData::TTextMimeData(TTextSnapshot ASnapshot) : FSnapshot(std::move(ASnapshot)) {}

QStringList TTextMimeData::formats() const {
  return {PlainTextFormat};
}

bool TTextMimeData::hasFormat(const QString& AMimeType) const {
  return AMimeType == PlainTextFormat;
}

QVariant TTextMimeData::retrieveData(const QString& AMimeType, QMetaType AType) const {
  if (AMimeType != PlainTextFormat) return {};
  ++FTimesProduced;
  if (AType == QMetaType::fromType<QByteArray>()) return PlainUtf8Of(FSnapshot);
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

QByteArray PlainUtf8Of(const TTextSnapshot& ASnapshot) {
  // Room for the most the units can take (three bytes a unit) is reserved as address space
  // only: the pages not written are never touched, and the room left over is given back.
  QByteArray bytes;
  bytes.resize(static_cast<qsizetype>(3 * ASnapshot.Length()));
  TMemoryBuffer buffer(bytes.data());
  {
    std::ostream out(&buffer);
    TUtf8Writer writer(out, false);
    ASnapshot.Write(writer);
    writer.Finish();
  }
  bytes.resize(static_cast<qsizetype>(buffer.Written()));
  bytes.squeeze();
  return bytes;
}
