// quillmark-decode-write FILE: reads FILE as quillmark-render does and writes its text to
// standard output as UTF-8, with no tree and no rendering, on one thread. The floor that
// compare.sh holds the renderer's speed against.

#include <iostream>

#include "TStringList.h"
#include "TUtf8Writer.h"
#include "TextCodec.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  if (argc != 2) {
    std::cerr << "usage: quillmark-decode-write FILE\n";
    return 2;
  }
  try {
    TStringList list;
    list.SetThreads(1);
    list.LoadFromPath(argv[1]);
    const std::u16string text = list.TakeText();
    TUtf8Writer writer(std::cout, false);
    writer.Write(text);
    writer.Finish();
  } catch (const Exception& e) {
    std::cerr << "quillmark-decode-write: " << Utf16ToUtf8(DisplayMessage(e.Message())) << '\n';
    return 1;
  }
  return 0;
}
