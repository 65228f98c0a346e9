// Security identifiers and access lists (kept, never enforced), local heap,
// version.
#include "platform/win/Security.h"

#include <cstdlib>
#include <cstring>

#include "platform/win/Kernel.h"

namespace {

// Stored in a record by AllocateAndInitializeSid and tested by FreeSid and IsValidSid to recognise
// such a record.
constexpr uint32_t kSidMagic = 0x51534944u;  // "QSID"

// What the opaque PSID points to here. Both FreeSid and IsValidSid read the tag through the
// pointer, so a non-null argument must point to readable memory.
struct SidRecord {
  uint32_t magic;
  SID_IDENTIFIER_AUTHORITY authority;
  BYTE count;
  DWORD sub[8];
};

}  // namespace

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE subAuthorityCount, DWORD s0, DWORD s1,
                              DWORD s2, DWORD s3, DWORD s4, DWORD s5, DWORD s6, DWORD s7, PSID* sid) {
  if (!authority || !sid || subAuthorityCount == 0 || subAuthorityCount > 8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The record belongs to the caller until FreeSid gives it back.
  auto* r = static_cast<SidRecord*>(calloc(1, sizeof(SidRecord)));
  if (!r) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  r->magic = kSidMagic;
  r->authority = *authority;
  r->count = subAuthorityCount;
  // All eight values are stored whatever the count; count says how many belong to the identifier.
  // With a count of 2, sub[0] and sub[1] matter.
  const DWORD subs[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
  memcpy(r->sub, subs, sizeof subs);
  *sid = r;
  return TRUE;
}

PVOID FreeSid(PSID sid) {
  if (sid && static_cast<SidRecord*>(sid)->magic == kSidMagic) {
    static_cast<SidRecord*>(sid)->magic = 0;
    free(sid);
  }
  return nullptr;
}

BOOL IsValidSid(PSID sid) { return sid && static_cast<SidRecord*>(sid)->magic == kSidMagic; }

// Shared body of the A and W calls. The result is a bare list header that records the number of
// entries; their contents and the old list are not read.
template <class Entry>
static DWORD SetEntries(ULONG count, Entry* entries, PACL, PACL* newAcl) {
  // A null entries pointer is accepted when count is 0, which gives an empty list.
  if (!newAcl || (count && !entries)) return ERROR_INVALID_PARAMETER;
  auto* acl = static_cast<ACL*>(LocalAlloc(LPTR, sizeof(ACL)));
  if (!acl) return ERROR_NOT_ENOUGH_MEMORY;
  acl->AclRevision = 2;
  acl->AclSize = sizeof(ACL);
  acl->AceCount = static_cast<WORD>(count);
  *newAcl = acl;
  return ERROR_SUCCESS;
}

DWORD SetEntriesInAclA(ULONG count, PEXPLICIT_ACCESS_A entries, PACL oldAcl, PACL* newAcl) {
  return SetEntries(count, entries, oldAcl, newAcl);
}

DWORD SetEntriesInAclW(ULONG count, PEXPLICIT_ACCESS_W entries, PACL oldAcl, PACL* newAcl) {
  return SetEntries(count, entries, oldAcl, newAcl);
}

BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor) {
  return descriptor && descriptor->Revision == SECURITY_DESCRIPTOR_REVISION;
}

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  // A request for 0 bytes allocates one, so that a null result means failure and nothing else.
  void* p = (flags & LMEM_ZEROINIT) ? calloc(1, bytes ? bytes : 1) : malloc(bytes ? bytes : 1);
  if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

HLOCAL LocalFree(HLOCAL memory) {
  free(memory);
  return nullptr;
}

template <class Info>
static BOOL FillVersion(Info* info) {
  // The size must cover at least the five DWORD fields before szCSDVersion, 20 bytes, in both the
  // A and W forms.
  if (!info || info->dwOSVersionInfoSize < sizeof(Info) - sizeof(info->szCSDVersion)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  info->dwMajorVersion = 6;
  info->dwMinorVersion = 1;
  info->dwBuildNumber = 7601;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  info->szCSDVersion[0] = 0;
  return TRUE;
}

BOOL GetVersionEx(OSVERSIONINFOA* info) { return FillVersion(info); }
BOOL GetVersionEx(OSVERSIONINFOW* info) { return FillVersion(info); }
// Major version in the low byte, minor in the next, build in the high word: 0x1DB10106.
DWORD GetVersion() { return 6u | (1u << 8) | (7601u << 16); }
