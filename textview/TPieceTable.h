#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "TPartedSink.h"
#include "TTextSink.h"

// The storage of the text box's text: immutable blocks of UTF-16 units, the pieces of them that
// make the text (a piece table), and the line index, the positions of the CR LF pairs. It knows
// nothing of a caret, a selection or an undo history; TTextModel builds those on it.
//
// Forms. A block is narrow or wide, for good. A narrow block holds units up to U+00FF, one byte
// each (read back zero-extended); a wide one holds any unit, two bytes each. A text taken over
// by move stays the wide string it came as. Writers fill narrow blocks while the units allow;
// see TBlockForms for when they change form.

// A buffer of units that only ever grows at its end: units once written never change and never
// move (but for ShrinkToFit), so pieces and snapshots may point into it. It keeps the positions
// of its CR LF pairs, found as its units are written, on the thread that writes them.
class TTextBlock {
 public:
  // The most units a block holds: its pair positions are 32-bit.
  static constexpr std::size_t MaxLength = 0xFFFFFFFFu;
  // The largest unit a narrow block holds.
  static constexpr char16_t MaxNarrowUnit = 0xFF;
  // The most units VisitUnits hands over in one view of a narrow block's units.
  static constexpr std::size_t ScratchUnits = std::size_t{1} << 14;

  // Takes over AText (at most MaxLength units) as a full wide block; a large text is indexed on
  // several cores.
  explicit TTextBlock(std::u16string&& AText);
  // An empty block of the form ANarrow asks for, with room for ACapacity units (left
  // uninitialised until written), on large pages where ALargePages asks for them and the system
  // has them.
  TTextBlock(std::size_t ACapacity, bool ANarrow, bool ALargePages = true);
  ~TTextBlock();
  TTextBlock(const TTextBlock&) = delete;
  TTextBlock& operator=(const TTextBlock&) = delete;

  bool Narrow() const noexcept { return FNarrow; }
  // The unit at AIndex (< Used()).
  char16_t At(std::size_t AIndex) const noexcept {
    return FNarrow ? static_cast<char16_t>(FBytes[AIndex]) : FUnits[AIndex];
  }
  std::size_t Used() const noexcept { return FUsed; }
  std::size_t Room() const noexcept { return FClosed ? 0 : FCapacity - FUsed; }

  // Copies the units [AStart, AStart + ALength) to ADest as UTF-16.
  void CopyUnits(std::size_t AStart, std::size_t ALength, char16_t* ADest) const noexcept;
  // Writes the units [AStart, AStart + ALength) to ASink: a narrow block's as they are, one
  // byte each (TTextSink::WriteLatin1), a wide one's where they lie.
  void WriteUnits(std::size_t AStart, std::size_t ALength, TTextSink& ASink) const {
    if (FNarrow) {
      ASink.WriteLatin1(std::string_view(reinterpret_cast<const char*>(FBytes + AStart), ALength));
    } else {
      ASink.Write(std::u16string_view(FUnits + AStart, ALength));
    }
  }
  // Calls AVisit(std::u16string_view) with the units [AStart, AStart + ALength) in order, until
  // it answers false; answers false when it stopped. A wide block's units are handed over where
  // they lie; a narrow block's are widened into AScratch, at most ScratchUnits at a time, so a
  // view is valid only during its call.
  template <class TVisit>
  bool VisitUnits(std::size_t AStart, std::size_t ALength, std::u16string& AScratch,
                  TVisit&& AVisit) const;

  // Appends the start of AText: as many units as fit in Room() and, in a narrow block, up to
  // the first unit above MaxNarrowUnit. Answers how many it took. A CR written last and an LF
  // that the next units start with are indexed as a pair; a piece that ends at the CR does not
  // count it.
  std::size_t Append(std::u16string_view AText);
  // Gives back the room not written yet; the block is full from then on. Its units may move, so
  // this is only for a block that no snapshot shares and that no thread writes.
  void ShrinkToFit() noexcept;
  // Takes no more units, without moving any: for a block that a snapshot may share.
  void Close() noexcept { FClosed = true; }

