// The library's dynamic symbol table defines exactly the exported functions.
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "sdk/api/ExportTable.h"

namespace {

// Symbols that the toolchain itself may define in a shared object.
bool IsToolchainSymbol(const std::string& name) {
  static const std::set<std::string> names = {"_init", "_fini", "__bss_start", "_edata", "_end"};
  return names.count(name) != 0;
}

std::set<std::string> DefinedDynamicSymbols(const std::string& library) {
  std::set<std::string> symbols;
  const std::string command = "nm -D --defined-only '" + library + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return symbols;
  char line[512];
  while (fgets(line, sizeof line, pipe)) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name) symbols.insert(name);
  }
  pclose(pipe);
  return symbols;
}

// The kernel layer's waits and close, exported for the handles the library
// hands out (sdk/api/Qm4400ruzplayWait.h); they are not card functions.
const char* const kWaitExports[] = {"WaitForSingleObject", "WaitForMultipleObjects", "CloseHandle"};

TEST(ExportSymbols, ExactlyTheExportedFunctions) {
  const std::set<std::string> symbols = DefinedDynamicSymbols(QM_LIBRARY_PATH);
  ASSERT_FALSE(symbols.empty()) << "nm found no symbols in " << QM_LIBRARY_PATH;
  std::set<std::string> expected;
  for (const qm::api::ExportInfo& e : qm::api::kExports) expected.insert(std::string(qm::api::kExportPrefix) + e.name);
  for (const char* name : kWaitExports) EXPECT_TRUE(expected.insert(std::string(qm::api::kExportPrefix) + name).second);
  for (const std::string& name : expected) EXPECT_TRUE(symbols.count(name)) << name << " is not exported";
  for (const std::string& name : symbols)
    EXPECT_TRUE(expected.count(name) || IsToolchainSymbol(name)) << name << " is exported but is not an export";
}

}  // namespace
