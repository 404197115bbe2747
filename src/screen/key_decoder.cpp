// screen/key_decoder.cpp - escape sequences, UTF-8 and control bytes to DOS keys.
#include "screen/key_decoder.hpp"

#include <cstring>

#include "screen/console.hpp"
#include "screen/cp437.hpp"

namespace karvold::screen {

namespace {

constexpr unsigned char kEsc = 0x1B;

// CSI sequences ending in '~', by their first parameter (xterm, rxvt, the
// Linux console and tmux all use these numbers).
int tilde_scan(int param) {
  switch (param) {
    case 1:
    case 7:
      return kScanHome;
    case 2:
      return kScanInsert;
    case 3:
      return kScanDelete;
    case 4:
    case 8:
      return kScanEnd;
    case 5:
      return kScanPgUp;
    case 6:
      return kScanPgDn;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return kScanF1 + param - 11;
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return kScanF1 + 5 + param - 17;
    default:
      return -1;
  }
}

// The final letter of a CSI or SS3 sequence.
int letter_scan(unsigned char c) {
  switch (c) {
    case 'A':
      return kScanUp;
    case 'B':
      return kScanDown;
    case 'C':
      return kScanRight;
    case 'D':
      return kScanLeft;
    case 'H':
      return kScanHome;
    case 'F':
      return kScanEnd;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return kScanF1 + (c - 'P');
    case 'Z':
      return kScanShiftTab;
    default:
      return -1;
  }
}

std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;  // a continuation byte or an invalid lead
}

}  // namespace

void KeyDecoder::push(int code) {
  if (count_ == queue_.size()) return;
  queue_[(head_ + count_) % queue_.size()] = code;
  ++count_;
}

void KeyDecoder::push_extended(int scan) {
  if (count_ + 2 > queue_.size()) return;
  push(0);
  push(scan);
}

int KeyDecoder::pop() {
  if (count_ == 0) return -1;
  int k = queue_[head_];
  head_ = (head_ + 1) % queue_.size();
  --count_;
  return k;
}

namespace {
// Scan codes of Alt with a letter (by keyboard row) or a digit, as a PC
// keyboard gives them; -1 for any other byte.
int alt_scan(unsigned char c) {
  static constexpr const char* kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static constexpr int kFirst[] = {16, 30, 44};
  if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
  for (int r = 0; r < 3; ++r)
    for (int i = 0; kRows[r][i] != 0; ++i)
      if (kRows[r][i] == c) return kFirst[r] + i;
  if (c >= '1' && c <= '9') return 120 + (c - '1');
  if (c == '0') return 129;
  return -1;
}
}  // namespace

