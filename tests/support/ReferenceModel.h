#pragma once

// A deliberately literal model of the tag parser and its two renderings, kept beside the real
// library to check it against: quadratic and recursive, obviously correct, and slow. Every
// routine follows the parser's rules step by step, on 1-based positions, with its own node type
// that holds every field as a plain string or number, lists that really pop from the end and
// insert at the front, and renderings that join each child's string into its parent's.
//
// ModelComparison.h compares the library with it, RandomHtml.h makes texts to compare them on.
// Nothing here depends on a test framework, so the differential test and the fuzzer share it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ReferenceModel {

// ---------------------------------------------------------------------------------------------
// Strings, the way the parser's rules use them

inline constexpr char16_t kModelBlankChars[] = {u' ', u'\t', u'\n', u'\r'};
inline constexpr char16_t kModelTagNameEndChars[] = {u' ', u'\t', u'\n', u'\r', u'>'};

inline std::int32_t Length(const std::u16string& AText) {
  return static_cast<std::int32_t>(AText.size());
}

// The code unit at the 1-based position APos, which must lie inside the text.
inline char16_t CharAt(const std::u16string& AText, std::int32_t APos) {
  return AText.at(static_cast<std::size_t>(APos) - 1);
}

template <std::size_t N>
bool IsOneOf(char16_t AUnit, const char16_t (&ATable)[N]) {
  for (char16_t entry : ATable)
    if (entry == AUnit) return true;
  return false;
}

// ACount code units from the 1-based AIndex, clamped to the text: a start before the first
// character counts from the first, a count of zero or less, or a start beyond the end, gives
// the empty string.
inline std::u16string Copy(const std::u16string& AText, std::int32_t AIndex, std::int32_t ACount) {
  const std::int64_t length = Length(AText);
  std::int64_t from = AIndex < 1 ? 0 : std::int64_t{AIndex} - 1;
  if (from > length) from = length;
  std::int64_t count = ACount < 0 ? 0 : ACount;
  if (count > length - from) count = length - from;
  return AText.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(count));
}

// Maps exactly 'a' to 'z' onto 'A' to 'Z'; every other code unit stays as it is.
inline std::u16string UpperCase(const std::u16string& AText) {
  std::u16string result = AText;
  for (char16_t& unit : result)
    if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
  return result;
}

// ---------------------------------------------------------------------------------------------
// Scanning

inline std::int32_t SkipBlanks(const std::u16string& AText, std::int32_t AFrom) {
  for (std::int32_t p = AFrom; p <= Length(AText); ++p)
    if (!IsOneOf(CharAt(AText, p), kModelBlankChars)) return p;
  return AFrom;
}

inline std::int32_t PosOfChar(const std::u16string& AText, std::int32_t AFrom, char16_t AChar) {
  for (std::int32_t p = AFrom; p <= Length(AText); ++p)
    if (CharAt(AText, p) == AChar) return p;
  return 0;
}

inline bool FindNextTag(const std::u16string& AText, std::int32_t AFrom, std::int32_t& ABegin,
                        std::int32_t& AEnd) {
  ABegin = PosOfChar(AText, AFrom, u'<');
  if (ABegin == 0 || ABegin + 1 >= Length(AText)) return false;
  AEnd = PosOfChar(AText, ABegin + 1, u'>');
  return AEnd > 0;
}

// The start + 1 >= length test loses a one-character name that the final '>' follows at once.
inline std::u16string GetTagName(const std::u16string& AText, std::int32_t AFrom) {
  const std::int32_t start = SkipBlanks(AText, AFrom);
  if (start < 1 || start + 1 >= Length(AText)) return u"";
  for (std::int32_t p = start + 1; p <= Length(AText); ++p)
    if (IsOneOf(CharAt(AText, p), kModelTagNameEndChars)) return Copy(AText, start, p - start);
  return u"";
}

// ---------------------------------------------------------------------------------------------
// The tree

struct TModelItem;

