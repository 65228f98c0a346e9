/*
 * Creates or opens a named shared block and passes one message at a time through it. Create takes
 * an optional backing file, builds security attributes through COwnerOnlySecurity, makes the
 * mapping and maps a view; Write, Read and GetLength work on that view and refuse without it.
 * Setup errors go through Fail, which tears everything down, while Refuse rejects a single call
 * and leaves the block mapped. Read does not look at the header, so a reader calls GetLength first
 * to validate it and then passes that length to Read.
 */
#include "sdk/engine/FFMServer.h"

#include <cstring>

#include "platform/win/Library.h"

// ---- owner-only security ----

PSET_ENTRIES_IN_ACL_A COwnerOnlySecurity::LookUpSetEntriesInAcl() {
  HMODULE advapi = LoadLibrary(L"Advapi32.dll");
  if (!advapi) return nullptr;
  return reinterpret_cast<PSET_ENTRIES_IN_ACL_A>(GetProcAddress(advapi, "SetEntriesInAclA"));
}

COwnerOnlySecurity::~COwnerOnlySecurity() {
  // SetEntriesInAclA allocates the list with LocalAlloc, while the SID comes from
  // AllocateAndInitializeSid, so each needs its own release call.
  if (m_pAcl) LocalFree(m_pAcl);
  if (m_pOwnerSid) FreeSid(m_pOwnerSid);
}

int COwnerOnlySecurity::Build(PSET_ENTRIES_IN_ACL_A setEntries) {
  if (!setEntries) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return 0;
  }
  SID_IDENTIFIER_AUTHORITY creator = SECURITY_CREATOR_SID_AUTHORITY;
  if (!AllocateAndInitializeSid(&creator, 1, SECURITY_CREATOR_OWNER_RID, 0, 0, 0, 0, 0, 0, 0, &m_pOwnerSid))
    return 0;
  // One entry: the owner reads, writes and holds the standard rights. No
  // other user, group or "Everyone" is listed, so no one else gets in.
  EXPLICIT_ACCESS_A owner{};
  owner.grfAccessPermissions = GENERIC_READ | GENERIC_WRITE | STANDARD_RIGHTS_ALL;
  owner.grfAccessMode = SET_ACCESS;
  owner.grfInheritance = NO_INHERITANCE;
  owner.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  owner.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  owner.Trustee.ptstrName = static_cast<LPSTR>(m_pOwnerSid);
  // This function returns its error code instead of setting the thread's last error, so the code
  // is copied there for Fail to pick up.
  const DWORD error = setEntries(1, &owner, nullptr, &m_pAcl);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return 0;
  }
  if (!InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&m_descriptor, TRUE, m_pAcl, FALSE))
    return 0;
  // The attributes point at the descriptor and the descriptor at the ACL, so this object must stay
  // alive until the CreateFileMapping call that uses them has returned.
  m_attributes.nLength = sizeof(m_attributes);
  m_attributes.lpSecurityDescriptor = &m_descriptor;
  m_attributes.bInheritHandle = FALSE;
  return 1;
}

// ---- the block ----

CFFMServer::CFFMServer(const wchar_t* fileName, const wchar_t* mappingName, DWORD size)
    : m_pSetEntriesInAcl(nullptr),
      m_hFile(nullptr),
      m_hMapping(nullptr),
      m_pView(nullptr),
      m_dwSize(0),
      m_bCreated(0),
      m_dwLastError(0) {
  Create(fileName, mappingName, size);
}

CFFMServer::~CFFMServer() { Close(); }

// The error is read before Close, whose system calls may replace it, and set again afterwards.
// Close leaves m_dwLastError alone, so the value survives the teardown.
int CFFMServer::Fail() {
  m_dwLastError = GetLastError();
  Close();
  SetLastError(m_dwLastError);
  return 0;
}

int CFFMServer::Refuse(DWORD error) {
  m_dwLastError = error;
  SetLastError(error);
  return 0;
}

