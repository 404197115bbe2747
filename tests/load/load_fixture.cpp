// tests/load/load_fixture.cpp - the load test station and the stand-in lp.
#include "load_fixture.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "load/load_screens.hpp"
#include "screen/blocks.hpp"
#include "support/record.hpp"

namespace karvold::load {

LoadStation::LoadStation() {
  set_station_number(kPrivate);
}

void LoadStation::set_field(int field, std::string_view text) {
  testing::set_field(st.settings, field, text);
}

void LoadStation::set_station_number(std::string_view number) {
  // Clearing first keeps digits of a longer, earlier number from staying behind a shorter one; an
  // empty number leaves only zero bytes.
  st.station_number.fill('\0');
  std::copy(number.begin(), number.end(), st.station_number.begin());
}

void LoadStation::finish_at_poll(int n, std::function<void(int)> also) {
  // The hook outlives this call, so n and also are captured by value. It replaces any hook set
  // before, type_at_poll's included.
  con.on_poll = [this, n, also] {
    const int poll = con.polls;  // already counts the test on_poll runs in
    if (poll == n) tmp.write("flag.fin", "");
    if (also) also(poll);
  };
}

void LoadStation::type_at_poll(int n) {
  con.on_poll = [this, n] {
    // From poll n on, not just at it, so keys stay visible.
    if (con.polls >= n) con.typing = true;
  };
}

void draw_load_box(screen::Screen& s) {
  screen::draw_box(s, kLoadBox);
}

}  // namespace karvold::load
