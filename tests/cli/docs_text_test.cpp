// cli/docs_text_test.cpp - what the help text sends a reader to is there:
// every page of docs/ it names ships beside it in /usr/share/karvold.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

std::string read_source(const std::string& relative) {
  std::ifstream in(std::string(KARVOLD_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(HelpText, NamesOnlyPagesThatShipBesideIt) {
  const std::string help = read_source("docs/ostratst");
  const std::string build = read_source("CMakeLists.txt");
  ASSERT_FALSE(help.empty());
  // The README is not installed beside the help text, and names no mount option.
  EXPECT_EQ(help.find("README"), std::string::npos);
  const std::regex page(R"(([a-z][a-z0-9-]*\.md))");
  int named = 0;
  for (auto m = std::sregex_iterator(help.begin(), help.end(), page); m != std::sregex_iterator();
       ++m) {
    const std::string name = (*m)[1];
    SCOPED_TRACE(name);
    ++named;
    EXPECT_TRUE(std::filesystem::exists(std::string(KARVOLD_SOURCE_DIR) + "/docs/" + name));
    EXPECT_NE(
        build.find("install(FILES docs/" + name + " DESTINATION ${CMAKE_INSTALL_DATADIR}/karvold)"),
        std::string::npos);
    EXPECT_NE(help.find("(/usr/share/karvold)"), std::string::npos);
  }
  EXPECT_GE(named, 1);
}

}  // namespace
