// The programming-file classes (see FpgaProgramFile.h).
#include "sdk/jtag/FpgaProgramFile.h"

#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr int kMemorySource = 0;
constexpr int kFileSource = 1;

// Whether count bytes fit between position and size.
bool Fits(DWORD position, DWORD count, DWORD size) {
  return static_cast<uint64_t>(position) + count <= size;
}

}  // namespace

CFpgaProgramFile::CFpgaProgramFile()
    : m_pFile(nullptr),
      m_nWriteMode(0),
      m_nSize(0),
      m_pImage(nullptr),
      m_nSource(kFileSource),
      m_pCallerData(nullptr),
      m_nPosition(0) {}

// An owner is to call Close first; a file or image left open would be lost.
CFpgaProgramFile::~CFpgaProgramFile() { CFpgaProgramFile::Close(); }

void CFpgaProgramFile::SetBuffer(const BYTE* data, DWORD size) {
  m_nSource = kMemorySource;
  m_pCallerData = data;
  m_nSize = size;
}

void CFpgaProgramFile::SetFileName(CString name) {
  m_nSource = kFileSource;
  m_strFileName = std::move(name);
}

int CFpgaProgramFile::Open(int writeMode) {
  Close();  // an image or file of an earlier Open is not lost
  m_nWriteMode = writeMode != 0 ? 1 : 0;
  m_nPosition = 0;

  if (m_nSource == kFileSource) {
    m_pFile = new CFile;
    if (m_nWriteMode != 0) {
      const BOOL opened = m_pFile->Open(m_strFileName.GetString(), CFile::modeCreate | CFile::modeReadWrite);
      if (!opened) Close();
      return opened;
    }
    if (!m_pFile->Open(m_strFileName.GetString(), CFile::modeRead)) {
      Close();
      return 0;
    }
    const ULONGLONG length = m_pFile->GetLength();
    // The size is a 32-bit count; a longer file is no programming image.
    if (length > UINT32_MAX) {
      Close();
      return 0;
    }
    const DWORD size = static_cast<DWORD>(length);
    m_pImage = new (std::nothrow) BYTE[size];
    if (m_pImage == nullptr) {
      Close();
      return 0;
    }
    DWORD done = 0;
    while (done < size) {
      const UINT got = m_pFile->Read(m_pImage + done, size - done);
      if (got == 0) break;
      done += got;
    }
    if (done != size) {  // the file shrank or could not be read
      Close();
      return 0;
    }
    m_nSize = size;
    return 1;
  }

  if (m_nWriteMode == 0 && m_nSize > 0 && m_pCallerData == nullptr) return 0;
  // Zero-filled for writing, so GetBuffer never shows stale heap bytes.
  m_pImage = new (std::nothrow) BYTE[m_nSize]();
  if (m_pImage == nullptr) return 0;
  if (m_nWriteMode == 0 && m_nSize > 0) std::memcpy(m_pImage, m_pCallerData, m_nSize);
  return 1;
}

void CFpgaProgramFile::Close() {
  if (m_pFile != nullptr) {
    m_pFile->Close();
    delete m_pFile;
    m_pFile = nullptr;
  }
  delete[] m_pImage;
  m_pImage = nullptr;
}

int CFpgaProgramFile::GetSize(DWORD* size) {
  if (size != nullptr) *size = m_nSize;
  return 1;
}

int CFpgaProgramFile::Read(BYTE* destination, DWORD count) {
  if (count == 0) return 1;
  if (m_pImage == nullptr || destination == nullptr || !Fits(m_nPosition, count, m_nSize)) return 0;
  std::memcpy(destination, m_pImage + m_nPosition, count);
  m_nPosition += count;
  return 1;
}

int CFpgaProgramFile::Write(const BYTE* source, DWORD count) {
  if (m_nWriteMode == 0) return 0;
  if (count == 0) return 1;
  if (source == nullptr) return 0;
  if (m_nSource == kFileSource) {
    if (m_pFile == nullptr) return 0;
    return m_pFile->Write(source, count) ? 1 : 0;
  }
  if (m_pImage == nullptr || !Fits(m_nPosition, count, m_nSize)) return 0;
  std::memcpy(m_pImage + m_nPosition, source, count);
  m_nPosition += count;
  return 1;
}

void CFpgaProgramFile::Rewind() {
  if (m_pFile != nullptr && m_nWriteMode != 0) m_pFile->SeekToBegin();
  m_nPosition = 0;
}

int CFpgaProgramFile::GetBuffer(BYTE** image) {
  if (image != nullptr) *image = m_pImage;
  return 1;
}