// An owning ordered list: an entry is freed with the list unless a pop has handed it out.
class TModelList {
 public:
  std::int32_t Count() const { return static_cast<std::int32_t>(FItems.size()); }
  TModelItem* Items(std::int32_t AIndex) const;
  std::int32_t Add(std::unique_ptr<TModelItem> AItem);
  void Insert(std::int32_t AIndex, std::unique_ptr<TModelItem> AItem);
  std::unique_ptr<TModelItem> PopLast() { return ExtractAt(Count() - 1); }
  // The index of the last item with an empty TagTail and the name ATagName; -1 when none.
  std::int32_t IndexOfOpenTag(const std::u16string& ATagName) const;

 private:
  std::unique_ptr<TModelItem> ExtractAt(std::int32_t AIndex);

  std::vector<std::unique_ptr<TModelItem>> FItems;
};

struct TModelItem {
  std::u16string FTagName;
  std::u16string Taghead;
  std::u16string TagTail;
  std::int32_t TagHeadBegin = 0;
  std::int32_t TagHeadEnd = 0;
  std::int32_t TagTailBegin = 0;
  std::int32_t TagTailEnd = 0;
  std::int32_t FLevel = -1;
  TModelList FChildren;
  TModelItem* FParent = nullptr;
  std::u16string FHtml;

  TModelItem* AddChild() {
    auto child = std::make_unique<TModelItem>();
    child->FParent = this;
    TModelItem* result = child.get();
    FChildren.Add(std::move(child));
    return result;
  }

  // One step up per level, to the item without a parent.
  const std::u16string& GetSourceHtml() const {
    if (FParent == nullptr) return FHtml;
    return FParent->GetSourceHtml();
  }

  void SetSourceHtml(const std::u16string& AText) {
    if (FParent == nullptr) FHtml = AText;
  }

  std::u16string GetInnerText() const {
    if (FParent == nullptr) return u"";
    return Copy(GetSourceHtml(), TagHeadEnd + 1, TagTailBegin - TagHeadEnd - 1);
  }

  static std::u16string GetIndent(std::int32_t ALevel) {
    if (ALevel <= 0) return u"";
    return std::u16string(static_cast<std::size_t>(ALevel) * 4, u' ');
  }

  std::u16string GetHtmlText() const {
    std::u16string result;
    if (!TagTail.empty() && FChildren.Count() == 0) result = GetInnerText();
    for (std::int32_t i = 0; i < FChildren.Count(); ++i) {
      const std::u16string text = FChildren.Items(i)->GetHtmlText();
      if (text.empty()) continue;
      if (!result.empty()) result += u"\r\n";
      result += text;
    }
    return result;
  }

  std::u16string GetFormatedHtmlText() {
    const std::u16string indent = GetIndent(FLevel);
    if (FChildren.Count() == 0) {
      if (TagTail.empty()) return indent + Taghead;
      return indent + Taghead + GetInnerText() + TagTail;
    }
    std::u16string joined;
    for (std::int32_t i = 0; i < FChildren.Count(); ++i) {
      TModelItem* child = FChildren.Items(i);
      child->FLevel = FLevel + 1;  // before the child renders: its lines indent by it
      const std::u16string text = child->GetFormatedHtmlText();
      if (text.empty()) continue;
      if (!joined.empty()) joined += u"\r\n";
      joined += text;
    }
    return indent + Taghead + u"\r\n" + joined + u"\r\n" + indent + TagTail;
  }