  // The number of CR LF pairs inside [AStart, AStart + ALength).
  std::size_t BreaksIn(std::size_t AStart, std::size_t ALength) const;
  // The position of the CR of the AIndex-th (0-based) pair at or after AStart.
  std::size_t BreakAt(std::size_t AStart, std::size_t AIndex) const;

  std::size_t Memory() const noexcept;

 private:
  void FindAllBreaks();
  void FindNewBreaks(std::size_t AFrom);
  const std::uint32_t* Lower(std::size_t AOffset) const;
  std::size_t UnitBytes() const noexcept { return FNarrow ? 1 : sizeof(char16_t); }

  std::u16string FOwned;
  void* FArray = nullptr;  // owned, unless the units are FOwned's
  const char16_t* FUnits = nullptr;
  const std::uint8_t* FBytes = nullptr;
  bool FNarrow = false;
  bool FClosed = false;
  std::size_t FUsed = 0;
  std::size_t FCapacity;
  // The positions of the CR of each pair, in order: in FBreaks, or for a block mapped from the
  // system in FMappedBreaks, mapped after the units. FUnitBytes and FBreakBytes are the bytes
  // still mapped for each (both 0 for a block from malloc).
  std::vector<std::uint32_t> FBreaks;
  std::size_t FUnitBytes = 0;
  std::size_t FBreakBytes = 0;
  std::uint32_t* FMappedBreaks = nullptr;
  std::size_t FMappedBreakCount = 0;
};

// Widens the ACount bytes at AFrom into the units at ATo.
void WidenUnits(const std::uint8_t* AFrom, std::size_t ACount, char16_t* ATo) noexcept;

template <class TVisit>
bool TTextBlock::VisitUnits(std::size_t AStart, std::size_t ALength, std::u16string& AScratch,
                            TVisit&& AVisit) const {
  if (!FNarrow) return AVisit(std::u16string_view(FUnits + AStart, ALength));
  const std::size_t room = ALength < ScratchUnits ? ALength : ScratchUnits;
  if (AScratch.size() < room) AScratch.resize(room);
  while (ALength > 0) {
    const std::size_t count = ALength < ScratchUnits ? ALength : ScratchUnits;
    WidenUnits(FBytes + AStart, count, AScratch.data());
    if (!AVisit(std::u16string_view(AScratch.data(), count))) return false;
    AStart += count;
    ALength -= count;
  }
  return true;
}

// Which form the next block of a writer takes. A writer starts narrow. A unit above
// TTextBlock::MaxNarrowUnit ends its narrow block where it stands, and the writer goes on in a
// wide block; it goes back to narrow blocks when that wide block is full, or as soon as
// ReturnUnits units in a row since the last unit above MaxNarrowUnit fit a narrow block. So a
// text that mixes in wide units now and then takes at worst the room of all-wide blocks plus a
// page or two per ReturnUnits units, in at most about twice as many blocks.
class TBlockForms {
 public:
  static constexpr std::size_t ReturnUnits = std::size_t{1} << 18;

  // Whether a writer's new block, for units that start with AFirst, is narrow; notes the
  // choice.
  bool OpenNarrow(char16_t AFirst) noexcept {
    if (FNarrow && AFirst <= TTextBlock::MaxNarrowUnit) return true;
    FNarrow = false;
    FRun = 0;
    return false;
  }
  // How many units of AText to hand to ABlock's Append: what fits, and in a wide block no more
  // than lead up to the writer's return to narrow blocks.
  std::size_t Wanted(const TTextBlock& ABlock, std::u16string_view AText) noexcept {
    const std::size_t fits = ABlock.Room() < AText.size() ? ABlock.Room() : AText.size();
    return ABlock.Narrow() ? fits : WideUnits(AText.substr(0, fits));
  }
  // Whether ABlock, which took ATaken of the AWanted units that Wanted answered, ends here: a
  // narrow one at a wider unit, a wide one when full or when the writer goes back to narrow
  // blocks. Notes the form the writer's next block starts from.
  bool Ends(const TTextBlock& ABlock, std::size_t ATaken, std::size_t AWanted) noexcept {
    const bool ends =
        ABlock.Narrow() ? ATaken < AWanted : FRun >= ReturnUnits || ABlock.Room() == 0;
    if (ends) {
      FNarrow = !ABlock.Narrow();
      FRun = 0;
    }
    return ends;
  }

