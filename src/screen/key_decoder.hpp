// screen/key_decoder.hpp - turns the bytes a terminal sends into keys in the
// DOS form: an ordinary key as its CP437 code, an extended key as 0 and then
// its scan code. Knows nothing of curses; the terminal backend feeds it.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace karvold::screen {

// Scan codes of the extended keys the decoder knows beyond console.hpp's.
inline constexpr int kScanF1 = 59;  // F1-F10 are 59-68
inline constexpr int kScanHome = 71;
inline constexpr int kScanPgUp = 73;
inline constexpr int kScanEnd = 79;
inline constexpr int kScanPgDn = 81;
inline constexpr int kScanInsert = 82;
inline constexpr int kScanShiftTab = 15;

// Example:
//   KeyDecoder d;
//   d.feed(bytes, n);            // as they arrive
//   while (!d.empty()) use(d.pop());
//   if (d.pending()) ...         // wait about 25 ms for the rest, then d.flush()
class KeyDecoder {
 public:
  // Decodes what can be decoded; the start of an unfinished escape sequence
  // or UTF-8 character is held until more bytes come or flush().
  void feed(const unsigned char* bytes, std::size_t n);
  // Whether bytes of an unfinished sequence are held.
  bool pending() const { return held_len_ > 0; }
  // Gives up waiting: a held ESC is the ESC key alone, the bytes after it
  // are decoded as typed; a broken UTF-8 character is dropped.
  void flush();

  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  int pop();

 private:
  enum class Parse { kDone, kIncomplete };
  Parse decode_one(const unsigned char* p, std::size_t n, std::size_t& used, bool final);
  void push(int code);
  void push_extended(int scan);

  // Keys decoded and not yet read. A full queue drops new keys, as a full
  // keyboard buffer does.
  std::array<int, 128> queue_{};
  std::size_t head_ = 0, count_ = 0;
  // Bytes of an unfinished sequence; a longer sequence than this is dropped.
  std::array<unsigned char, 32> held_{};
  std::size_t held_len_ = 0;
};

}  // namespace karvold::screen
