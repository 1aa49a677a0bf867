#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ReferenceModel {

// Seeded texts that mix the shapes the parser's rules single out: empty and one-character
// names, blanks and line breaks inside tags, unmatched and crossing closing tags, '<' among the
// last two characters, quotes that hold '>', comments and declarations, '<>' and '</>',
// letters outside ASCII, surrogate pairs and lone surrogates, mixed case, deep and wide nesting.
// The same seed gives the same text everywhere.
class TRandomHtml {
 public:
  explicit TRandomHtml(std::uint64_t ASeed) : FState(ASeed) {}

  std::u16string Next() {
    std::u16string out;
    const std::uint32_t kind = Below(100);
    std::size_t target;
    if (kind < 35) {
      target = Below(17);
    } else if (kind < 80) {
      target = 16 + Below(240);
    } else {
      target = 256 + Below(3840);
    }
    if (Below(4) == 0) {
      // A soup of the characters that matter, where tags form and break at random, with
      // blank-like units that are no blanks here: vertical tab, form feed, no-break space.
      static constexpr char16_t kSoup[] = {
          u'<',  u'<', u'>', u'>',  u'/', u' ',      u'a',      u'b',  u'B',  u'\r',    u'\n',
          u'\t', u'!', u'-', u'\'', u'x', u'\u00E9', u'\u00C9', u'\v', u'\f', u'\u00A0'};
      while (out.size() < target)
        out += kSoup[Below(sizeof kSoup / sizeof kSoup[0])];
    } else {
      while (out.size() < target)
        Piece(out);
    }
    if (Below(5) == 0) out += Ending();
    return out;
  }