  static std::unique_ptr<TModelItem> ParseHtml(const std::u16string& AHtml) {
    auto root = std::make_unique<TModelItem>();
    root->SetSourceHtml(AHtml);
    const std::int32_t length = Length(AHtml);
    std::int32_t scan = 1;
    while (scan < length) {
      std::int32_t begin = 0;
      std::int32_t end = 0;
      if (!FindNextTag(AHtml, scan, begin, end)) break;
      const std::u16string tag = Copy(AHtml, begin, end - begin + 1);
      scan = end + 1;
      if (CharAt(tag, 2) != u'/') {
        TModelItem* item = root->AddChild();
        item->FTagName = UpperCase(GetTagName(tag, 2));
        item->Taghead = tag;
        item->TagHeadBegin = begin;
        item->TagHeadEnd = end;
        continue;
      }
      TModelList& top = root->FChildren;
      const std::int32_t index = top.IndexOfOpenTag(UpperCase(GetTagName(tag, 3)));
      if (index == -1) continue;
      TModelItem* matched = top.Items(index);
      matched->TagTail = tag;
      matched->TagTailBegin = begin;
      matched->TagTailEnd = end;
      const std::int32_t moves = top.Count() - 1 - index;
      for (std::int32_t k = 0; k < moves; ++k) {
        std::unique_ptr<TModelItem> popped = top.PopLast();
        popped->FParent = matched;
        matched->FChildren.Insert(0, std::move(popped));
      }
    }
    return root;
  }
};

inline TModelItem* TModelList::Items(std::int32_t AIndex) const {
  return FItems.at(static_cast<std::size_t>(AIndex)).get();
}

inline std::int32_t TModelList::Add(std::unique_ptr<TModelItem> AItem) {
  FItems.push_back(std::move(AItem));
  return Count() - 1;
}

inline void TModelList::Insert(std::int32_t AIndex, std::unique_ptr<TModelItem> AItem) {
  FItems.insert(FItems.begin() + AIndex, std::move(AItem));
}

inline std::int32_t TModelList::IndexOfOpenTag(const std::u16string& ATagName) const {
  for (std::int32_t i = Count() - 1; i >= 0; --i)
    if (Items(i)->TagTail.empty() && Items(i)->FTagName == ATagName) return i;
  return -1;
}

inline std::unique_ptr<TModelItem> TModelList::ExtractAt(std::int32_t AIndex) {
  if (AIndex < 0 || AIndex > Count() - 1) return nullptr;
  std::unique_ptr<TModelItem> item = std::move(FItems[static_cast<std::size_t>(AIndex)]);
  FItems.erase(FItems.begin() + AIndex);
  return item;
}

// ---------------------------------------------------------------------------------------------
// Describing the model

// Printable ASCII as it is, CR, LF and tab as escapes, every other code unit as \uXXXX, so that
// lone surrogates and look-alike letters show in a report.
inline std::string Escape(std::u16string_view AText, std::size_t ALimit = 160) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < AText.size(); ++i) {
    if (i == ALimit) {
      out += "...(" + std::to_string(AText.size()) + " units)";
      break;
    }
    const char16_t unit = AText[i];
    if (unit == u'\r') {
      out += "\\r";
    } else if (unit == u'\n') {
      out += "\\n";
    } else if (unit == u'\t') {
      out += "\\t";
    } else if (unit == u'\\') {
      out += "\\\\";
    } else if (unit >= 0x20 && unit < 0x7F) {
      out += static_cast<char>(unit);
    } else {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4)
        out += kHex[(unit >> shift) & 0xF];
    }
  }
  return out;
}

// A line per item for readable expectations: NAME(headBegin,headEnd) for an open item,
// NAME(headBegin,headEnd;tailBegin,tailEnd) for a closed one, children in brackets after it.
inline std::string Describe(const TModelItem& AItem) {
  std::string out;
  for (std::int32_t i = 0; i < AItem.FChildren.Count(); ++i) {
    const TModelItem& child = *AItem.FChildren.Items(i);
    if (i > 0) out += ' ';
    out += Escape(child.FTagName) + '(' + std::to_string(child.TagHeadBegin) + ',' +
           std::to_string(child.TagHeadEnd);
    if (!child.TagTail.empty())
      out += ';' + std::to_string(child.TagTailBegin) + ',' + std::to_string(child.TagTailEnd);
    out += ')';
    if (child.FChildren.Count() > 0) out += '[' + Describe(child) + ']';
  }
  return out;
}

}  // namespace ReferenceModel
