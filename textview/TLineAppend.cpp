#include "TLineAppend.h"

namespace {

bool NeedsBreakBefore(const TTextModel& AModel) {
  const std::size_t length = AModel.Length();
  return length != 0 &&
         !(length >= 2 && AModel.CharAt(length - 2) == u'\r' && AModel.CharAt(length - 1) == u'\n');
}

}  // namespace

void AppendLine(const TTextModel& AModel, TTextAppender AAppender,
                const std::function<void(TTextSink&)>& AWrite) {
  // A just begun append has added nothing yet, so AModel still shows the text before it.
  if (NeedsBreakBefore(AModel)) AAppender.Write(u"\r\n");
  AWrite(AAppender);
  AAppender.Write(u"\r\n");
  AAppender.End();
}

void AppendLine(const TTextModel& AModel, TTextAppender AAppender,
                const std::function<void(TPartedSink&)>& AWrite) {
  if (NeedsBreakBefore(AModel)) AAppender.Write(u"\r\n");
  AWrite(AAppender.Parts());
  AAppender.Write(u"\r\n");
  AAppender.End();
}
