#pragma once

// The comparison of the library with the literal model (ReferenceModel.h): each check answers
// a description of the first difference, or the empty string when there is none.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ReferenceModel.h"
#include "TagTreeInternals.h"
#include "uHtmlItem.h"

namespace ReferenceModel {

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
// items in pre-order, the roots first. Walks the library's tree with its own pre-order walk
// and keeps the model's in step, which the equal child counts allow.
inline std::string CompareTrees(THtmlItem& ALibrary, TModelItem& AModel,
                                std::vector<TItemPair>* APairs = nullptr) {
  struct TStep {
    const THtmlItem* Library;
    TModelItem* Model;
    std::int32_t Next;  // the next of the model's children to pair
  };
  std::vector<TStep> path;  // the pairs from the roots down to the current item's parent
  std::string difference;
  uHtmlItem::WalkPreOrder(ALibrary, [&](const THtmlItem& lib, std::int32_t ADepth) {
    if (!difference.empty()) return;
    path.resize(static_cast<std::size_t>(ADepth));
    TModelItem& model =
        ADepth == 0 ? AModel : *path.back().Model->FChildren.Items(path.back().Next++);
    const THtmlItem* libraryParent = ADepth == 0 ? nullptr : path.back().Library;
    const TModelItem* modelParent = ADepth == 0 ? nullptr : path.back().Model;
    // Described only once something differs: most items are compared many times.
    auto at = [&] { return " at " + PathOf(model) + " (head \"" + Escape(model.Taghead) + "\")"; };
    auto number = [&](const char* AName, std::int64_t ALib, std::int64_t AModelValue) {
      return std::string(AName) + at() + ": library " + std::to_string(ALib) + ", model " +
             std::to_string(AModelValue);
    };
    if (lib.Name() != model.FTagName) {
      difference = CompareText("name", lib.Name(), model.FTagName) + at();
    } else if (lib.Head() != model.Taghead) {
      difference = CompareText("Taghead", lib.Head(), model.Taghead) + at();
    } else if (lib.Tail() != model.TagTail) {
      difference = CompareText("TagTail", lib.Tail(), model.TagTail) + at();
    } else if (lib.Html() != model.FHtml) {
      difference = CompareText("source text", lib.Html(), model.FHtml) + at();
    } else if (lib.HeadBegin() != model.TagHeadBegin) {
      difference = number("TagHeadBegin", lib.HeadBegin(), model.TagHeadBegin);
    } else if (lib.HeadEnd() != model.TagHeadEnd) {
      difference = number("TagHeadEnd", lib.HeadEnd(), model.TagHeadEnd);
    } else if (lib.TailBegin() != model.TagTailBegin) {
      difference = number("TagTailBegin", lib.TailBegin(), model.TagTailBegin);
    } else if (lib.TailEnd() != model.TagTailEnd) {
      difference = number("TagTailEnd", lib.TailEnd(), model.TagTailEnd);
    } else if (lib.Level() != model.FLevel) {
      difference = number("FLevel", lib.Level(), model.FLevel);
    } else if (lib.Children().Count() != model.FChildren.Count()) {
      difference = number("child count", lib.Children().Count(), model.FChildren.Count());
    } else if (lib.Parent() != libraryParent) {
      difference = "the library's parent link is wrong" + at();
    } else if (model.FParent != modelParent) {
      difference = "the model's parent link is wrong" + at();
    }
    if (!difference.empty()) return;
    // The walk only reads; the tree itself is the caller's, who renders the pairs later.
    if (APairs) APairs->push_back({const_cast<THtmlItem*>(&lib), &model});
    path.push_back({&lib, &model, 0});
  });
  return difference;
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
// name reading on every tag text of the tree (the library's, once it equals the model's).
inline std::string CompareScanning(const std::u16string& ASource, const THtmlItem& ARoot) {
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
  std::string difference;
  uHtmlItem::WalkPreOrder(ARoot, [&](const THtmlItem& AItem, std::int32_t) {
    for (const std::u16string& tag : {std::u16string(AItem.Head()), std::u16string(AItem.Tail())}) {
      if (!difference.empty()) return;
      if (tag.empty()) continue;
      for (std::int32_t from : {2, 3}) {
        const std::u16string libName = uHtmlItem::GetTagName(tag, from);
        const std::u16string modelName = ReferenceModel::GetTagName(tag, from);
        if (libName != modelName) {
          difference =
              CompareText("GetTagName of \"" + Escape(tag) + "\" from " + std::to_string(from),
                          libName, modelName);
          return;
        }
      }
    }
  });
  if (!difference.empty()) return difference;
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
  difference = CompareScanning(ASource, *library);
  if (!difference.empty()) return difference;
  difference = CompareInternals(pairs);
  if (!difference.empty()) return difference;

  bool withOutlines = true;
  if (AOutlineBudget != kUnlimited) {
    // The library's tree equals the model's by now.
    std::uint64_t depth = 0;
    uHtmlItem::WalkPreOrder(*library, [&](const THtmlItem&, std::int32_t ADepth) {
      depth = std::max<std::uint64_t>(depth, static_cast<std::uint64_t>(ADepth));
    });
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

}  // namespace ReferenceModel
