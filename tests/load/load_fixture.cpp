// tests/load/load_fixture.cpp - the load test station and the stand-in lp.
#include "load_fixture.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "load/load_table.hpp"
#include "screen/blocks.hpp"

namespace karvold::load {

LoadStation::LoadStation() {
  set_station_number(kPrivate);
}

void LoadStation::set_field(int field, std::string_view text) {
  unsigned char* f = st.settings.field(field);
  std::fill(f, f + settings::kFieldSize, 0);
  std::copy(text.begin(), text.end(), f);
}

void LoadStation::set_station_number(std::string_view number) {
  st.station_number.fill('\0');
  std::copy(number.begin(), number.end(), st.station_number.begin());
}

void LoadStation::finish_at_poll(int n, std::function<void(int)> also) {
  con.on_poll = [this, n, also] {
    const int poll = con.polls;  // already counts the test on_poll runs in
    if (poll == n) tmp.write("flag.fin", "");
    if (also) also(poll);
  };
}

void LoadStation::type_at_poll(int n) {
  con.on_poll = [this, n] {
    if (con.polls >= n) con.typing = true;
  };
}

StandInLp::StandInLp(const std::string& body) {
  const char* path = std::getenv("PATH");
  had_path_ = path != nullptr;
  if (path) old_path_ = path;
  if (!body.empty()) {
    bin_.write("lp", "#!/bin/sh\n" + body + "\n");
    ::chmod(bin_.file("lp").c_str(), 0755);
  }
  // The stand-in's directory alone, so an lp installed on the machine is never
  // found; the scripts call their tools by absolute path.
  ::setenv("PATH", bin_.path().c_str(), 1);
}

StandInLp::~StandInLp() {
  if (had_path_) {
    ::setenv("PATH", old_path_.c_str(), 1);
  } else {
    ::unsetenv("PATH");
  }
}

void draw_load_box(screen::Screen& s) {
  screen::open_window(s, 3, 26, 8, 66, 0, 15);
  s.clear_window();
  screen::draw_frame(s, 3, 26, 8, 66);
  for (std::size_t k = 0; k < kLoadItems.size(); ++k) {
    s.set_position(static_cast<int>(k) + 2, 5);
    s.write_text(kLoadItems[k].label);
  }
}

}  // namespace karvold::load
