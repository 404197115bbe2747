// tests/results/record_fixture.cpp - sample records.
#include "record_fixture.hpp"

namespace karvold::results::testing {

namespace {
// On a whole millisecond, so the times derived from it below lose nothing when written as text
// with three decimals.
constexpr UtcNs kStart = 1798029600123000000;  // 2026-12-23T12:40:00.123Z
}

TestRecord sample_test() {
  TestRecord r;
  r.program.version = "1.2.3";
  r.start_utc = kStart;
  r.end_utc = kStart + 20000000000;
  r.start_local = "Wed Dec 23 14:40:00 2026";
  r.host = "bench1";
  r.system = {"Linux", "6.1.0", "#1 SMP", "x86_64"};
  r.station = 3;
  r.settings = {"Ann", "Test LAN", "32", "N", "50", "Y"};
  r.comment = "first run";
  r.file_size_bytes = 32 << 20;
  r.test_file = "/mnt/nfs/2";
  r.timed_dat = {"timed.dat", 1234, "Wed Dec 23 14:40:00 2026", true, std::nullopt};
  r.filesystem = {
      "nfs4", "fs1:/export", "/mnt/nfs", "rw,relatime", "rw,vers=4.2,noac,lookupcache=none", true};
  r.io = {IoMode::direct, 4096, std::nullopt, std::nullopt};
  r.link = {std::string("fs1"), std::string("eth0"), 1000, "", "interface"};
  const int blocks[] = {512, 4096, 16384};
  // Entry 4 * i + op holds operation op at block size i; the tests index the list by this order.
  for (int b : blocks)
    for (int op = 0; op < 4; ++op) {
      Measurement m;
      m.block = b;
      m.operation = static_cast<Operation>(op);
      // 33554432 bytes give 65536 transfers of 512, 8192 of 4096 and 2048 of 16384, with no
      // remainder.
      m.transfers = r.file_size_bytes / b;
      m.bytes = r.file_size_bytes;
      m.elapsed_ns = 400123456;
      m.elapsed_ms = 400;
      m.seconds_shown = "0.4000";
      // Follows the 400 ms, not the nanoseconds: 33554432 * 8 bits in 0.4 s are 671.08864 Mbit/s,
      // here to four decimals.
      m.mbit_shown = "671.0886";
      m.seconds = 0.4;
      m.mbit = 671.0886;
      // Operations 0 and 1 leave the coverage unset, which the layout test expects to see as null.
      if (op >= 2) m.coverage = Coverage{1234, m.transfers};
      r.measurements.push_back(m);
    }
  r.averages = {"671.0886", "671.0886", "671.0886", 671.0886, 671.0886, 671.0886};
  r.flags = {kStart + 500000000, kStart + 19000000000, 1.0};
  r.loads.push_back({2, "network", 81.8, 0.3, 0.8, 1.0, "load2.jsonl"});
  return r;
}

LoadRecord sample_load() {
  LoadRecord l;
  l.program.version = "1.2.3";
  l.host = "bench2";
  l.station = 2;
  l.load = "network";
  l.reads_per_write = 2;
  l.counts.writes = 101;
  l.counts.reads = 202;
  l.seconds_shown = "12.3456";
  l.seconds = 12.3456;
  l.ops_per_second = 8.18;
  l.ended_by = "finish_flag";
  // The load starts 5 s before the sample test and ends 1 s after it, so it spans the whole test.
  l.start_utc = kStart - 5000000000;
  l.end_utc = kStart + 21000000000;
  l.clock.mapping_offset_s = -0.2;
  l.clock.uncertainty_s = 0.5;
  l.clock.srt_seen_utc = kStart + 1000000000;
  l.clock.fin_seen_utc = kStart + 20000000000;
  // Seen time plus the mapping offset of -0.2 s: 1.0 s becomes 0.8 s, and 20 s becomes 19.8 s.
  l.clock.srt_seen_server_utc = kStart + 800000000;
  l.clock.fin_seen_server_utc = kStart + 19800000000;
  l.clock.resolution_s = 1.0;
  return l;
}

}  // namespace karvold::results::testing
