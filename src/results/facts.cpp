// results/facts.cpp - facts to record fields.
#include "results/facts.hpp"

namespace karvold::results {

ProgramInfo this_program() {
  return ProgramInfo{"karvold", KARVOLD_VERSION};
}

FileSystem filesystem_from(const files::MountFacts& m) {
  // Filled by position: the order here and in mount_from must follow the fields of both structs,
  // or strings change places without an error.
  return FileSystem{m.type, m.source, m.mount_point, m.mount_options, m.super_options, m.network};
}

files::MountFacts mount_from(const FileSystem& f) {
  return files::MountFacts{f.type,          f.source,        f.mount_point,
                           f.mount_options, f.super_options, f.network};
}

Link link_from(const files::LinkFacts& l) {
  Link k{l.server, l.interface, l.speed_mbit, l.note, {}};
  // The origin is set only along with a speed; without one it stays empty.
  if (l.speed_mbit) k.speed_from = l.nominal ? "virtual" : "interface";
  return k;
}

void give_link_speed(Link& link, int mbit) {
  // The old figure must be put into words before the fields are overwritten. The note then reads,
  // for example, "the speed given for the link (eth0 reports 1000 Mbit/s)".
  std::string was;
  if (link.speed_mbit)
    was = link.interface.value_or("the interface") + " reports " +
          std::to_string(*link.speed_mbit) + " Mbit/s" +
          (link.speed_from == "virtual" ? ", nominal" : "");
  else
    was = link.note.empty() ? "the interface reports no speed" : link.note;
  link.note = "the speed given for the link (" + was + ")";
  link.speed_mbit = mbit;
  link.speed_from = "given";
}

void set_host(TestRecord& r, const files::HostFacts& h) {
  r.host = h.host;
  r.system = SystemInfo{h.sysname, h.release, h.version, h.machine};
}

}  // namespace karvold::results