int CFFMServer::Create(const wchar_t* fileName, const wchar_t* mappingName, DWORD size) {
  if (m_bCreated) Close();
  m_strFileName = fileName ? fileName : L"";
  m_strMappingName = (mappingName && *mappingName) ? mappingName : L"_KWR_MAP_";
  m_dwSize = size ? size : kDefaultSize;
  HANDLE backing = INVALID_HANDLE_VALUE;
  if (fileName && *fileName) {
    m_hFile = CreateFile(fileName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE) {
      // Null is the mark for "no file" in this class, so the invalid handle is turned into it
      // before the teardown.
      m_hFile = nullptr;
      return Fail();
    }
    backing = m_hFile;
  }
  if (!m_pSetEntriesInAcl) m_pSetEntriesInAcl = reinterpret_cast<void*>(COwnerOnlySecurity::LookUpSetEntriesInAcl());
  COwnerOnlySecurity security;
  if (!security.Build(reinterpret_cast<PSET_ENTRIES_IN_ACL_A>(m_pSetEntriesInAcl))) return Fail();
  // If a mapping of this name exists, the call returns a handle to it and ignores the size and
  // attributes given here. If the call fails, the open below asks for read and write access only.
  m_hMapping =
      CreateFileMapping(backing, security.Attributes(), PAGE_READWRITE, 0, m_dwSize, m_strMappingName.GetString());
  if (!m_hMapping) m_hMapping = OpenFileMapping(FILE_MAP_READ | FILE_MAP_WRITE, TRUE, m_strMappingName.GetString());
  if (!m_hMapping) return Fail();
  m_pView = static_cast<BYTE*>(MapViewOfFile(m_hMapping, FILE_MAP_ALL_ACCESS, 0, 0, m_dwSize));
  if (!m_pView) return Fail();
  m_bCreated = 1;
  return 1;
}

int CFFMServer::Close() {
  if (m_pView) UnmapViewOfFile(m_pView);
  m_pView = nullptr;
  if (m_hMapping) CloseHandle(m_hMapping);
  m_hMapping = nullptr;
  if (m_hFile && m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
  m_hFile = nullptr;
  m_strFileName.Empty();
  m_strMappingName.Empty();
  m_dwSize = 0;
  m_bCreated = 0;
  m_pSetEntriesInAcl = nullptr;
  return 1;
}

int CFFMServer::Write(DWORD command, DWORD length, const void* data) {
  if (!m_pView) return Refuse(kErrorNoView);
  if (command == 0) return Refuse(kErrorCommandZero);
  if (length > 0 && !data) return Refuse(kErrorLengthWithoutData);
  // With the default size the limit is 65536 - 31 = 65505 bytes; a length of 65506 is refused
  // before anything is written.
  if (length > PayloadCapacity()) return Refuse(kErrorTooLong);
  stShareMemoryMessage header{};
  header.dwMagic = kMagic;
  header.dwCommand = command;
  header.dwLength = length;
  memcpy(m_pView, &header, sizeof header);
  if (length) memcpy(m_pView + kHeaderBytes, data, length);
  return 1;
}

int CFFMServer::Read(DWORD /*command*/, DWORD length, void* buffer) {
  if (!m_pView) return Refuse(kErrorNoView);
  if (length > 0 && !buffer) return Refuse(kErrorLengthWithoutData);
  if (length > PayloadCapacity()) return Refuse(kErrorTooLong);
  if (length) memcpy(buffer, m_pView + kHeaderBytes, length);
  return 1;
}

int CFFMServer::GetLength(DWORD* length) {
  if (length) *length = 0;
  if (!m_pView) return Refuse(kErrorNoView);
  stShareMemoryMessage header;
  // The magic, command and length are all taken from this one copy, not read from the shared block
  // again between the checks.
  memcpy(&header, m_pView, sizeof header);
  if (header.dwMagic != kMagic) return Refuse(kErrorMagic);
  if (header.dwCommand == 0) return Refuse(kErrorCommandZero);
  // The length is passed on as stored; the comparison with the block's capacity happens in Read.
  if (length) *length = header.dwLength;
  return 1;
}
