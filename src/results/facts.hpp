// results/facts.hpp - this machine's facts (files/) as record fields, so a
// presenter fills a record's set-up in three calls.
#pragma once
#include "files/host_facts.hpp"
#include "files/mount_facts.hpp"
#include "results/records.hpp"

namespace karvold::results {

// This program's name and version, as every record names it.
ProgramInfo this_program();

FileSystem filesystem_from(const files::MountFacts& m);
files::MountFacts mount_from(const FileSystem& f);
Link link_from(const files::LinkFacts& l);
// The link's speed as the user knows it (a shaped or remote link), in place
// of what the interface reports; the note keeps the interface's figure.
void give_link_speed(Link& link, int mbit);
// Host name and uname into a test record (the load record takes the host only).
void set_host(TestRecord& r, const files::HostFacts& h);

}  // namespace karvold::results
