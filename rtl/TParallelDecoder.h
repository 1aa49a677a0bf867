#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The parallel form of TStringList's reader, for bytes in memory and for open files: the same
// rules, the same text, the same line count and the same errors, with the work spread over
// threads. Internal to rtl; TStringList::LoadFromPath uses it for large regular files.
namespace uParallelDecoder {

// Bytes per piece of work when the caller does not choose.
inline constexpr std::size_t DefaultChunkBytes = std::size_t{1} << 20;
// Bytes per piece that DecodeFile reads: small enough that each thread's buffer stays in its
// core's cache between the read and the decoding.
inline constexpr std::size_t FileChunkBytes = std::size_t{1} << 18;

// Decodes ABytes, the whole content of a file, by TStringList's rules on AThreads threads (0:
// every core the process may use), cut into pieces of about AChunkBytes bytes (at least 1),
// into AText and ALines (the line count). Answers false and changes nothing for a file with a
// UTF-16 mark, which the sequential reader decodes. Raises EEncodingError for invalid UTF-8
// after a UTF-8 mark and ETextLengthError for a text longer than AMaxLength code units.
//
// Each piece is first validated and counted on its own: a piece starts at a byte that can begin
// a character, and the byte before it tells whether an LF there follows a CR. A prefix sum over
// the counts gives each piece its place in the text, and each piece is then decoded straight
// into it; the first NUL ends the text whichever piece it falls in.
[[nodiscard]] bool Decode(std::string_view ABytes, std::size_t AMaxLength, std::size_t AThreads,
                          std::size_t AChunkBytes, std::u16string& AText, std::int32_t& ALines);

// Decodes the open file ADescriptor of ASize bytes from its start, as Decode does, in pieces of
// about AChunkBytes (at least 4), without holding its bytes: each thread reads the pieces it works
// on into a buffer of its own, once to count them and once more to decode them, and each piece is
// counted again when it is read the second time. Answers false and changes nothing when the file
// has a UTF-16 mark, cannot be read, does not hold ASize bytes, or a piece read the second time
// counts otherwise than the first time or has another sum of bytes (the file changed while it was
// read): the caller then reads it the sequential way, which reports what is wrong. Answers false
// where the system has no pread. Raises as Decode does. ABetweenPasses, when set, is called
// between the two passes (tests change the file there).
[[nodiscard]] bool DecodeFile(int ADescriptor, std::size_t ASize, std::size_t AMaxLength,
                              std::size_t AThreads, std::size_t AChunkBytes, std::u16string& AText,
                              std::int32_t& ALines,
                              const std::function<void()>& ABetweenPasses = {});

}  // namespace uParallelDecoder
