// Programming files: the byte image a configuration programmer sends to a
// programmable device or receives from it, taken from a named file or from
// memory the caller owns, and handed out sequentially with a bound check.
//
// Calling order: SetFileName or SetBuffer, then Open, any number of Read /
// Write / Rewind / GetSize / GetBuffer, then Close; the object can be opened
// again after Close.
//
// Read always takes bytes from the object's own copy of the image, made at
// every read-mode Open (the whole file, or a copy of the caller's memory).
// Write goes to the file (file source) or to the object's copy (memory
// source); the caller's memory is never written by this class, so a caller
// that reads a device back into memory takes the bytes through GetBuffer
// before Close discards them.
//
// The classes have no virtual destructor: an object is deleted through its
// own class. The destructor releases what an owner left open.
#pragma once

#include <cstdint>

#include "platform/win/Afx.h"
#include "platform/win/WinTypes.h"

class CFpgaProgramFile {
 public:
  CFpgaProgramFile();
  ~CFpgaProgramFile();
  CFpgaProgramFile(const CFpgaProgramFile&) = delete;
  CFpgaProgramFile& operator=(const CFpgaProgramFile&) = delete;

  // Selects the caller's memory as the source, taken at the next Open.
  virtual void SetBuffer(const BYTE* data, DWORD size);
  // Selects the named file as the source, taken at the next Open.
  virtual void SetFileName(CString name);
  // 0 reads, nonzero writes. File source: nonzero when the file was opened
  // (read mode: and read whole); writing truncates an existing file. Memory
  // source: 1, or 0 when no image could be allocated (or, reading, when the
  // caller gave no memory for a nonzero size). Position 0 afterwards.
  virtual int Open(int writeMode);
  // Closes the file and frees the image; the source stays selected.
  virtual void Close();
  // The recorded image size; returns 1.
  virtual int GetSize(DWORD* size);
  // count bytes from the position on: 1 and the position advanced, or 0 and
  // nothing copied when the image holds fewer (or there is none).
  virtual int Read(BYTE* destination, DWORD count);
  // Only after a write-mode Open. File source: appends at the file position.
  // Memory source: into the image at the position when it has room, else 0
  // and nothing written.
  virtual int Write(const BYTE* source, DWORD count);
  // Position 0; a file opened for writing moves back to its beginning.
  virtual void Rewind();
  // The object's own image (null when there is none); returns 1.
  virtual int GetBuffer(BYTE** image);

  CString m_strFileName;
  CFile* m_pFile;  // owned; from a file-mode Open to Close
  int m_nWriteMode;
  DWORD m_nSize;
  BYTE* m_pImage;  // owned
  int m_nSource;   // 1 the named file, 0 caller memory
  const BYTE* m_pCallerData;  // borrowed, never written
  DWORD m_nPosition;
};

// The image of the FPGA's serial configuration device.
class CAlteraFpgaProgramFile final : public CFpgaProgramFile {};

// The Jam STAPL byte-code program that CAlteraJtagConfig plays.
class CAlteraCpldProgramFile final : public CFpgaProgramFile {};
