#pragma once

#include "TStringList.h"

// Sets the code page in which TStringList reads bytes without a mark for the life of the
// object, and puts the old one back. 0 is the rule of systems without an ANSI code page, which
// the reader's portable tests describe; on Windows they select it with this, elsewhere it is
// already in force.
class TScopedCodePage {
 public:
  explicit TScopedCodePage(unsigned ACodePage) : FOld(DefaultSystemCodePage()) {
    SetDefaultSystemCodePage(ACodePage);
  }
  ~TScopedCodePage() { SetDefaultSystemCodePage(FOld); }
  TScopedCodePage(const TScopedCodePage&) = delete;
  TScopedCodePage& operator=(const TScopedCodePage&) = delete;

 private:
  unsigned FOld;
};
