/*
 * Passes clearing and reading of the text on to TTextView.
 */
#include "TMemo.h"

TMemo::TMemo(QWidget* AParent) : TTextView(AParent) {}

void TMemo::Clear() {
  ClearText();
}

std::u16string TMemo::Text() const {
  return Model().Text();
}
