/*
 * Checks which UTF-16 units are shown as a mark instead of themselves, and with which text. Each
 * row goes through UnitMarkText, IsMarked and ShownUnitOf, which have to agree: a unit with a mark
 * is marked and shown as the placeholder, a unit without one is shown unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "TShownUnits.h"
#include "TextCodec.h"

// The edges of each class of marked units, and the units beside them that show as themselves.
TEST(ShownUnits, MarksTheUnitsThatWouldShowAsNothingOrABreak) {
  struct TRow {
    const char* name;
    char16_t unit;
    const char* mark;  // empty: shows as itself
  };
  // Rows come in neighbours on both sides of a class's edge, such as 0xFDCF without a mark and
  // 0xFDD0 with one. Surrogates and noncharacters are marked with their four hex digits, the
  // others with a short name.
  const TRow rows[] = {
      {"nul", 0x0000, "NUL"},
      {"tab shows as itself", u'\t', ""},
      {"lone lf", u'\n', "LF"},
      {"lone cr", u'\r', "CR"},
      {"last C0 control", 0x001F, "US"},
      {"space", u' ', ""},
      {"tilde", u'~', ""},
      {"del", 0x007F, "DEL"},
      {"first C1 control", 0x0080, "PAD"},
      {"next line", 0x0085, "NEL"},
      {"last C1 control", 0x009F, "APC"},
      {"no-break space", 0x00A0, ""},
      {"soft hyphen", 0x00AD, "SHY"},
      {"hebrew letter", 0x05D0, ""},
      {"before the zero width space", 0x200A, ""},
      {"zero width space", 0x200B, "ZWSP"},
      {"line separator", 0x2028, "LS"},
      {"paragraph separator", 0x2029, "PS"},
      {"between the bidi controls", 0x2065, ""},
      {"right-to-left isolate", 0x2067, "RLI"},
      {"a high surrogate alone", 0xD835, "D835"},
      {"a low surrogate alone", 0xDFFF, "DFFF"},
      {"before the noncharacters", 0xFDCF, ""},
      {"first noncharacter", 0xFDD0, "FDD0"},
      {"last noncharacter of the block", 0xFDEF, "FDEF"},
      {"after the noncharacters", 0xFDF0, ""},
      {"byte order mark", 0xFEFF, "BOM"},
      {"object replacement", 0xFFFC, "OBJ"},
      {"replacement character", 0xFFFD, ""},
      {"noncharacter FFFE", 0xFFFE, "FFFE"},
      {"noncharacter FFFF", 0xFFFF, "FFFF"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string mark = row.mark;
    EXPECT_EQ(Utf16ToUtf8(UnitMarkText(row.unit)), mark);
    EXPECT_EQ(IsMarked(row.unit), !mark.empty());
    // The placeholder is a single unit, so a marked unit still takes one place in the shown text,
    // however long its mark is.
    EXPECT_EQ(ShownUnitOf(row.unit), mark.empty() ? row.unit : MarkPlaceholder);
  }
}