 private:
  // Of AText, which goes into a wide block, how many units to write there before the writer
  // goes back to narrow blocks (AText.size() when it stays wide); counts the run of narrow units
  // at its end as it goes.
  std::size_t WideUnits(std::u16string_view AText) noexcept;

  bool FNarrow = true;
  std::size_t FRun = 0;  // units up to MaxNarrowUnit in a row at the end of the wide units
};

struct TPieceNode;  // one piece, a node of the tree that orders the pieces

// A run of pieces outside a table, owned: units cut out of the text that the undo history
// keeps, or units made to go into it. Only the table that made it takes it back. Movable.
class TPieceRun {
 public:
  TPieceRun() noexcept = default;
  ~TPieceRun();
  TPieceRun(TPieceRun&& AOther) noexcept;
  TPieceRun& operator=(TPieceRun&& AOther) noexcept;
  TPieceRun(const TPieceRun&) = delete;
  TPieceRun& operator=(const TPieceRun&) = delete;

  std::size_t Length() const noexcept;
  bool Empty() const noexcept { return FRoot == nullptr; }
  // The bytes its pieces take (not their blocks').
  std::size_t Memory() const;

 private:
  friend class TPieceTable;
  friend class TPartedFill;
  explicit TPieceRun(TPieceNode* ARoot) noexcept : FRoot(ARoot) {}
  TPieceNode* Release() noexcept;
  TPieceNode* FRoot = nullptr;
};

// The text as pieces of blocks, ordered by a treap whose nodes sum up their subtrees (length,
// CR LF pairs, first and last unit), so that offsets, lines and pairs that span two pieces are
// found from the root in O(log pieces). Only the pair CR LF ends a line; lines, offsets and
// boundaries mean what TTextModel.h says. Offsets handed in are at most Length() unless a
// function says otherwise. Used from one thread, but for the parts of a TPartedFill.
class TPieceTable {
 public:
  // Visits a piece: the units [AStart, AStart + ALength) of block ABlock; answers false to stop.
  using TVisit = std::function<bool(std::size_t ABlock, std::size_t AStart, std::size_t ALength)>;

  TPieceTable();
  ~TPieceTable();
  TPieceTable(const TPieceTable&) = delete;
  TPieceTable& operator=(const TPieceTable&) = delete;

  // ---- The text ----
  std::size_t Length() const noexcept;
  // The number of CR LF pairs + 1.
  std::size_t LineCount() const noexcept;
  // The unit at AOffset; 0 when AOffset >= Length().
  char16_t At(std::size_t AOffset) const noexcept;
  // The number of CR LF pairs that lie wholly in the first AOffset units: the line of AOffset.
  std::size_t BreaksBefore(std::size_t AOffset) const;
  // Where line ALine (clamped) starts; where it ends (its CR, or Length() for the last line).
  std::size_t LineStart(std::size_t ALine) const;
  std::size_t LineEnd(std::size_t ALine) const;
  // Whether AOffset is a boundary (false beyond Length()); AOffset (clamped) if it is one, else
  // the boundary before it (Snap) or after it (SnapForward).
  bool IsBoundary(std::size_t AOffset) const noexcept;
  std::size_t Snap(std::size_t AOffset) const noexcept;
  std::size_t SnapForward(std::size_t AOffset) const noexcept;
  // Calls AVisit for the pieces of [AStart, AEnd) (AEnd clamped) in order, until it answers
  // false.
  void VisitPieces(std::size_t AStart, std::size_t AEnd, const TVisit& AVisit) const;
  const TTextBlock& Block(std::size_t ABlock) const noexcept { return *FBlocks[ABlock]; }
  std::shared_ptr<const TTextBlock> ShareBlock(std::size_t ABlock) const noexcept {
    return FBlocks[ABlock];
  }

  // ---- Changes ----
  // The text becomes ABlock's units (none for null); every block and piece before is dropped.
  void Reset(std::shared_ptr<TTextBlock> ABlock);
  // Cuts [AStart, AEnd) (AStart <= AEnd) out of the text.
  TPieceRun Remove(std::size_t AStart, std::size_t AEnd);
  // Puts ARun's pieces into the text at AOffset.
  void Insert(std::size_t AOffset, TPieceRun&& ARun);
  // Copies AText into the table's blocks and adds its pieces at the end of ARun.
  void AppendCopy(TPieceRun& ARun, std::u16string_view AText);
  // ARight's pieces follow ALeft's, in ALeft.
  void Join(TPieceRun& ALeft, TPieceRun&& ARight);
  // Gives back the room that the block copies go into has left, unless a snapshot shares it;
  // the next copy starts a new block.
  void ShrinkOpenBlock() noexcept;

