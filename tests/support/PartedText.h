#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "TParallel.h"
#include "TPartedSink.h"

// Makes a text in parts the way the parted renderings do: the parts go round the slots, a batch
// of one part per slot is made on up to AThreads threads, and the batch is committed in order
// before its slots are used again. Each part is written in pieces of up to APieceUnits units.
inline void MakeInParts(TPartedSink& ASink, const std::vector<std::u16string>& AParts,
                        std::size_t ASlots, std::size_t AThreads, std::size_t APieceUnits) {
  ASink.Begin(ASlots);
  for (std::size_t first = 0; first < AParts.size(); first += ASlots) {
    const std::size_t count = std::min(ASlots, AParts.size() - first);
    ParallelFor(AThreads, count, [&](std::size_t ASlot) {
      const std::u16string_view part = AParts[first + ASlot];
      TTextSink& sink = ASink.Part(ASlot);
      for (std::size_t at = 0; at < part.size(); at += APieceUnits)
        sink.Write(part.substr(at, APieceUnits));
      ASink.EndPart(ASlot);
    });
    for (std::size_t slot = 0; slot < count; ++slot)
      ASink.Commit(slot);
  }
}
