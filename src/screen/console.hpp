// screen/console.hpp - the console: the screen model plus the keyboard, as every
// routine of the program sees it. Backends (terminal/, scripted/) implement the
// key source and the rendering; nothing here knows how.
#pragma once
#include <string_view>

#include "screen/screen.hpp"

namespace karvold::screen {

// Key codes in the DOS form: an extended key reads as 0, then its scan code.
inline constexpr int kKeyEnter = 13;
inline constexpr int kKeyEsc = 27;
inline constexpr int kKeyBackspace = 8;
inline constexpr int kKeyBreak = 3;  // Ctrl-C: the break key
inline constexpr int kScanUp = 72;
inline constexpr int kScanLeft = 75;
inline constexpr int kScanRight = 77;
inline constexpr int kScanDown = 80;
inline constexpr int kScanDelete = 83;
inline constexpr int kScanF10 = 68;

class Console : public Screen {
 public:
  virtual ~Console() = default;

  // Waits for one key, no echo. Brings the screen up to date first. The break
  // key ends the program here (break()).
  int read_key() {
    present();
    int key = next_key();
    // The code behind an extended key's 0 is its scan code, whichever routine
    // read the 0.
    scan_code_ = after_zero_;
    after_zero_ = key == 0 && !scan_code_;
    if (key == kKeyBreak && !scan_code_) on_break();
    return key;
  }
  // Whether the key read last was the scan code of an extended key. A routine
  // that reads only an extended key's 0 (the help viewer's last prompt) leaves
  // the scan code to the main menu, which still takes it as that key.
  bool last_key_was_scan_code() const { return scan_code_; }
  // Whether a key (or the scan code behind an extended key's 0) is waiting.
  // Called once per operation in the load loops, so backends keep it to a
  // load of a flag in the common case.
  virtual bool key_waiting() = 0;
  // Brings the terminal up to date with the model (and sounds pending bells).
  // Never called between a start mark and a stop mark of the interval timer.
  virtual void present() = 0;
  // Shows `title` in the terminal's title or status line where it has one;
  // nothing elsewhere. Only the program's own words and numbers, never text
  // from a shared file; never between a start mark and a stop mark.
  virtual void set_title(std::string_view title) { (void)title; }

 protected:
  virtual int next_key() = 0;
  // The break key: the terminal backend restores the terminal and ends the
  // program; the scripted backend throws.
  virtual void on_break() = 0;

 private:
  bool after_zero_ = false;  // the key read last was an extended key's 0
  bool scan_code_ = false;
};

}  // namespace karvold::screen
