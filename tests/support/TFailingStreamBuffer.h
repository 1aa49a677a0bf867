#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <ios>
#include <streambuf>

#ifdef _WIN32
#include <windows.h>
#endif

// A stream buffer whose device fails after AGood bytes, in whichever direction it is used.
// Reading hands out AGood bytes ("abc..."), and then the device throws, as a failing one does
// inside a read. Writing takes AGood bytes and then refuses, leaving AErrno behind as a device
// would: in errno, or on Windows where the system keeps its error codes (SetLastError).
class TFailingStreamBuffer : public std::streambuf {
 public:
  TFailingStreamBuffer(std::size_t AGood, int AErrno) : FGood(AGood), FErrno(AErrno) {}

 protected:
  int_type underflow() override {
    if (FGood == 0) throw std::ios_base::failure("device failed");
    const std::size_t take = std::min(FGood, sizeof FData);
    FGood -= take;
    setg(FData, FData, FData + take);
    return traits_type::to_int_type(FData[0]);
  }
  std::streamsize xsputn(const char*, std::streamsize ACount) override {
    const auto room = static_cast<std::streamsize>(FGood);
    if (ACount <= room) {
      FGood -= static_cast<std::size_t>(ACount);
      return ACount;
    }
    FGood = 0;
    SetError();
    return room;
  }
  int_type overflow(int_type) override {
    SetError();
    return traits_type::eof();
  }

 private:
  void SetError() const {
#ifdef _WIN32
    SetLastError(static_cast<DWORD>(FErrno));
#else
    errno = FErrno;
#endif
  }

 private:
  std::size_t FGood;
  int FErrno;
  char FData[16] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p'};
};