  // ---- Diagnostics ----
  // The bytes of the blocks, the line index and the pieces.
  std::size_t Memory() const noexcept;
  std::size_t PieceCount() const noexcept;

 private:
  friend class TPartedFill;
  std::uint32_t NextPriority() noexcept;
  void SetPiece(TPieceNode* ANode, std::size_t AStart, std::size_t ALength) const;
  TPieceNode* NewNode(std::size_t ABlock, std::size_t AStart, std::size_t ALength);
  TPieceNode* Merge(TPieceNode* ALeft, TPieceNode* ARight);
  std::pair<TPieceNode*, TPieceNode*> Split(TPieceNode* ARoot, std::size_t AOffset);
  bool Extend(TPieceNode* ATree, std::size_t ABlock, std::size_t AStart, std::size_t ALength);
  TPieceNode* AppendPiece(TPieceNode* ATree, std::size_t ABlock, std::size_t AStart,
                          std::size_t ALength);
  std::size_t BreakOffset(std::size_t AIndex) const;
  std::size_t AddBlock(std::shared_ptr<TTextBlock> ABlock);

  std::vector<std::shared_ptr<TTextBlock>> FBlocks;
  std::size_t FOpenBlock = 0;  // the block copies go into; FBlocks.size() when there is none
  std::size_t FCopiedUnits = 0;
  std::size_t FNarrowUnits = 0;  // copied into narrow blocks since a wide unit ended one
  TBlockForms FForms;            // of the blocks copies go into
  TPieceNode* FRoot = nullptr;
  std::uint32_t FSeed = 0x2545F491u;
  // Scratch for the paths that Merge, Split and Extend walk, kept to spare an allocation each.
  std::vector<TPieceNode*> FMergePath;
  std::vector<TPieceNode*> FSplitPath;
  std::vector<TPieceNode*> FSpine;
};

// Fills ARun of ATable with a text made in parts on several threads (see TPartedSink), without
// a copy: each slot writes its parts into blocks of its own and indexes their CR LF pairs as it
// goes, on the thread that makes the part, and each Commit adds the part's units to ARun as
// pieces. Finish (or the destructor) gives back the room the slots' blocks have left. Neither
// the table nor the run may be used otherwise until Finish.
class TPartedFill final : public TPartedSink {
 public:
  TPartedFill(TPieceTable& ATable, TPieceRun& ARun) noexcept : FTable(ATable), FRun(ARun) {}
  ~TPartedFill() override;
  TPartedFill(const TPartedFill&) = delete;
  TPartedFill& operator=(const TPartedFill&) = delete;

  void Begin(std::size_t ASlots) override;
  TTextSink& Part(std::size_t ASlot) override;
  void EndPart(std::size_t ASlot) override;
  void Commit(std::size_t ASlot) override;
  void Finish() noexcept;

 private:
  // The units of one part: a run of a block, written but not committed yet.
  struct TSpan {
    std::shared_ptr<TTextBlock> Block;
    std::size_t Index;  // the block's index in the table, NoIndex until it has one
    std::size_t Start;
    std::size_t Length;
  };
  static constexpr std::size_t NoIndex = static_cast<std::size_t>(-1);
  struct TSlot final : TTextSink {
    void Write(std::u16string_view APiece) override;
    std::shared_ptr<TTextBlock> Block;  // the block being written
    std::size_t BlockIndex = NoIndex;   // its index in the table
    std::size_t PartStart = 0;          // where the current part starts in Block
    std::size_t Written = 0;            // units this slot has written, which sizes its next block
    TBlockForms Forms;                  // of its blocks
    std::vector<TSpan> Full;            // the current part's spans in blocks it filled
  };
  TPieceTable& FTable;
  TPieceRun& FRun;
  std::vector<TSlot> FSlots;
};
