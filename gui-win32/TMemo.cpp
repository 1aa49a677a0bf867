/*
 * Offers the text view as a memo: adding a line, given as text or by a writer, goes through
 * AppendLine with an appender from the view's BeginAppend.
 */
#include "TMemo.h"

#include "TLineAppend.h"

void TMemoStrings::Add(std::u16string_view AText) {
  Add([AText](TTextSink& ASink) { ASink.Write(AText); });
}

void TMemoStrings::Add(const std::function<void(TTextSink&)>& AWrite) {
  AppendLine(FMemo.Model(), FMemo.BeginAppend(), AWrite);
}

void TMemoStrings::Add(const std::function<void(TPartedSink&)>& AWrite) {
  AppendLine(FMemo.Model(), FMemo.BeginAppend(), AWrite);
}

TMemo::TMemo(TForm* AParent) : TTextView(AParent) {}

void TMemo::Clear() {
  ClearText();
}

std::u16string TMemo::Text() const {
  return Model().Text();
}
