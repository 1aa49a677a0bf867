#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The parallel form of TStringList's reader for files held whole in memory: the same rules,
// the same text, the same line count and the same errors, with the work spread over threads.
// Internal to rtl; TStringList::LoadFromPath uses it for large regular files.
namespace uParallelDecoder {

// Bytes per piece of work when the caller does not choose.
inline constexpr std::size_t DefaultChunkBytes = std::size_t{1} << 20;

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

// Reads the AExpected bytes of the open file ADescriptor from its start on AThreads threads.
// Answers null when the file does not hold exactly that many bytes now (it changed after its size
// was taken) or cannot be read; the caller then reads it the sequential way, which reports what
// is wrong.
std::unique_ptr<unsigned char[]> ReadWhole(int ADescriptor, std::size_t AExpected,
                                           std::size_t AThreads);

}  // namespace uParallelDecoder
