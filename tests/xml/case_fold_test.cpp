/*
 * Exercises the case-insensitive text helpers: ASCII letters and Cyrillic letters in two-byte
 * UTF-8 fold to lower case, other bytes pass through unchanged. Lowered wraps the in-place
 * str2lower so that a literal can be tested, and the long-text test also uses it as the reference
 * for whole strings and for str2lower_into. The comparison and search tests then check the sign,
 * the value or the pointer that comes back, with lengths counted in bytes.
 */
#include <cstdint>
#include <string>

#include "xml/text_codec.h"
#include "xml_test_support.h"

namespace {

std::string Lowered(std::string s) {
  str2lower(s);
  return s;
}

// Valid for U+0080 to U+07FF: U+0410 gives 0xC0 | 0x10 = 0xD0, then 0x80 | 0x10 = 0x90.
std::string Utf8Of(char32_t cp) {  // two-byte range only
  std::string s;
  s += static_cast<char>(0xC0 | (cp >> 6));
  s += static_cast<char>(0x80 | (cp & 0x3F));
  return s;
}

}  // namespace

TEST(CaseFold, TolowerFoldsAsciiLettersOnly) {
  EXPECT_EQ(tavik_tolower('A'), 'a');
  EXPECT_EQ(tavik_tolower('Z'), 'z');
  // '@' and '[' lie directly outside 'A'..'Z', so a range check that is off by one fails here; the
  // values from 0x90 up must pass unchanged, since UTF-8 text contains such bytes.
  for (int c : {int{'a'}, int{'@'}, int{'['}, int{'`'}, int{'0'}, 0x90, 0xAF, 0xC0, 0xFF}) EXPECT_EQ(tavik_tolower(c), c);
}

TEST(CaseFold, Str2lowerKeepsValidUtf8) {
  EXPECT_EQ(Lowered("ABC"), "abc");
  EXPECT_EQ(Lowered("Комната@Conference.Example/НИК"), "комната@conference.example/ник");
  EXPECT_EQ(Lowered("\xD0\x9F"), "\xD0\xBF");  // П -> п
  EXPECT_EQ(Lowered("\xD0\xA0"), "\xD1\x80");  // Р -> р
  EXPECT_EQ(Lowered("ЁЀЏЯ"), "ёѐџя");
  // Lower-case, Latin-1, Greek, emoji and malformed bytes stay as they are.
  const std::string kept = "ёя\xC3\x84\xCE\x91\xF0\x9F\x98\x80\xD0\xD0\x90\x9F";
  // In the tail D0 D0 90 9F the first D0 has no continuation byte and stays, the second pairs with
  // 90 and becomes D0 B0, and the stray 9F stays.
  EXPECT_EQ(Lowered(kept), "ёя\xC3\x84\xCE\x91\xF0\x9F\x98\x80\xD0\xD0\xB0\x9F");
  // U+0400..U+040F lie 0x50 below their small letters and U+0410..U+042F lie 0x20 below. From
  // U+0420 on the lead byte changes too: D0 A0 becomes D1 80.
  for (char32_t cp = 0x0400; cp <= 0x042F; ++cp)
    EXPECT_EQ(Lowered(Utf8Of(cp)), Utf8Of(cp < 0x0410 ? cp + 0x50 : cp + 0x20)) << std::hex << static_cast<unsigned>(cp);

  // A writable array, because the lowering happens in place; the first check compares pointers, so
  // the function must return its own argument.
  char buf[] = "ЖУК@A";
  EXPECT_EQ(str2lower(buf), buf);
  EXPECT_STREQ(buf, "жук@a");
  char empty[] = "";
  EXPECT_EQ(str2lower(empty), empty);
  EXPECT_EQ(str2lower(static_cast<char*>(nullptr)), nullptr);
}

