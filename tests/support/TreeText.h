#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "TextCodec.h"
#include "uHtmlItem.h"

// A one-line description of the children of AItem, for comparing trees in tables:
// NAME(headBegin,headEnd) for an open item, NAME(headBegin,headEnd;tailBegin,tailEnd) for a
// closed one, and [child child ...] after an item that has children.
inline std::string DescribeChildren(const THtmlItem& AItem) {
  std::string out;
  std::int32_t last = 0;  // the depth of the item described last
  uHtmlItem::WalkPreOrder(AItem, [&](const THtmlItem& AChild, std::int32_t ADepth) {
    if (ADepth == 0) return;
    if (ADepth > last && ADepth > 1) {
      out += '[';  // the first child of the item described last
    } else if (ADepth <= last) {
      out.append(static_cast<std::size_t>(last - ADepth), ']');
      out += ' ';
    }
    last = ADepth;
    out += Utf16ToUtf8(AChild.Name());
    out += '(' + std::to_string(AChild.HeadBegin()) + ',' + std::to_string(AChild.HeadEnd());
    if (AChild.TailBegin() != 0)
      out += ';' + std::to_string(AChild.TailBegin()) + ',' + std::to_string(AChild.TailEnd());
    out += ')';
  });
  if (last > 1) out.append(static_cast<std::size_t>(last - 1), ']');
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
