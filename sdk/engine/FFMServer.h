// The shared block of the engine's command channel: a named file mapping
// (backed by a file or by the paging file) mapped into this process.
//
// Creating, mapping and closing the block are here; the messages written and
// read in it come with the command channel's own work.
#pragma once

#include "platform/win/Afx.h"
#include "platform/win/Kernel.h"

class CFFMServer {
 public:
  static constexpr DWORD kDefaultSize = 0x10000;

  // Creates the block (see Create); whether that succeeded is in IsCreated.
  CFFMServer(const wchar_t* fileName, const wchar_t* mappingName, DWORD size);
  virtual ~CFFMServer();
  CFFMServer(const CFFMServer&) = delete;
  CFFMServer& operator=(const CFFMServer&) = delete;

  // A file name backs the block with that file, none with the paging file;
  // no mapping name gives "_KWR_MAP_", a size of 0 gives 0x10000. An
  // existing block of that name is opened. 0 on failure (the error is kept
  // in m_dwLastError and set as the thread's last error).
  int Create(const wchar_t* fileName, const wchar_t* mappingName, DWORD size);
  // Unmaps the view, closes the mapping and the file, clears every member.
  int Close();

  int IsCreated() const { return m_bCreated; }
  BYTE* View() const { return m_pView; }
  DWORD Size() const { return m_dwSize; }
  DWORD LastError() const { return m_dwLastError; }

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
};
