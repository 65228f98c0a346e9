// The folder of this user's shared-memory files: the named objects of the
// kernel layer ("qmwin-...") and the simulated card's files ("qmsim-...").
//
// When XDG_RUNTIME_DIR names a folder (not a symbolic link) that belongs to
// the effective user and that neither group nor others may write, the files
// lie in its private subfolder "qm4400ruz" (made with mode 0700): no other
// user can create a name there, so no other user can take a name first.
// Otherwise they lie in /dev/shm, where every user may create names; a file
// that another user made under one of this user's names is then refused, and
// the error names the file and its owner.
//
// The folder is decided once per process (at the first call) from the
// environment of that moment; every copy of the layers in a process decides
// alike. Processes of one user that should share objects need the same
// XDG_RUNTIME_DIR.
#pragma once

#include <sys/types.h>

#include <string>

namespace qmwin {

// "$XDG_RUNTIME_DIR/qm4400ruz" or "/dev/shm" (no trailing '/').
const std::string& SharedFileFolder();
// Why the files lie in /dev/shm ("XDG_RUNTIME_DIR is not set", ...); empty
// when they lie in the private folder.
const std::string& SharedFileFolderNote();
// The path of the shared file `name` ("qmwin-0-lock"; a leading '/' is ignored).
std::string SharedFilePath(const std::string& name);
// open() of the shared file `name` with O_NOFOLLOW | O_CLOEXEC added; -1 and errno on failure.
int OpenSharedFile(const std::string& name, int flags, mode_t mode);
// unlink() of the shared file `name`; -1 and errno on failure.
int UnlinkSharedFile(const std::string& name);

// "nobody (uid 65534)", or "uid 54321" for a uid without a user name.
std::string UserText(uid_t uid);
// "owner nobody (uid 65534), mode 0600" for the file at `path` (lstat; a
// symbolic link says so); empty when it cannot be looked at.
std::string FileOwnerText(const std::string& path);

}  // namespace qmwin
