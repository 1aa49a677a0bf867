#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

// The tag tree's name table: finds the one shared entry for a tag name, compared without
// regard to the case of 'a' to 'z' (and only those), and adds it when asked. Internal to the
// tag tree.
//
// The entries live in a deque that the caller keeps (ANames), so that they stay where they are
// and outlive the table: a parsed tree keeps its names, while the table is needed only while
// parsing. Entry 0 is the empty name, which the deque must hold from the start. TName has at
// least the fields Text (the upper-cased name), Source and SourceLength (a long name) and Hash,
// which the table fills in; an added entry starts as a copy of ANew.
//
// A name longer than LongName units is not copied, since a name can be as long as the file: its
// entry keeps Text empty and points at the name in the caller's text (Source, SourceLength),
// which must outlive the entry, and it is folded each time it is compared; Fold gives its
// upper-cased form when someone asks for it.
//
// Three layers answer a name: a small cache of recent names keyed by the first unit and the
// length, which finds the few dozen names of a page without hashing; then open addressing over
// the entry ids, each slot beside the upper half of its name's hash, so that most misses are
// told apart without reading a name; the hash is seeded per process (NameTableSeed), so that no
// fixed set of names can be made to collide.
template <class TName>
class TNameTable {
 public:
  TNameTable(std::deque<TName>& ANames, std::uint64_t ASeed) : FNames(ANames), FSeed(ASeed) {}

  // The entry for the upper-cased form of AText[0, ALength): entry 0 for an empty name; added
  // as a copy of ANew when it is not there and AAdd is set; null when it is not there and AAdd
  // is not set.
  const TName* Find(const char16_t* AText, std::size_t ALength, bool AAdd, const TName& ANew) {
    if (ALength == 0) return &FNames.front();
    const std::size_t recent = (Upper(AText[0]) * 31u + ALength) & (kRecent - 1);
    if (const TName* cached = FRecent[recent]; cached && IsFoldedFrom(*cached, AText, ALength)) {
      return cached;
    }
    const TName* found = Lookup(AText, ALength, HashOf(AText, ALength), AAdd, ANew);
    if (found) FRecent[recent] = found;
    return found;
  }

  // As Find, for a name whose HashOf is known already (AHash), as the parallel scan finds it.
  const TName* FindHashed(const char16_t* AText, std::size_t ALength, std::uint64_t AHash,
                          bool AAdd, const TName& ANew) {
    if (ALength == 0) return &FNames.front();
    return Lookup(AText, ALength, AHash, AAdd, ANew);
  }

  // The hash of the upper-cased form of AText[0, ALength) under this table's seed. Reads the
  // seed only, so any thread may call it while another one adds names.
  std::uint64_t HashOf(const char16_t* AText, std::size_t ALength) const noexcept {
    std::uint64_t hash = FSeed;
    for (std::size_t i = 0; i < ALength; ++i)
      hash = MixUnit(hash, Upper(AText[i]));
    return hash;
  }

  static constexpr std::size_t LongName = 256;

  // The upper-cased form of AText[0, ALength).
  static std::u16string Fold(const char16_t* AText, std::size_t ALength) {
    std::u16string folded(AText, ALength);
    std::transform(folded.begin(), folded.end(), folded.begin(), Upper);
    return folded;
  }

  static char16_t Upper(char16_t AUnit) noexcept {
    return (AUnit >= u'a' && AUnit <= u'z') ? static_cast<char16_t>(AUnit - (u'a' - u'A')) : AUnit;
  }

  // Whether AName is the upper-cased form of AText[0, ALength). The name is folded as it is
  // compared, never copied: a name can be as long as the file.
  static bool IsFoldedFrom(const TName& AName, const char16_t* AText,
                           std::size_t ALength) noexcept {
    std::size_t i = 0;
    if (AName.Source != nullptr) {
      if (AName.SourceLength != ALength) return false;
      const char16_t* source = AName.Source;
      while (i < ALength && Upper(source[i]) == Upper(AText[i]))
        ++i;
      return i == ALength;
    }
    if (AName.Text.size() != ALength) return false;
    const char16_t* folded = AName.Text.data();
    while (i < ALength && folded[i] == Upper(AText[i]))
      ++i;
    return i == ALength;
  }

 private:
  static constexpr std::uint64_t kIdMask = 0xFFFFFFFFull;
  static constexpr std::size_t kRecent = 256;

  static std::uint64_t MixUnit(std::uint64_t AHash, char16_t AUnit) noexcept {
    AHash = (AHash + AUnit) * 0x9E3779B97F4A7C15ull;
    return AHash ^ (AHash >> 29);
  }

  const TName* Lookup(const char16_t* AText, std::size_t ALength, std::uint64_t AHash, bool AAdd,
                      const TName& ANew) {
    const std::uint64_t tag = AHash >> 32 << 32;
    if (!FSlots.empty()) {
      const std::size_t mask = FSlots.size() - 1;
      for (std::size_t slot = AHash & mask;; slot = (slot + 1) & mask) {
        const std::uint64_t entry = FSlots[slot];
        if (entry == 0) break;
        if ((entry & ~kIdMask) != tag) continue;
        const TName& candidate = FNames[entry & kIdMask];
        if (IsFoldedFrom(candidate, AText, ALength)) return &candidate;
      }
    }
    if (!AAdd) return nullptr;
    if ((FNames.size() + 1) * 2 > FSlots.size()) Grow();
    TName& added = FNames.emplace_back(ANew);
    if (ALength > LongName) {
      added.Source = AText;
      added.SourceLength = ALength;
    } else {
      added.Text = Fold(AText, ALength);
    }
    added.Hash = AHash;
    Place(FSlots, AHash, FNames.size() - 1);
    return &added;
  }

  static void Place(std::vector<std::uint64_t>& ASlots, std::uint64_t AHash, std::size_t AId) {
    const std::size_t mask = ASlots.size() - 1;
    std::size_t slot = AHash & mask;
    while (ASlots[slot] != 0)
      slot = (slot + 1) & mask;
    ASlots[slot] = (AHash >> 32 << 32) | AId;
  }

  void Grow() {
    std::vector<std::uint64_t> slots(std::max<std::size_t>(64, FSlots.size() * 2), 0);
    for (std::size_t id = 1; id < FNames.size(); ++id)
      Place(slots, FNames[id].Hash, id);
    FSlots.swap(slots);
  }

  std::deque<TName>& FNames;
  const std::uint64_t FSeed;
  // Open addressing over entry ids (never 0), each beside the upper half of its name's hash;
  // 0 is a free slot. Always a power of two in size, at most half full.
  std::vector<std::uint64_t> FSlots;
  std::array<const TName*, kRecent> FRecent{};
};

// The seed of the name tables of this process: fixed for the process, different between
// processes.
std::uint64_t NameTableSeed() noexcept;
