#include "TCodePageDecoder.h"

#ifdef _WIN32

#include <windows.h>

#include "TStringList.h"
#include "TextCodec.h"

TCodePageDecoder::TCodePageDecoder(unsigned ACodePage) : FCodePage(ACodePage) {
  CPINFO info;
  if (!GetCPInfo(ACodePage, &info)) throw EEncodingError();
  FUtf8 = ACodePage == CP_UTF8;
  FDoubleByte = info.MaxCharSize == 2;
  if (FDoubleByte) {
    for (int byte = 0; byte < 256; ++byte)
      FLead[byte] = IsDBCSLeadByteEx(ACodePage, static_cast<BYTE>(byte)) != 0;
  }
}

std::size_t TCodePageDecoder::Decode(const unsigned char* ABytes, std::size_t ACount, bool ALast,
                                     std::vector<wchar_t>& AUnits) {
  std::size_t take = ACount;
  if (FDoubleByte && !ALast) {
    // A trail byte may look like a lead byte, so the characters are counted from the start,
    // which is always the start of one.
    std::size_t at = 0;
    while (at < ACount)
      at += FLead[ABytes[at]] ? 2 : 1;
    if (at > ACount) take = ACount - 1;
  } else if (FUtf8 && !ALast) {
    // Windows can be set to use UTF-8 as its ANSI code page: a sequence cut short is held back.
    take = CompleteUtf8Length(std::string_view(reinterpret_cast<const char*>(ABytes), ACount));
  }
  AUnits.resize(take);
  if (take == 0) return 0;
  const int units =
      MultiByteToWideChar(FCodePage, 0, reinterpret_cast<const char*>(ABytes),
                          static_cast<int>(take), AUnits.data(), static_cast<int>(take));
  if (units <= 0) throw EEncodingError();
  AUnits.resize(static_cast<std::size_t>(units));
  return take;
}

#endif
