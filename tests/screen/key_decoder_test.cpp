// The key decoder: terminal bytes to keys in the DOS form.
#include "screen/key_decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/console.hpp"

namespace karvold::screen {
namespace {

// Feeds terminal bytes to a KeyDecoder and compares the key codes that come out of its queue. One
// table of inputs is run twice, whole and cut after each byte, and further tests cover unfinished
// input, a full queue and an overlong sequence. Bytes enter through feed, flush settles whatever
// is still held as the start of a sequence, and pop hands out keys until the queue is empty. An
// extended key takes two entries, 0 and then its scan code, so the up arrow reads as 0, 72.
std::vector<int> drain(KeyDecoder& d) {
  std::vector<int> keys;
  while (!d.empty()) keys.push_back(d.pop());
  return keys;
}

// The length is passed along with the pointer, so a NUL inside the view reaches the decoder
// instead of ending the input.
void feed(KeyDecoder& d, std::string_view bytes) {
  d.feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

struct Case {
  const char* name;
  std::string bytes;
  std::vector<int> keys;
};

const std::vector<Case>& cases() {
  // In the Alt case the literals are split because a hex escape takes every hex digit that
  // follows: "\x1bF" would be read as one oversized character, not as ESC and F.
  static const std::vector<Case> c = {
      {"letters", "aZ1 ", {'a', 'Z', '1', ' '}},
      {"CR and LF are Enter", "\r\n", {13, 13}},
      {"DEL and BS are Backspace", "\x7f\x08", {8, 8}},
      {"Tab and Ctrl-C pass as codes", "\t\x03", {9, 3}},
      {"NUL is dropped", std::string("\0a", 2), {'a'}},
      {"CSI arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {0, 72, 0, 80, 0, 77, 0, 75}},
      {"SS3 arrows", "\x1bOA\x1bOB\x1bOC\x1bOD", {0, 72, 0, 80, 0, 77, 0, 75}},
      {"modified arrow as the arrow", "\x1b[1;5C", {0, 77}},
      {"Home End",
       "\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
       {0, 71, 0, 79, 0, 71, 0, 79, 0, 71, 0, 79, 0, 71, 0, 79}},
      {"Insert Delete PgUp PgDn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {0, 82, 0, 83, 0, 73, 0, 81}},
      {"F1-F4 SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {0, 59, 0, 60, 0, 61, 0, 62}},
      {"F1-F10 CSI", "\x1b[11~\x1b[15~\x1b[17~\x1b[21~", {0, 59, 0, 63, 0, 64, 0, 68}},
      {"Linux console F1 F5", "\x1b[[A\x1b[[E", {0, 59, 0, 63}},
      {"keypad Enter", "\x1bOM", {13}},
      {"unknown sequences vanish whole", "\x1b[200~x\x1b[?1;2c\x1bOz", {'x'}},
      {"Alt with a letter or digit",
       "\x1bx\x1b"
       "F\x1b"
       "1\x1b"
       "0",
       {0, 45, 0, 33, 0, 120, 0, 129}},
      {"ESC then a key that is no letter", "\x1b ", {27, ' '}},
      {"two ESC then an arrow", "\x1b\x1b[A", {27, 0, 72}},
      {"UTF-8 in code page 437", "\xc3\xa9\xc3\x9f\xe2\x96\x88", {130, 225, 219}},
      {"UTF-8 not in code page 437", "\xe2\x82\xac\xf0\x9f\x98\x80z", {'z'}},
      {"glyph of a control code is dropped", "\xe2\x86\x90\xe2\x98\xba", {}},
      {"stray continuation bytes dropped", "\x80\xbfq", {'q'}},
      {"broken UTF-8 lead dropped", "\xc3q", {'q'}},
  };
  return c;
}

TEST(KeyDecoder, WholeInput) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    KeyDecoder d;
    feed(d, c.bytes);
    d.flush();
    EXPECT_EQ(drain(d), c.keys);
    EXPECT_FALSE(d.pending());
  }
}

// The same bytes arriving one at a time decode the same way: a sequence cut
// by the read is held until its rest comes.
TEST(KeyDecoder, InputSplitAtEveryByte) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    KeyDecoder d;
    std::vector<int> keys;
    for (char b : c.bytes) {
      feed(d, std::string_view(&b, 1));
      // Draining after each byte collects the keys in the order they become complete.
      for (int k : drain(d)) keys.push_back(k);
    }
    // The flush has to wait for the last byte. After each byte it would release a held ESC as key
    // 27, and an arrow would come out as 27, '[', 'A'.
    d.flush();
    for (int k : drain(d)) keys.push_back(k);
    EXPECT_EQ(keys, c.keys);
  }
}

// On flush, a held escape sequence comes out as the separate keys typed so far, so ESC [ 1 ; gives
// four, while half a UTF-8 character gives none.
TEST(KeyDecoder, UnfinishedSequencesWaitForFlush) {
  struct Pending {
    const char* name;
    std::string bytes;
    std::vector<int> after_flush;
  };
  for (const Pending& p :
       {Pending{"lone ESC", "\x1b", {27}}, Pending{"ESC [", "\x1b[", {27, '['}},
        Pending{"ESC [ 1 ;", "\x1b[1;", {27, '[', '1', ';'}}, Pending{"ESC O", "\x1bO", {27, 'O'}},
        Pending{"half a UTF-8 character", "\xe2\x96", {}}}) {
    SCOPED_TRACE(p.name);
    KeyDecoder d;
    feed(d, p.bytes);
    EXPECT_TRUE(d.pending());
    EXPECT_TRUE(d.empty());
    d.flush();
    EXPECT_FALSE(d.pending());
    EXPECT_EQ(drain(d), p.after_flush);
  }
}

// The 127 letters leave one place. The arrow needs two and is dropped whole, then 'b' takes the
// last place, making 128. Had the arrow's 0 gone in alone, the size would still be 128, but the
// last key would be 0.
TEST(KeyDecoder, FullQueueDropsNewKeysButNeverSplitsAnExtendedKey) {
  KeyDecoder d;
  feed(d, std::string(127, 'a'));
  feed(d, "\x1b[A");  // needs two places; one is left
  feed(d, "b");
  std::vector<int> keys = drain(d);
  ASSERT_EQ(keys.size(), 128u);
  EXPECT_EQ(keys.back(), 'b');
  EXPECT_EQ(std::count(keys.begin(), keys.end(), 0), 0);
}

// What the overlong run itself yields is left open; the test asks only that no extended key
// appears and that the 'k' after it is still decoded.
TEST(KeyDecoder, OverlongSequenceIsDroppedNotDelivered) {
  KeyDecoder d;
  feed(d, "\x1b[" + std::string(100, '1'));
  feed(d, "~k");
  d.flush();
  std::vector<int> keys = drain(d);
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.back(), 'k');
  EXPECT_EQ(std::count(keys.begin(), keys.end(), 0), 0);  // no extended key made up
}

}  // namespace
}  // namespace karvold::screen
