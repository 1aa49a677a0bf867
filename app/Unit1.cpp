#include "Unit1.h"

#include <memory>

#include "TStringList.h"
#include "uHtmlItem.h"

TForm1* Form1 = nullptr;

TForm1::TForm1() {
  LoadFormDescription(*this);
}

// The tree is released when root goes out of scope, also when rendering or showing fails. The
// file's text moves into the tree. A large file is read, parsed and rendered on every core, each
// part of the rendering written straight into the text box.
void TForm1::Button1Click(TObject* /*Sender*/) {
  Memo1->Clear();
  const std::unique_ptr<THtmlItem> root = THtmlItem::ParseHtml(LoadTextFile(u"g2.txt"), 0);
  Memo1->Lines().Add([&](TPartedSink& ASink) { root->WriteHtmlText(ASink, 0); });
}

void TForm1::Button2Click(TObject* /*Sender*/) {
  Memo1->Clear();
  const std::unique_ptr<THtmlItem> root = THtmlItem::ParseHtml(LoadTextFile(u"g2.txt"), 0);
  Memo1->Lines().Add([&](TPartedSink& ASink) { root->WriteFormatedHtmlText(ASink, 0); });
}

std::u16string TForm1::LoadTextFile(const std::u16string& AFileName) {
  TStringList list;
  list.LoadFromFile(AFileName);
  return list.TakeText();
}