 private:
  std::uint64_t Bits() {
    // splitmix64: tiny, and the same on every platform.
    std::uint64_t z = (FState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint32_t Below(std::uint32_t ABound) { return static_cast<std::uint32_t>(Bits() % ABound); }

  // A unit that no literal can hold, such as a surrogate alone.
  static std::u16string Unit(char16_t AUnit) { return std::u16string(1, AUnit); }

  std::u16string Name() {
    static constexpr const char16_t* kNames[] = {
        u"",          u"b",   u"i",          u"a",         u"p",         u"\u00E9",
        u"\u00C9",    u"div", u"DIV",        u"Div",       u"li",        u"LI",
        u"ul",        u"em",  u"h1",         u"br/",       u"caf\u00E9", u"CAF\u00E9",
        u"CAF\u00C9", u"!--", u"\U0001F600", u"\u00A0b\fc"};
    switch (Below(12)) {
      case 0:
        return u"x" + Unit(0xD800);
      case 1:
        return Unit(0xDC00) + u"y";
      case 2:
        return u"sp" + Unit(static_cast<char16_t>(u'a' + Below(26)));
      default:
        return kNames[Below(sizeof kNames / sizeof kNames[0])];
    }
  }

  std::u16string Blanks() {
    static constexpr const char16_t* kBlanks[] = {u"",     u"",   u"",   u" ", u"\t",
                                                  u"\r\n", u"\n", u"\r", u"  "};
    return kBlanks[Below(sizeof kBlanks / sizeof kBlanks[0])];
  }

  std::u16string Attributes() {
    switch (Below(8)) {
      case 0:
        return u" class=x";
      case 1:
        return u" title='x>y'";
      case 2:
        return u" href=\"a>b\"";
      case 3:
        return u"\r\nid=z";
      case 4:
        return u" /";
      default:
        return u"";
    }
  }

  // Built step by step: the parts draw from the generator, so their order must be fixed.
  std::u16string Opening() {
    std::u16string tag = u"<";
    tag.append(Blanks());
    tag.append(Name());
    tag.append(Attributes());
    tag.append(Blanks());
    tag.push_back(u'>');
    return tag;
  }
  std::u16string Closing(const std::u16string& AName) {
    std::u16string tag = u"</";
    tag.append(Blanks());
    tag.append(AName);
    tag.append(Blanks());
    tag.push_back(u'>');
    return tag;
  }

  std::u16string Text() {
    // Surrogates in a pair and alone, a NUL, the last unit, and blank-like units that are no
    // blanks here (vertical tab, form feed, no-break space, ideographic space).
    static constexpr const char16_t* kPieces[] = {
        u"\r\n", u"<",  u">",  u"/",      u" ",      u"\t",     u"'",
        u"\"",   u"\v", u"\f", u"\u00A0", u"\u3000", u"\u00E9", u"\U0001F600"};
    static constexpr char16_t kUnits[] = {0xD83D, 0xDE00, 0x0000, 0xFFFF};
    std::u16string out;
    for (std::uint32_t n = 1 + Below(8); n > 0; --n) {
      switch (Below(8)) {
        case 0:
          out += kUnits[Below(sizeof kUnits / sizeof kUnits[0])];
          break;
        case 1:
        case 2:
        case 3:
          out += kPieces[Below(sizeof kPieces / sizeof kPieces[0])];
          break;
        default:
          out += static_cast<char16_t>(u'a' + Below(26));
          break;
      }
    }
    return out;
  }

  void Piece(std::u16string& AOut) {
    switch (Below(16)) {
      case 0:
      case 1:
      case 2:
        AOut += Opening();
        break;
      case 3:
      case 4:
        AOut += Closing(Name());
        break;
      case 5:
      case 6:
        AOut += Text();
        break;
      case 7: {
        static constexpr const char16_t* kOdd[] = {u"<>",         u"< >",
                                                   u"</>",        u"</ >",
                                                   u"<!-- c -->", u"<!--c-->",
                                                   u"<!-->",      u"<br/>",
                                                   u"<br />",     u"<!DOCTYPE html>",
                                                   u"< /div>",    u"<\r\n>",
                                                   u"<\tb\t>",    u"<a title='x>y'>",
                                                   u"</h1 >",     u"<p class=x>",
                                                   u"</p>",       u"<<>>",
                                                   u"<</>",       u"</</>"};
        AOut += kOdd[Below(sizeof kOdd / sizeof kOdd[0])];
        break;
      }
      case 8:
      case 9: {
        // An element, with some text in it, closed by a matching or a different name.
        const std::u16string name = Name();
        AOut += u"<" + name + Attributes() + u">";
        if (Below(2)) AOut += Text();
        AOut += Closing(Below(4) == 0 ? Name() : name);
        break;
      }
      case 10:
      case 11:
        Nested(AOut, Below(8) == 0 ? 40 + Below(160) : 1 + Below(12));
        break;
      case 12:
        Wide(AOut);
        break;
      case 13: {
        // Crossing: <x><y></x></y>.
        const std::u16string first = Name(), second = Name();
        AOut += u"<" + first + u"><" + second + u">" + Text() + Closing(first) + Closing(second);
        break;
      }
      default:
        AOut += Opening() + Text();
        break;
    }
  }

  void Nested(std::u16string& AOut, std::uint32_t ADepth) {
    std::vector<std::u16string> names;
    for (std::uint32_t d = 0; d < ADepth; ++d) {
      names.push_back(Below(3) == 0 ? Name() : std::u16string(Below(2) ? u"div" : u"ab"));
      AOut += u"<" + names.back() + u">";
      if (Below(4) == 0) AOut += Text();
    }
    const std::uint32_t order = Below(4);
    for (std::uint32_t d = 0; d < ADepth; ++d) {
      // Innermost first, outermost first (crossing), or with a name left out now and then.
      const std::u16string& name = order == 1 ? names[d] : names[ADepth - 1 - d];
      if (order == 2 && Below(5) == 0) continue;
      AOut += Closing(name);
      if (Below(6) == 0) AOut += Text();
    }
  }

  void Wide(std::u16string& AOut) {
    AOut += u"<ul>";
    for (std::uint32_t n = 1 + Below(120); n > 0; --n) {
      switch (Below(4)) {
        case 0:
          AOut += u"<li>x</li>";
          break;
        case 1:
          AOut += u"<li>";
          break;
        case 2:
          AOut += u"<br>";
          break;
        default:
          AOut += u"<b>" + Text() + u"</b>";
          break;
      }
    }
    AOut += u"</ul>";
  }

  std::u16string Ending() {
    static constexpr const char16_t* kEndings[] = {u"<",  u"x<",  u"<>", u"<b", u"<b>",
                                                   u"</", u"</>", u"<a", u"< ", u"<\r\n"};
    return kEndings[Below(sizeof kEndings / sizeof kEndings[0])];
  }

  std::uint64_t FState;
};

}  // namespace ReferenceModel