// Decodes one key from the start of p[0..n). Sets `used` to the bytes it
// took. kIncomplete: the bytes may be the start of a longer sequence; with
// `final` set the decoder does not wait and takes the short reading instead.
KeyDecoder::Parse KeyDecoder::decode_one(const unsigned char* p, std::size_t n, std::size_t& used,
                                         bool final) {
  const unsigned char c = p[0];
  used = 1;
  if (c == kEsc) {
    if (n == 1) {
      if (!final) return Parse::kIncomplete;
      push(kKeyEsc);
      return Parse::kDone;
    }
    if (p[1] == '[') {
      // CSI: parameter bytes 0x30-0x3F, intermediates 0x20-0x2F, a final 0x40-0x7E.
      std::size_t i = 2;
      if (i < n && p[i] == '[') {  // the Linux console's F1-F5: ESC [ [ A..E
        if (i + 1 >= n) {
          if (!final) return Parse::kIncomplete;
          push(kKeyEsc);
          return Parse::kDone;
        }
        used = i + 2;
        if (p[i + 1] >= 'A' && p[i + 1] <= 'E') push_extended(kScanF1 + (p[i + 1] - 'A'));
        return Parse::kDone;
      }
      int first = 0;
      bool in_first = true;
      while (i < n && p[i] >= 0x20 && p[i] <= 0x3F) {
        if (p[i] >= '0' && p[i] <= '9' && in_first)
          first = first * 10 + (p[i] - '0');
        else
          in_first = false;
        if (first > 9999) first = 9999;
        ++i;
      }
      if (i >= n) {
        if (!final) return Parse::kIncomplete;
        push(kKeyEsc);  // ESC and '[' typed alone; the rest are decoded as typed
        return Parse::kDone;
      }
      used = i + 1;
      const unsigned char fin = p[i];
      if (fin < 0x40 || fin > 0x7E) {
        used = i;  // not a sequence after all: drop what was read, go on at this byte
        return Parse::kDone;
      }
      int scan = fin == '~' ? tilde_scan(first) : letter_scan(fin);
      if (scan >= 0) push_extended(scan);
      // An unknown sequence (a report, a key we do not use) is dropped whole,
      // so none of its bytes arrive as typed characters.
      return Parse::kDone;
    }
    if (p[1] == 'O') {  // SS3: cursor keys in application mode, F1-F4
      if (n == 2) {
        if (!final) return Parse::kIncomplete;
        push(kKeyEsc);
        return Parse::kDone;
      }
      used = 3;
      if (p[2] == 'M') {
        push(kKeyEnter);  // keypad Enter
      } else {
        int scan = letter_scan(p[2]);
        if (scan >= 0) push_extended(scan);
      }
      return Parse::kDone;
    }
    if (const int scan = alt_scan(p[1]); scan >= 0) {
      // Alt with a letter or digit arrives as ESC and the key in one burst.
      // It is an extended key (0, then the Alt scan code) that selects
      // nothing: read as ESC it would end the program at the main menu.
      used = 2;
      push_extended(scan);
      return Parse::kDone;
    }
    push(kKeyEsc);  // ESC then a key of its own
    return Parse::kDone;
  }
  if (c == 0) return Parse::kDone;  // Ctrl-Space: a 0 would pass for an extended key
  if (c == 0x7F || c == 0x08) {
    push(kKeyBackspace);
    return Parse::kDone;
  }
  if (c == '\r' || c == '\n') {
    push(kKeyEnter);
    return Parse::kDone;
  }
  if (c < 0x80) {
    push(c);
    return Parse::kDone;
  }
  const std::size_t len = utf8_length(c);
  if (len == 0) return Parse::kDone;  // a stray byte: dropped
  if (n < len) {
    for (std::size_t i = 1; i < n; ++i)
      if ((p[i] & 0xC0) != 0x80) return Parse::kDone;  // broken: drop the lead byte
    return final ? Parse::kDone : Parse::kIncomplete;
  }
  char32_t ch = c & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return Parse::kDone;
    ch = (ch << 6) | (p[i] & 0x3F);
  }
  used = len;
  if (auto code = unicode_to_cp437(ch)) push(*code);
  return Parse::kDone;
}

void KeyDecoder::feed(const unsigned char* bytes, std::size_t n) {
  while (n > 0) {
    // Work on the held bytes with as much new input as fits behind them.
    std::array<unsigned char, 64> work{};
    std::size_t take = held_len_ > 0 ? std::min(n, work.size() - held_len_) : 0;
    if (held_len_ == 0) {
      // Fast path: decode straight from the input.
      std::size_t i = 0;
      while (i < n) {
        std::size_t used = 0;
        if (decode_one(bytes + i, n - i, used, false) == Parse::kIncomplete) {
          const std::size_t rest = n - i;
          if (rest <= held_.size()) {
            std::memcpy(held_.data(), bytes + i, rest);
            held_len_ = rest;
          }
          return;
        }
        i += used;
      }
      return;
    }
    std::memcpy(work.data(), held_.data(), held_len_);
    std::memcpy(work.data() + held_len_, bytes, take);
    std::size_t len = held_len_ + take;
    bytes += take;
    n -= take;
    held_len_ = 0;
    std::size_t i = 0;
    while (i < len) {
      std::size_t used = 0;
      if (decode_one(work.data() + i, len - i, used, false) == Parse::kIncomplete) {
        const std::size_t rest = len - i;
        if (rest > held_.size()) {  // too long for any key: drop it
          i = len;
          break;
        }
        std::memcpy(held_.data(), work.data() + i, rest);
        held_len_ = rest;
        break;
      }
      i += used;
    }
  }
}

void KeyDecoder::flush() {
  std::size_t i = 0;
  const std::size_t len = held_len_;
  held_len_ = 0;
  while (i < len) {
    std::size_t used = 0;
    decode_one(held_.data() + i, len - i, used, true);
    i += used;
  }
}

}  // namespace karvold::screen
