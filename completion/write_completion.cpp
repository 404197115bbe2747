// completion/write_completion.cpp - the build's writer of the bash completion:
// write_completion TEMPLATE OUTPUT puts the command table's lines in place of
// the template's marker line.
#include <fstream>
#include <iostream>
#include <sstream>

#include "cli/completion_table.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: write_completion TEMPLATE OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string script = karvold::cli::completion_script(text.str());
  if (!in || script.empty()) {
    std::cerr << "write_completion: " << argv[1] << ": no template with the marker line\n";
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << script;
  out.close();
  if (!out) {
    std::cerr << "write_completion: cannot write " << argv[2] << '\n';
    return 1;
  }
  return 0;
}
