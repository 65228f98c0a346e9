// Every test program reads and writes a registry store of its own, never the
// user's: the user's store may hold the registered renderer plug-ins (as the
// README has users register them), and classes found there change what a
// graph builds. Linked into every test program.
//
// The program's start makes an empty folder and points the store's default
// place at it ($XDG_CONFIG_HOME); a QM_REGISTRY_DIR of the caller's is
// dropped. A test that sets QM_REGISTRY_DIR itself uses that, and falls back
// to the private folder, not the user's, when it unsets it. Child programs
// started by a test inherit the parent's store (QM_TEST_PRIVATE_STORE is set
// for them) and make none of their own. The folder goes when the program that
// made it exits.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace {

class PrivateRegistryStore {
 public:
  PrivateRegistryStore() {
    if (getenv("QM_TEST_PRIVATE_STORE")) return;
    char pattern[] = "/tmp/qm-test-store-XXXXXX";
    if (!mkdtemp(pattern)) return;
    folder_ = pattern;
    owner_ = getpid();
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    unsetenv("QM_REGISTRY_DIR");
    setenv("QM_TEST_PRIVATE_STORE", folder_.c_str(), 1);
  }
  ~PrivateRegistryStore() {
    // A forked child that exits leaves its parent's folder alone.
    if (folder_.empty() || getpid() != owner_) return;
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  PrivateRegistryStore(const PrivateRegistryStore&) = delete;
  PrivateRegistryStore& operator=(const PrivateRegistryStore&) = delete;

 private:
  std::string folder_;
  pid_t owner_ = 0;
};

// Made before any test runs, gone after the last.
const PrivateRegistryStore g_store;

}  // namespace
