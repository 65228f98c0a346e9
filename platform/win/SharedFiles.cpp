/*
 * Picks the folder for this user's shared files, then builds paths in it, opens and unlinks files
 * there, and describes users and file owners for messages. The first call that needs the folder
 * runs the whole decision, and the resulting folder and note are kept until the process ends. A
 * check that fails ends the decision with /dev/shm and the reason as the note. The checks look at
 * open descriptors rather than paths, so the folder that was examined is also the one the
 * subfolder is made and opened in.
 */
#include "platform/win/SharedFiles.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qmwin {
namespace {

constexpr const char kDevShm[] = "/dev/shm";
constexpr const char kSubfolder[] = "qm4400ruz";

struct Choice {
  std::string folder;
  std::string note;
};

// The mask keeps the set-id and sticky bits beside the permissions, so a sticky folder open to
// everyone shows as "1777".
std::string ModeText(mode_t mode) {
  char text[16];
  snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Why the open folder `fd` (named `what`) cannot hold this user's files, or
// empty when it can: a folder of the effective user that group and others
// cannot write (`strict`: cannot use at all).
std::string FolderProblem(int fd, const std::string& what, bool strict) {
  struct stat st;
  if (fstat(fd, &st) != 0) return what + " cannot be looked at (" + strerror(errno) + ")";
  if (!S_ISDIR(st.st_mode)) return what + " is not a folder";
  if (st.st_uid != geteuid())
    return what + " belongs to " + UserText(st.st_uid) + ", not to " + UserText(geteuid());
  // Mode 0755 passes for the parent, where just the write bits 022 count, but fails the strict
  // test, where any bit of 077 does.
  if ((st.st_mode & (strict ? 077 : 022)) != 0) return what + " is open to others (mode " + ModeText(st.st_mode) + ")";
  return {};
}

Choice Decide() {
  const char* env = getenv("XDG_RUNTIME_DIR");
  if (env == nullptr || *env == '\0') return {kDevShm, "XDG_RUNTIME_DIR is not set"};
  std::string base = env;
  const std::string what = "XDG_RUNTIME_DIR=" + base;
  if (base[0] != '/') return {kDevShm, what + " is not an absolute path"};
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // O_NOFOLLOW guards the last path component only, and a trailing '/' would make the system
  // follow a link there; hence the stripping above.
  int dir = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    // Saved first, since building the strings below may change errno. A symbolic link can show up
    // as either ELOOP or ENOTDIR with these flags.
    const int e = errno;
    return {kDevShm, what + (e == ELOOP || e == ENOTDIR ? " is not a folder (or is a symbolic link)"
                                                        : std::string(" cannot be opened (") + strerror(e) + ")")};
  }
  std::string problem = FolderProblem(dir, what, false);
  if (!problem.empty()) {
    close(dir);
    return {kDevShm, problem};
  }
  // The parent is this user's alone: only this user (or root) made the subfolder.
  if (mkdirat(dir, kSubfolder, 0700) != 0 && errno != EEXIST) {
    // The message is built before close(), which could overwrite errno.
    problem = what + ": cannot make the folder " + kSubfolder + " (" + strerror(errno) + ")";
    close(dir);
    return {kDevShm, problem};
  }
  const std::string folder = base + "/" + kSubfolder;
  int sub = openat(dir, kSubfolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  close(dir);
  if (sub < 0) return {kDevShm, folder + " cannot be opened (" + strerror(errno) + ")"};
  struct stat st;
  if (fstat(sub, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) != 0)
    fchmod(sub, 0700);  // this user's own folder, opened up by hand: private again
  // Looks at the folder afresh, so an fchmod that failed above is caught here.
  problem = FolderProblem(sub, folder, true);
  close(sub);
  if (!problem.empty()) return {kDevShm, problem};
  return {folder, {}};
}

const Choice& TheChoice() {
  // Never deleted, so the references handed out stay valid even while static objects are being
  // destroyed.
  static const Choice* choice = new Choice(Decide());
  return *choice;
}

}  // namespace

const std::string& SharedFileFolder() { return TheChoice().folder; }

const std::string& SharedFileFolderNote() { return TheChoice().note; }

std::string SharedFilePath(const std::string& name) {
  return SharedFileFolder() + "/" + (name.empty() || name[0] != '/' ? name : name.substr(1));
}

int OpenSharedFile(const std::string& name, int flags, mode_t mode) {
  return open(SharedFilePath(name).c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

int UnlinkSharedFile(const std::string& name) { return unlink(SharedFilePath(name).c_str()); }

std::string UserText(uid_t uid) {
  const std::string number = "uid " + std::to_string(static_cast<unsigned>(uid));
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry;
  passwd* found = nullptr;
  // ERANGE means the buffer was too small; it is doubled until it reaches 1 MiB. After that, or
  // for an unknown uid, found stays null and the bare number is returned.
  while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (found == nullptr || found->pw_name == nullptr || *found->pw_name == '\0') return number;
  return std::string(found->pw_name) + " (" + number + ")";
}

std::string FileOwnerText(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return {};
  std::string text = "owner " + UserText(st.st_uid) + ", mode " + ModeText(st.st_mode);
  if (S_ISLNK(st.st_mode)) text += ", a symbolic link";
  return text;
}

}  // namespace qmwin
