#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "TextCodec.h"
#include "uHtmlItem.h"

// A one-line description of the children of AItem, for comparing trees in tables:
// NAME(headBegin,headEnd) for an open item, NAME(headBegin,headEnd;tailBegin,tailEnd) for a
// closed one, and [child child ...] after an item that has children. Walks without recursion.
inline std::string DescribeChildren(const THtmlItem& AItem) {
  struct TFrame {
    const THtmlItem* Item;
    std::int32_t Next;
  };
  std::string out;
  std::vector<TFrame> stack{{&AItem, 0}};
  while (!stack.empty()) {
    TFrame& frame = stack.back();
    const THtmlItemList& list = frame.Item->Children();
    if (frame.Next >= list.Count()) {
      stack.pop_back();
      if (!stack.empty()) out += ']';
      continue;
    }
    if (frame.Next > 0) out += ' ';
    const THtmlItem* child = list.Items(frame.Next++);
    out += Utf16ToUtf8(child->Name());
    out += '(' + std::to_string(child->HeadBegin()) + ',' + std::to_string(child->HeadEnd());
    if (child->TailBegin() != 0)
      out += ';' + std::to_string(child->TailBegin()) + ',' + std::to_string(child->TailEnd());
    out += ')';
    if (child->Children().Count() > 0) {
      out += '[';
      stack.push_back({child, 0});
    }
  }
  return out;
}

// Lines joined by CR LF, for expected outlines.
inline std::u16string Lines(std::initializer_list<std::u16string_view> ALines) {
  std::u16string out;
  bool first = true;
  for (std::u16string_view line : ALines) {
    if (!first) out += u"\r\n";
    first = false;
    out += line;
  }
  return out;
}

// UTF-8 for readable test sources; every test text here is valid UTF-8.
inline std::u16string U16(std::string_view AUtf8) {
  return Utf8ToUtf16(AUtf8);
}
