// The kernel handles the library has handed out to the application (the
// end-of-file events), in this process. The exported waits and close take
// only these: the application's own handles come from a copy of the kernel
// layer of its own, numbered like the library's, so a value of its own
// could otherwise name one of the library's internal objects (a wait would
// take a card mutex or an auto-reset event of a library thread, a close
// would close it).
#pragma once

namespace qm::api {

// Records a handle given to the application; nothing for a null handle.
void NoteHandedOut(void* handle);
// Whether the handle was handed out and is not closed through the exports.
bool IsHandedOut(void* handle);
// The handle was closed (or is no longer the application's); false when it
// was not a handed-out handle.
bool ForgetHandedOut(void* handle);

}  // namespace qm::api
