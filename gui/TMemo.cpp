#include "TMemo.h"

namespace {

// Whether AMemo holds text that does not end with a line break, so that a new line needs one
// first.
bool NeedsBreakBefore(const TTextModel& AModel) {
  const std::size_t length = AModel.Length();
  return length != 0 &&
         !(length >= 2 && AModel.CharAt(length - 2) == u'\r' && AModel.CharAt(length - 1) == u'\n');
}

}  // namespace

void TMemoStrings::Add(std::u16string_view AText) {
  Add([AText](TTextSink& ASink) { ASink.Write(AText); });
}

void TMemoStrings::Add(const std::function<void(TTextSink&)>& AWrite) {
  const bool breakFirst = NeedsBreakBefore(FMemo.Model());
  TTextAppender appender = FMemo.BeginAppend();
  if (breakFirst) appender.Write(u"\r\n");
  AWrite(appender);
  appender.Write(u"\r\n");
  appender.End();
}

void TMemoStrings::Add(const std::function<void(TPartedSink&)>& AWrite) {
  const bool breakFirst = NeedsBreakBefore(FMemo.Model());
  TTextAppender appender = FMemo.BeginAppend();
  if (breakFirst) appender.Write(u"\r\n");
  AWrite(appender.Parts());
  appender.Write(u"\r\n");
  appender.End();
}

TMemo::TMemo(QWidget* AParent) : TTextView(AParent) {}

void TMemo::Clear() {
  ClearText();
}

std::u16string TMemo::Text() const {
  return Model().Text();
}
