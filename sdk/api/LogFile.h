// The process log: one object for the whole library, written by every part of
// it. Lines go to a text file under "Logfile" in the host program's folder;
// the debug trace goes to the debugger output instead.
#pragma once

#include <atomic>

#include "platform/win/Afx.h"
#include "platform/win/Kernel.h"

class CLogFile {
 public:
  CLogFile();
  ~CLogFile();
  CLogFile(const CLogFile&) = delete;
  CLogFile& operator=(const CLogFile&) = delete;

  // Logging on; a new default file (program title and the current time).
  void InitDefaultFileName();
  // Logging on; a new file named after name and the current time.
  void SetFileName(CString name);
  void Enable(int flag) { m_bEnable.store(flag); }

  // The formatted writer (narrow printf format); rolls over to a new file
  // once the current one has passed 8,000,000 bytes.
  int WriteFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The plain writer: the text is written as it stands.
  int Write(const wchar_t* text);

  // The current file (empty until a card object has chosen one).
  CString GetFileName() const;
  int IsEnabled() const { return m_bEnable.load(); }

  // Pieces of the file names, from the host program's path.
  static CString ProgramTitle(const CString& programPath);
  static CString ProgramFolder(const CString& programPath);
  // Text of the code page to a wide string, without a leading byte-order mark.
  static CString AnsiToWide(const char* text);

  static constexpr int kTextBufferSize = 3000;
  static constexpr long kRollOverSize = 8000000;

 private:
  CString BuildPath(const CString& name) const;
  int OpenWriteClose(const CString& path, const char* text, int rollOver);

  char m_szText[kTextBufferSize];
  CString m_strPath;
  mutable CRITICAL_SECTION m_csLock;
  std::atomic<int> m_bEnable;
};

// The library's one log object.
extern CLogFile g_LogFile;

// One text to the debugger output:
// "\n" component " - " operation " - " number " - " and the formatted text.
int DebugTrace(CString component, CString operation, int number, const wchar_t* format, ...);

// The library's version number.
inline constexpr unsigned int QM_SDK_VERSION = 0x40000;
int GetSdkVersionValue(unsigned int* version);
