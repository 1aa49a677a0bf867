#pragma once

// A deliberately literal model of the tag parser and its two renderings, kept beside the real
// library to check it against: quadratic and recursive, obviously correct, and slow. Every
// routine follows the parser's rules step by step, on 1-based positions, with its own node type
// that holds every field as a plain string or number, lists that really pop from the end and
// insert at the front, and renderings that join each child's string into its parent's.
//
// The checks at the end compare a library tree with a model tree and answer a description of
// the first difference, or the empty string when there is none. Nothing here depends on a test
// framework, so the differential test and the fuzzer share it.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TagTreeInternals.h"
#include "uHtmlItem.h"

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
// Describing differences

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

// Empty when the two texts are equal; otherwise where they part and what stands there.
inline std::string CompareText(std::string_view AWhat, std::u16string_view ALibrary,
                               std::u16string_view AModel) {
  if (ALibrary == AModel) return "";
  std::size_t at = 0;
  while (at < ALibrary.size() && at < AModel.size() && ALibrary[at] == AModel[at])
    ++at;
  const std::size_t from = at > 20 ? at - 20 : 0;
  auto around = [&](std::u16string_view AText) {
    return Escape(from < AText.size() ? AText.substr(from, 60) : std::u16string_view());
  };
  return std::string(AWhat) + ": the library's text (" + std::to_string(ALibrary.size()) +
         " units) and the model's (" + std::to_string(AModel.size()) + " units) part at unit " +
         std::to_string(at) + "; from unit " + std::to_string(from) + " the library has \"" +
         around(ALibrary) + "\", the model \"" + around(AModel) + "\"";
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

// ---------------------------------------------------------------------------------------------
// Comparing the library with the model

// Where a model item stands: "root", then the child indices down to it, as in "root/0/3".
inline std::string PathOf(const TModelItem& AItem) {
  if (AItem.FParent == nullptr) return "root";
  const TModelList& siblings = AItem.FParent->FChildren;
  std::int32_t index = 0;
  while (index < siblings.Count() && siblings.Items(index) != &AItem)
    ++index;
  return PathOf(*AItem.FParent) + '/' + std::to_string(index);
}

// A library item and the model item that stands at the same place.
struct TItemPair {
  THtmlItem* Library;
  TModelItem* Model;
};

// Every field of every item, the parent links of both trees and the number and order of the
// children. Empty when the trees are equal. When APairs is given it receives every pair of
// items in pre-order, the roots first.
inline std::string CompareTrees(THtmlItem& ALibrary, TModelItem& AModel,
                                std::vector<TItemPair>* APairs = nullptr) {
  struct TPending {
    TItemPair Pair;
    const THtmlItem* LibraryParent;
    const TModelItem* ModelParent;
  };
  std::vector<TPending> pending{{{&ALibrary, &AModel}, nullptr, nullptr}};
  while (!pending.empty()) {
    const TPending next = pending.back();
    pending.pop_back();
    const THtmlItem& lib = *next.Pair.Library;
    const TModelItem& model = *next.Pair.Model;
    // Described only once something differs: most items are compared many times.
    auto at = [&] { return " at " + PathOf(model) + " (head \"" + Escape(model.Taghead) + "\")"; };
    auto number = [&](const char* AName, std::int64_t ALib, std::int64_t AModelValue) {
      return std::string(AName) + at() + ": library " + std::to_string(ALib) + ", model " +
             std::to_string(AModelValue);
    };
    if (lib.Name() != model.FTagName) return CompareText("name", lib.Name(), model.FTagName) + at();
    if (lib.Head() != model.Taghead)
      return CompareText("Taghead", lib.Head(), model.Taghead) + at();
    if (lib.Tail() != model.TagTail)
      return CompareText("TagTail", lib.Tail(), model.TagTail) + at();
    if (lib.Html() != model.FHtml)
      return CompareText("source text", lib.Html(), model.FHtml) + at();
    if (lib.HeadBegin() != model.TagHeadBegin)
      return number("TagHeadBegin", lib.HeadBegin(), model.TagHeadBegin);
    if (lib.HeadEnd() != model.TagHeadEnd)
      return number("TagHeadEnd", lib.HeadEnd(), model.TagHeadEnd);
    if (lib.TailBegin() != model.TagTailBegin)
      return number("TagTailBegin", lib.TailBegin(), model.TagTailBegin);
    if (lib.TailEnd() != model.TagTailEnd)
      return number("TagTailEnd", lib.TailEnd(), model.TagTailEnd);
    if (lib.Level() != model.FLevel) return number("FLevel", lib.Level(), model.FLevel);
    if (lib.Children().Count() != model.FChildren.Count())
      return number("child count", lib.Children().Count(), model.FChildren.Count());
    if (lib.Parent() != next.LibraryParent) return "the library's parent link is wrong" + at();
    if (model.FParent != next.ModelParent) return "the model's parent link is wrong" + at();
    if (APairs) APairs->push_back(next.Pair);
    // Pushed last child first, so that the walk and the pairs run in pre-order.
    for (std::int32_t i = model.FChildren.Count() - 1; i >= 0; --i)
      pending.push_back({{lib.Children().Items(i), model.FChildren.Items(i)}, &lib, &model});
  }
  return "";
}

// Collects what a streamed rendering writes.
class TStringSink final : public TTextSink {
 public:
  void Write(std::u16string_view APiece) override { Text.append(APiece); }
  std::u16string Text;
};

// Both renderings of one pair of items, the library's both as a string and streamed. The text
// goes first; it reads no level, so only the outline depends on what ran before.
inline std::string CompareRenderings(THtmlItem& ALibrary, TModelItem& AModel,
                                     const std::string& APath, bool AWithOutline) {
  const std::u16string modelText = AModel.GetHtmlText();
  std::string difference =
      CompareText("GetHtmlText of " + APath, ALibrary.GetHtmlText(), modelText);
  if (!difference.empty()) return difference;
  TStringSink text;
  ALibrary.WriteHtmlText(text);
  difference = CompareText("WriteHtmlText of " + APath, text.Text, modelText);
  if (!difference.empty() || !AWithOutline) return difference;

  const std::u16string modelOutline = AModel.GetFormatedHtmlText();
  difference =
      CompareText("GetFormatedHtmlText of " + APath, ALibrary.GetFormatedHtmlText(), modelOutline);
  if (!difference.empty()) return difference;
  TStringSink outline;
  ALibrary.WriteFormatedHtmlText(outline);
  return CompareText("WriteFormatedHtmlText of " + APath, outline.Text, modelOutline);
}

// The scanning routines of the library against the model's, on ASource from a spread of start
// positions (every one on short texts; the ends, the tags and a sample on long ones), and the
// name reading on every tag text of the tree.
inline std::string CompareScanning(const std::u16string& ASource, const TModelItem& ARoot) {
  using namespace uHtmlItem;
  const std::int32_t length = Length(ASource);
  std::vector<std::int32_t> starts;
  if (length <= 64) {
    for (std::int32_t p = 1; p <= length + 2; ++p)
      starts.push_back(p);
  } else {
    for (std::int32_t p = 1; p <= 4; ++p)
      starts.push_back(p);
    for (std::int32_t p = length - 3; p <= length + 2; ++p)
      starts.push_back(p);
    for (std::int32_t p = 5; p < length - 3; p += length / 29 + 1)
      starts.push_back(p);
    for (std::int32_t p = 1; p <= length && starts.size() < 200; ++p)
      if (CharAt(ASource, p) == u'<') starts.push_back(p + 1);
  }
  const std::u16string_view view(ASource);
  for (std::int32_t from : starts) {
    auto at = [from] { return " from " + std::to_string(from); };
    if (uHtmlItem::SkipBlanks(view, from) != ReferenceModel::SkipBlanks(ASource, from))
      return "SkipBlanks" + at();
    for (char16_t unit : {u'<', u'>', u'/'})
      if (uHtmlItem::PosOfChar(view, from, unit) != ReferenceModel::PosOfChar(ASource, from, unit))
        return "PosOfChar of '" + std::string(1, static_cast<char>(unit)) + "'" + at();
    // Sentinels show whether an out-parameter was written.
    std::int32_t libBegin = -7, libEnd = -7, modelBegin = -7, modelEnd = -7;
    const bool libFound = uHtmlItem::FindNextTag(view, from, libBegin, libEnd);
    const bool modelFound = ReferenceModel::FindNextTag(ASource, from, modelBegin, modelEnd);
    if (libFound != modelFound || libBegin != modelBegin || libEnd != modelEnd)
      return "FindNextTag" + at() + ": library " + std::to_string(libFound) + " " +
             std::to_string(libBegin) + " " + std::to_string(libEnd) + ", model " +
             std::to_string(modelFound) + " " + std::to_string(modelBegin) + " " +
             std::to_string(modelEnd);
    const std::u16string libName = uHtmlItem::GetTagName(view, from);
    const std::u16string modelName = ReferenceModel::GetTagName(ASource, from);
    if (libName != modelName) return CompareText("GetTagName" + at(), libName, modelName);
  }
  std::vector<const TModelItem*> pending{&ARoot};
  while (!pending.empty()) {
    const TModelItem* item = pending.back();
    pending.pop_back();
    for (const std::u16string* tag : {&item->Taghead, &item->TagTail}) {
      if (tag->empty()) continue;
      for (std::int32_t from : {2, 3}) {
        const std::u16string libName = uHtmlItem::GetTagName(*tag, from);
        const std::u16string modelName = ReferenceModel::GetTagName(*tag, from);
        if (libName != modelName)
          return CompareText("GetTagName of \"" + Escape(*tag) + "\" from " + std::to_string(from),
                             libName, modelName);
      }
    }
    for (std::int32_t i = 0; i < item->FChildren.Count(); ++i)
      pending.push_back(item->FChildren.Items(i));
  }
  return "";
}

// The library's internal operations against the model's, item by item: the source text that
// every item reaches, its inner text, and the search for the last open item of a name in every
// list, for the names that stand in it (up to 16 of them), the empty name and one that is not
// there; then the indentation of a few levels.
inline std::string CompareInternals(const std::vector<TItemPair>& APairs) {
  const std::u16string* rootSource = nullptr;
  for (const TItemPair& pair : APairs) {
    const THtmlItem& lib = *pair.Library;
    const TModelItem& model = *pair.Model;
    const std::u16string& source = TTagTreeInternals::GetSourceHtml(lib);
    if (&source != rootSource && source != model.GetSourceHtml())
      return CompareText("GetSourceHtml at " + PathOf(model), source, model.GetSourceHtml());
    if (!rootSource) rootSource = &source;
    const std::u16string inner = TTagTreeInternals::GetInnerText(lib);
    if (inner != model.GetInnerText())
      return CompareText("GetInnerText at " + PathOf(model), inner, model.GetInnerText());
    const TModelList& list = model.FChildren;
    std::vector<std::u16string> names{u"", u"NO SUCH NAME"};
    for (std::int32_t i = 0; i < list.Count() && names.size() < 18; ++i)
      if (std::find(names.begin(), names.end(), list.Items(i)->FTagName) == names.end())
        names.push_back(list.Items(i)->FTagName);
    for (const std::u16string& name : names) {
      const std::int32_t libIndex = TTagTreeInternals::IndexOfOpenTag(lib.Children(), name);
      const std::int32_t modelIndex = list.IndexOfOpenTag(name);
      if (libIndex != modelIndex)
        return "IndexOfOpenTag(\"" + Escape(name) + "\") in the children of " + PathOf(model) +
               ": library " + std::to_string(libIndex) + ", model " + std::to_string(modelIndex);
    }
  }
  for (std::int32_t level = -2; level <= 6; ++level)
    if (TTagTreeInternals::GetIndent(level) != TModelItem::GetIndent(level))
      return "GetIndent(" + std::to_string(level) + ")";
  return "";
}

inline constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

// Parses ASource with the library and with the model and compares everything: the trees, the
// scanning routines and the other internal operations, and both renderings of the root and of a few
// items below it, rendered before any outline of the root (from the level -1 that parsing leaves)
// and again after it (from the levels the root's outline gave them), with the levels compared after
// every step. Empty when the library and the model agree.
//
// The model's outline copies every line once per level above it, so a text that nests deeply
// costs it the outline's length times the depth. When that product exceeds AOutlineBudget code
// units the outlines are left out (and with them the levels); everything else is compared.
inline std::string CheckAgainstModel(const std::u16string& ASource,
                                     std::uint64_t AOutlineBudget = kUnlimited) {
  const std::unique_ptr<THtmlItem> library = THtmlItem::ParseHtml(ASource);
  if (!library) return "ParseHtml answered null";
  const std::unique_ptr<TModelItem> model = TModelItem::ParseHtml(ASource);
  std::vector<TItemPair> pairs;
  std::string difference = CompareTrees(*library, *model, &pairs);
  if (!difference.empty()) return "after parsing: " + difference;
  difference = CompareScanning(ASource, *model);
  if (!difference.empty()) return difference;
  difference = CompareInternals(pairs);
  if (!difference.empty()) return difference;

  bool withOutlines = true;
  if (AOutlineBudget != kUnlimited) {
    std::uint64_t depth = 0;
    std::vector<std::pair<const TModelItem*, std::uint64_t>> walk{{model.get(), 0}};
    while (!walk.empty()) {
      const auto [item, level] = walk.back();
      walk.pop_back();
      depth = std::max(depth, level);
      for (std::int32_t i = 0; i < item->FChildren.Count(); ++i)
        walk.push_back({item->FChildren.Items(i), level + 1});
    }
    // A separate tree, so that the levels of the compared ones stay untouched.
    const std::uint64_t length = THtmlItem::ParseHtml(ASource)->GetFormatedHtmlText().size();
    withOutlines = depth * length <= AOutlineBudget;
  }

  // The first, middle and last item below the root in pre-order, and the first inner item.
  std::vector<const TItemPair*> chosen;
  auto choose = [&](std::size_t AIndex) {
    for (const TItemPair* pair : chosen)
      if (pair == &pairs[AIndex]) return;
    chosen.push_back(&pairs[AIndex]);
  };
  if (pairs.size() > 1) {
    choose(1);
    choose(1 + (pairs.size() - 1) / 2);
    choose(pairs.size() - 1);
    for (std::size_t i = 1; i < pairs.size(); ++i)
      if (pairs[i].Model->FChildren.Count() > 0) {
        choose(i);
        break;
      }
  }

  for (int round = 0; round < 2; ++round) {
    const std::string when =
        round == 0 ? " before the root's outline" : " after the root's outline";
    for (const TItemPair* pair : chosen) {
      const std::string path = PathOf(*pair->Model);
      difference = CompareRenderings(*pair->Library, *pair->Model, path + when, withOutlines);
      if (!difference.empty()) return difference;
      difference = CompareTrees(*library, *model);
      if (!difference.empty()) return "after rendering " + path + when + ": " + difference;
    }
    if (round == 0) {
      difference = CompareRenderings(*library, *model, "root", withOutlines);
      if (!difference.empty()) return difference;
      difference = CompareTrees(*library, *model);
      if (!difference.empty()) return "after rendering the root: " + difference;
    }
  }
  return "";
}

// ---------------------------------------------------------------------------------------------
// Random mark-up

// Seeded texts that mix the shapes the parser's rules single out: empty and one-character
// names, blanks and line breaks inside tags, unmatched and crossing closing tags, '<' among the
// last two characters, quotes that hold '>', comments and declarations, '<>' and '</>',
// letters outside ASCII, surrogate pairs and lone surrogates, mixed case, deep and wide nesting.
// The same seed gives the same text everywhere.
class TRandomHtml {
 public:
  explicit TRandomHtml(std::uint64_t ASeed) : FState(ASeed) {}

  std::u16string Next() {
    std::u16string out;
    const std::uint32_t kind = Below(100);
    std::size_t target;
    if (kind < 35) {
      target = Below(17);
    } else if (kind < 80) {
      target = 16 + Below(240);
    } else {
      target = 256 + Below(3840);
    }
    if (Below(4) == 0) {
      // A soup of the characters that matter, where tags form and break at random, with
      // blank-like units that are no blanks here: vertical tab, form feed, no-break space.
      static constexpr char16_t kSoup[] = {
          u'<',  u'<', u'>', u'>',  u'/', u' ',      u'a',      u'b',  u'B',  u'\r',    u'\n',
          u'\t', u'!', u'-', u'\'', u'x', u'\u00E9', u'\u00C9', u'\v', u'\f', u'\u00A0'};
      while (out.size() < target)
        out += kSoup[Below(sizeof kSoup / sizeof kSoup[0])];
    } else {
      while (out.size() < target)
        Piece(out);
    }
    if (Below(5) == 0) out += Ending();
    return out;
  }

 private:
  std::uint64_t Bits() {
    // splitmix64: tiny, and the same on every platform.
    std::uint64_t z = (FState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint32_t Below(std::uint32_t ABound) { return static_cast<std::uint32_t>(Bits() % ABound); }

  // A unit that no literal can hold, such as a surrogate alone.
  static std::u16string Unit(char16_t AUnit) { return std::u16string(1, AUnit); }

  std::u16string Name() {
    static constexpr const char16_t* kNames[] = {
        u"",          u"b",   u"i",          u"a",         u"p",         u"\u00E9",
        u"\u00C9",    u"div", u"DIV",        u"Div",       u"li",        u"LI",
        u"ul",        u"em",  u"h1",         u"br/",       u"caf\u00E9", u"CAF\u00E9",
        u"CAF\u00C9", u"!--", u"\U0001F600", u"\u00A0b\fc"};
    switch (Below(12)) {
      case 0:
        return u"x" + Unit(0xD800);
      case 1:
        return Unit(0xDC00) + u"y";
      case 2:
        return u"sp" + Unit(static_cast<char16_t>(u'a' + Below(26)));
      default:
        return kNames[Below(sizeof kNames / sizeof kNames[0])];
    }
  }

  std::u16string Blanks() {
    static constexpr const char16_t* kBlanks[] = {u"",     u"",   u"",   u" ", u"\t",
                                                  u"\r\n", u"\n", u"\r", u"  "};
    return kBlanks[Below(sizeof kBlanks / sizeof kBlanks[0])];
  }

  std::u16string Attributes() {
    switch (Below(8)) {
      case 0:
        return u" class=x";
      case 1:
        return u" title='x>y'";
      case 2:
        return u" href=\"a>b\"";
      case 3:
        return u"\r\nid=z";
      case 4:
        return u" /";
      default:
        return u"";
    }
  }

  // Built step by step: the parts draw from the generator, so their order must be fixed.
  std::u16string Opening() {
    std::u16string tag = u"<";
    tag.append(Blanks());
    tag.append(Name());
    tag.append(Attributes());
    tag.append(Blanks());
    tag.push_back(u'>');
    return tag;
  }
  std::u16string Closing(const std::u16string& AName) {
    std::u16string tag = u"</";
    tag.append(Blanks());
    tag.append(AName);
    tag.append(Blanks());
    tag.push_back(u'>');
    return tag;
  }

  std::u16string Text() {
    // Surrogates in a pair and alone, a NUL, the last unit, and blank-like units that are no
    // blanks here (vertical tab, form feed, no-break space, ideographic space).
    static constexpr const char16_t* kPieces[] = {
        u"\r\n", u"<",  u">",  u"/",      u" ",      u"\t",     u"'",
        u"\"",   u"\v", u"\f", u"\u00A0", u"\u3000", u"\u00E9", u"\U0001F600"};
    static constexpr char16_t kUnits[] = {0xD83D, 0xDE00, 0x0000, 0xFFFF};
    std::u16string out;
    for (std::uint32_t n = 1 + Below(8); n > 0; --n) {
      switch (Below(8)) {
        case 0:
          out += kUnits[Below(sizeof kUnits / sizeof kUnits[0])];
          break;
        case 1:
        case 2:
        case 3:
          out += kPieces[Below(sizeof kPieces / sizeof kPieces[0])];
          break;
        default:
          out += static_cast<char16_t>(u'a' + Below(26));
          break;
      }
    }
    return out;
  }

  void Piece(std::u16string& AOut) {
    switch (Below(16)) {
      case 0:
      case 1:
      case 2:
        AOut += Opening();
        break;
      case 3:
      case 4:
        AOut += Closing(Name());
        break;
      case 5:
      case 6:
        AOut += Text();
        break;
      case 7: {
        static constexpr const char16_t* kOdd[] = {u"<>",         u"< >",
                                                   u"</>",        u"</ >",
                                                   u"<!-- c -->", u"<!--c-->",
                                                   u"<!-->",      u"<br/>",
                                                   u"<br />",     u"<!DOCTYPE html>",
                                                   u"< /div>",    u"<\r\n>",
                                                   u"<\tb\t>",    u"<a title='x>y'>",
                                                   u"</h1 >",     u"<p class=x>",
                                                   u"</p>",       u"<<>>",
                                                   u"<</>",       u"</</>"};
        AOut += kOdd[Below(sizeof kOdd / sizeof kOdd[0])];
        break;
      }
      case 8:
      case 9: {
        // An element, with some text in it, closed by a matching or a different name.
        const std::u16string name = Name();
        AOut += u"<" + name + Attributes() + u">";
        if (Below(2)) AOut += Text();
        AOut += Closing(Below(4) == 0 ? Name() : name);
        break;
      }
      case 10:
      case 11:
        Nested(AOut, Below(8) == 0 ? 40 + Below(160) : 1 + Below(12));
        break;
      case 12:
        Wide(AOut);
        break;
      case 13: {
        // Crossing: <x><y></x></y>.
        const std::u16string first = Name(), second = Name();
        AOut += u"<" + first + u"><" + second + u">" + Text() + Closing(first) + Closing(second);
        break;
      }
      default:
        AOut += Opening() + Text();
        break;
    }
  }

  void Nested(std::u16string& AOut, std::uint32_t ADepth) {
    std::vector<std::u16string> names;
    for (std::uint32_t d = 0; d < ADepth; ++d) {
      names.push_back(Below(3) == 0 ? Name() : std::u16string(Below(2) ? u"div" : u"ab"));
      AOut += u"<" + names.back() + u">";
      if (Below(4) == 0) AOut += Text();
    }
    const std::uint32_t order = Below(4);
    for (std::uint32_t d = 0; d < ADepth; ++d) {
      // Innermost first, outermost first (crossing), or with a name left out now and then.
      const std::u16string& name = order == 1 ? names[d] : names[ADepth - 1 - d];
      if (order == 2 && Below(5) == 0) continue;
      AOut += Closing(name);
      if (Below(6) == 0) AOut += Text();
    }
  }

  void Wide(std::u16string& AOut) {
    AOut += u"<ul>";
    for (std::uint32_t n = 1 + Below(120); n > 0; --n) {
      switch (Below(4)) {
        case 0:
          AOut += u"<li>x</li>";
          break;
        case 1:
          AOut += u"<li>";
          break;
        case 2:
          AOut += u"<br>";
          break;
        default:
          AOut += u"<b>" + Text() + u"</b>";
          break;
      }
    }
    AOut += u"</ul>";
  }

  std::u16string Ending() {
    static constexpr const char16_t* kEndings[] = {u"<",  u"x<",  u"<>", u"<b", u"<b>",
                                                   u"</", u"</>", u"<a", u"< ", u"<\r\n"};
    return kEndings[Below(sizeof kEndings / sizeof kEndings[0])];
  }

  std::uint64_t FState;
};

}  // namespace ReferenceModel
