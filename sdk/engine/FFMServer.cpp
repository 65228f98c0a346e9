#include "sdk/engine/FFMServer.h"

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

int CFFMServer::Fail() {
  m_dwLastError = GetLastError();
  Close();
  SetLastError(m_dwLastError);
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
      m_hFile = nullptr;
      return Fail();
    }
    backing = m_hFile;
  }
  m_hMapping = CreateFileMapping(backing, nullptr, PAGE_READWRITE, 0, m_dwSize, m_strMappingName.GetString());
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
