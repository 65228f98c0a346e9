// Host programs whose file names hold letters outside ASCII: each runs a copy
// of a small card program under such a name, which opens card 0 of the
// simulated card as its owner through the exported functions; the player's
// registry values land under a key named after the copy.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/common/SimCardNamespace.h"
#include "tests/filters/common/PluginTestUtil.h"

namespace {

const char kElecard[] = "HKEY_CURRENT_USER\\Software\\Elecard\\Elecard MPEG Demultiplexer\\";
const char kMainConcept[] = "HKEY_CURRENT_USER\\Software\\MainConcept\\MainConcept MPEG Demultiplexes\\Default";
const char kValueLine[] = "\"Subpicture support\"=4:00000001";

class HostNameTest : public ::testing::TestWithParam<const char*> {};

TEST_P(HostNameTest, OpensItsCardAndNamesTheKeyAfterItself) {
  const std::string name = GetParam();
  qmtest::UsePrivateSimCards("qm_media_player_host");
  qmfilters_test::TemporaryRegistry registry;
  namespace fs = std::filesystem;
  const fs::path copy = fs::path(registry.Folder()) / name;
  std::error_code ec;
  fs::copy_file(QM_HOST_CHILD, copy, ec);
  ASSERT_FALSE(ec) << ec.message();

  const std::string command = "'" + copy.string() + "' > '" + registry.Folder() + "/child.log' 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  std::ifstream log(registry.Folder() + "/child.log");
  const std::string output((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the card opened under the name " << name << ":\n" << output;

  const qmfilters_test::StoreText store = registry.Read();
  ASSERT_EQ(store.count(kMainConcept), 1u);
  EXPECT_EQ(store.at(kMainConcept).count(kValueLine), 1u);
  ASSERT_EQ(store.count(kElecard + name), 1u) << "the key named after " << name;
  EXPECT_EQ(store.at(kElecard + name).count(kValueLine), 1u);
}

INSTANTIATE_TEST_SUITE_P(Names, HostNameTest,
                         ::testing::Values("lecteur_\xC3\xA9", "\xE6\x92\xAD\xE6\x94\xBE.exe", "plain_player"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.index == 0 ? "Accented" : info.index == 1 ? "Cjk" : "Ascii");
                         });

}  // namespace
