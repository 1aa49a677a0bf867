#pragma once

#include <string>
#include <string_view>

// The default title for an executable of that path: the file name without its folder ('/' or
// '\\') and without everything from its first "." on, each character after the first as
// ALowerCase answers it (it is given those units, a surrogate pair counting as one character, and
// is not called when there are none). Answers the empty string for a name that starts with ".".
std::u16string TitleFromFileName(std::u16string_view AFileName,
                                 std::u16string (*ALowerCase)(std::u16string_view));
