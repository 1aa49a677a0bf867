/*
 * Reduces a path to a title: folder off, extension off, then everything behind the first character
 * lower-cased by the callback.
 */
#include "ProgramTitle.h"

#include "TextCodec.h"

std::u16string TitleFromFileName(std::u16string_view AFileName,
                                 std::u16string (*ALowerCase)(std::u16string_view)) {
  std::u16string_view name = AFileName;
  // The folder goes first so that a dot inside it cannot cut the name: "/a.b/Cd.exe" leaves "Cd".
  if (const auto slash = name.find_last_of(u"/\\"); slash != std::u16string_view::npos)
    name.remove_prefix(slash + 1);
  if (const auto dot = name.find(u'.'); dot != std::u16string_view::npos)
    name = name.substr(0, dot);
  if (name.empty()) return {};
  // The first character stays as it is; a surrogate pair counts as one character.
  std::size_t first = 1;
  if (name.size() > 1 && IsHighSurrogate(name[0]) && IsLowSurrogate(name[1])) first = 2;
  std::u16string result(name.substr(0, first));
  if (name.size() > first) result += ALowerCase(name.substr(first));
  return result;
}
