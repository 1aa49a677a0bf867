/*
 * Adds lines at the end of a model's text through an append that FBegin starts, with CR LF after
 * each and, where needed, before it.
 */
#include "TMemoStrings.h"

bool TMemoStrings::NeedsBreakBefore() const {
  const std::size_t length = FModel.Length();
  // The length test keeps length - 2 from wrapping on a one-unit text; "ab\n" still needs a break,
  // as a lone LF does not count.
  return length != 0 &&
         !(length >= 2 && FModel.CharAt(length - 2) == u'\r' && FModel.CharAt(length - 1) == u'\n');
}

void TMemoStrings::Add(std::u16string_view AText) {
  Add([AText](TTextSink& ASink) { ASink.Write(AText); });
}

void TMemoStrings::Add(const std::function<void(TTextSink&)>& AWrite) {
  const bool breakFirst = NeedsBreakBefore();
  TTextAppender appender = FBegin();
  if (breakFirst) appender.Write(u"\r\n");
  AWrite(appender);
  appender.Write(u"\r\n");
  appender.End();
}

void TMemoStrings::Add(const std::function<void(TPartedSink&)>& AWrite) {
  const bool breakFirst = NeedsBreakBefore();
  TTextAppender appender = FBegin();
  if (breakFirst) appender.Write(u"\r\n");
  // If AWrite throws, the closing CR LF and End are skipped.
  AWrite(appender.Parts());
  appender.Write(u"\r\n");
  appender.End();
}
