#pragma once

#ifdef _WIN32

#include <cstddef>
#include <vector>

// Decodes bytes in a Windows code page through the system (MultiByteToWideChar), a chunk at a
// time: a double-byte character whose lead byte ends a chunk, or a UTF-8 sequence cut short when
// the system uses UTF-8 as its code page, is left for the next chunk, so the text is the same
// however the bytes are cut. Any bytes are accepted; those the code page does not map become
// what the system makes of them.
class TCodePageDecoder {
 public:
  // ACodePage is a code page that the system has, such as GetACP(); raises EEncodingError
  // for one it does not have.
  explicit TCodePageDecoder(unsigned ACodePage);

  // Decodes the longest start of ABytes that ends between two characters (all of ABytes when
  // ALast) into AUnits, which it replaces, and answers the number of bytes used.
  std::size_t Decode(const unsigned char* ABytes, std::size_t ACount, bool ALast,
                     std::vector<wchar_t>& AUnits);

 private:
  unsigned FCodePage;
  bool FDoubleByte = false;  // lead bytes are told by FLead
  bool FUtf8 = false;
  bool FLead[256] = {};
};

#endif
