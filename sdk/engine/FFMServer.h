// The shared block of the engine's command channel: a named file mapping
// (backed by a file or by the paging file) mapped into this process, and the
// one message it holds at a time.
//
// Message layout at offset 0 of the block, little-endian: magic 0x1211DBFF,
// command (never 0), payload length, zeros up to offset 31, the payload from
// offset 31.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win/Afx.h"
#include "platform/win/Kernel.h"
#include "platform/win/Security.h"

#pragma pack(push, 1)
struct stShareMemoryMessage {
  uint32_t dwMagic;
  uint32_t dwCommand;
  uint32_t dwLength;
  uint8_t reserved[19];
};
#pragma pack(pop)
static_assert(sizeof(stShareMemoryMessage) == 31, "the message header is 31 bytes");
static_assert(offsetof(stShareMemoryMessage, dwLength) == 8, "the payload length at byte 8");

// Security attributes whose access list grants the owning user alone read,
// write and the standard rights; the command channel's block and event are
// made with them. `setEntries` is SetEntriesInAclA (looked up by the caller).
class COwnerOnlySecurity {
 public:
  COwnerOnlySecurity() = default;
  ~COwnerOnlySecurity();
  COwnerOnlySecurity(const COwnerOnlySecurity&) = delete;
  COwnerOnlySecurity& operator=(const COwnerOnlySecurity&) = delete;

  // 0 on failure, with the system's error as the thread's last error.
  int Build(PSET_ENTRIES_IN_ACL_A setEntries);
  SECURITY_ATTRIBUTES* Attributes() { return &m_attributes; }

  // SetEntriesInAclA of "Advapi32.dll", or null.
  static PSET_ENTRIES_IN_ACL_A LookUpSetEntriesInAcl();

 private:
  PSID m_pOwnerSid = nullptr;
  PACL m_pAcl = nullptr;
  SECURITY_DESCRIPTOR m_descriptor{};
  SECURITY_ATTRIBUTES m_attributes{};
};

class CFFMServer {
 public:
  static constexpr DWORD kDefaultSize = 0x10000;
  static constexpr DWORD kMagic = 0x1211DBFF;
  static constexpr DWORD kHeaderBytes = sizeof(stShareMemoryMessage);
  static constexpr DWORD kErrorCommandZero = 0xE00001FF;
  static constexpr DWORD kErrorNoView = 0xE00002FF;
  static constexpr DWORD kErrorMagic = 0xE00003FF;
  static constexpr DWORD kErrorLengthWithoutData = 1784;  // invalid user buffer
  static constexpr DWORD kErrorTooLong = 0xE00004FF;

  // Creates the block (see Create); whether that succeeded is in IsCreated.
  CFFMServer(const wchar_t* fileName, const wchar_t* mappingName, DWORD size);
  virtual ~CFFMServer();
  CFFMServer(const CFFMServer&) = delete;
  CFFMServer& operator=(const CFFMServer&) = delete;

  // A file name backs the block with that file, none with the paging file;
  // no mapping name gives "_KWR_MAP_", a size of 0 gives 0x10000. The block
  // is made for the owning user only; an existing block of that name is
  // opened. 0 on failure (the error is kept in m_dwLastError and set as the
  // thread's last error).
  int Create(const wchar_t* fileName, const wchar_t* mappingName, DWORD size);
  // Unmaps the view, closes the mapping and the file, clears every member.
  int Close();

  // Writes one message: header, zeros to offset 31, `length` bytes of data.
  // Refused (0, block unchanged): no view, command 0, a length without data,
  // or a payload that does not fit in the block.
  int Write(DWORD command, DWORD length, const void* data);
  // Copies `length` payload bytes into the buffer without looking at the
  // header (the command is not used); refused when they pass the block.
  int Read(DWORD command, DWORD length, void* buffer);
  // The header's payload length; 0 (and length 0) without a view, with a
  // wrong magic or a command of 0.
  int GetLength(DWORD* length);

  int IsCreated() const { return m_bCreated; }
  BYTE* View() const { return m_pView; }
  DWORD Size() const { return m_dwSize; }
  DWORD LastError() const { return m_dwLastError; }
  // The largest payload the block takes.
  DWORD PayloadCapacity() const { return m_dwSize > kHeaderBytes ? m_dwSize - kHeaderBytes : 0; }

  void* m_pSetEntriesInAcl;
  HANDLE m_hFile;
  HANDLE m_hMapping;
  BYTE* m_pView;
  CString m_strFileName;
  CString m_strMappingName;
  DWORD m_dwSize;
  int m_bCreated;
  DWORD m_dwLastError;

 private:
  int Fail();
  int Refuse(DWORD error);
};
