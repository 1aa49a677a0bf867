#pragma once

#include <functional>

#include "TPartedSink.h"
#include "TTextModel.h"
#include "TTextSink.h"

// Appends a new last line to AModel through AAppender, an append just begun on AModel: CR LF
// first when AModel holds text that does not end with CR LF, then the text that AWrite streams
// into the sink it is given, then CR LF; the append then ends. Errors that AWrite raises pass to
// the caller; AModel then shows what had arrived.
void AppendLine(const TTextModel& AModel, TTextAppender AAppender,
                const std::function<void(TTextSink&)>& AWrite);
// As AppendLine, for a text that AWrite makes in parts on several threads (see TPartedSink):
// each part goes straight into AModel's storage on the thread that makes it.
void AppendLine(const TTextModel& AModel, TTextAppender AAppender,
                const std::function<void(TPartedSink&)>& AWrite);