// Long texts are lowered eight bytes at a time where they are ASCII: any
// mix of letters, their neighbours and two-byte letters lowers as its
// pieces lower one by one, wherever the words of eight bytes fall.
TEST(CaseFold, Str2lowerOfLongTextsIsThatOfItsPieces) {
  const char* const pieces[] = {"A", "Z", "M", "@", "[", "`", "{", "a", "z", "0", "/",
                                "П", "Я", "Ё", "Ѐ", "ж", "\xC3\x84"};
  // The fixed seed makes every run build the same texts, so a failure can be repeated.
  uint32_t seed = 99;
  for (int round = 0; round < 500; ++round) {
    std::string text, expected;
    const int count = 1 + round % 40;
    for (int i = 0; i < count; ++i) {
      seed = seed * 1103515245u + 12345u;
      // The high half of the seed picks the piece, because the low bits of such a generator repeat
      // after short cycles.
      const char* p = pieces[(seed >> 16) % (sizeof pieces / sizeof pieces[0])];
      text += p;
      expected += Lowered(p);
    }
    EXPECT_EQ(Lowered(text), expected) << text;
    // The target has exactly the size of the source, as lowering these pieces never changes their
    // byte count.
    std::string into(text.size(), '\0');
    str2lower_into(text, into.data());
    EXPECT_EQ(into, expected) << text;
  }
}

TEST(CaseFold, Stricmp) {
  EXPECT_EQ(stricmp("User@Jabber.RU/Home", "user@jabber.ru/home"), 0);
  EXPECT_EQ(stricmp("Петя@Сервер", "петя@сервер"), 0);
  std::string lowered = Lowered("Ёжик@РУ");
  EXPECT_EQ(stricmp("Ёжик@РУ", lowered.c_str()), 0);
  // The result is the difference of the folded bytes, -2 here, and not just a sign.
  EXPECT_EQ(stricmp("A", "c"), 'a' - 'c');
  EXPECT_GT(stricmp("abc", "ab"), 0);
  EXPECT_LT(stricmp("ab", "abc"), 0);
  EXPECT_EQ(stricmp("", ""), 0);
  EXPECT_NE(stricmp("\xD0\x90", "\xD0\x91"), 0);  // А and Б differ
}

TEST(CaseFold, Strnicmp) {
  EXPECT_EQ(strnicmp("abc", "ABD", 2), 0);
  // The shorter text ends first, so its terminator is compared with 'c': 0 - 0x63.
  EXPECT_EQ(strnicmp("ab", "abc", 3), -0x63);
  EXPECT_EQ(strnicmp("ab", "xy", 0), 0);
  EXPECT_EQ(strnicmp("abc", "ABD", 3), 'c' - 'd');
  // Twelve bytes are the six two-byte letters, so the '!' is not compared.
  EXPECT_EQ(strnicmp("ПРИВЕТ", "привет!", 12), 0);
  EXPECT_EQ(strnicmp("Ab", "aB", 5), 0);
}

TEST(CaseFold, Stristr) {
  const char* full = "user@jabber.ru/Tavik";
  EXPECT_EQ(stristr(full, "USER@Jabber.RU"), full);
  EXPECT_EQ(stristr(full, ""), full);
  // "user@" is 5 bytes, "jabber.ru" 9 and the slash 1, which puts the match at 15.
  EXPECT_EQ(stristr(full, "tavik"), full + 15);
  EXPECT_EQ(stristr(full, "jabber.ru/tavik2"), nullptr);
  EXPECT_EQ(stristr("ab", "abc"), nullptr);
  const std::string room = Lowered("Клуб@Conference.Ru");
  const char* jid = "клуб@conference.ru/Ник";
  EXPECT_EQ(stristr(jid, "КЛУБ@conference.RU"), jid);
  EXPECT_EQ(stristr(jid, room.c_str()), jid);
  const char* t = "aaab";
  // The try at offset 0 fails on its third letter; the search must resume at offset 1, not after
  // the letters already matched.
  EXPECT_EQ(stristr(t, "AAB"), t + 1);
}
