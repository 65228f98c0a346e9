/*
 * Writes time-stamped lines to a log file that is opened and closed again for each line, and
 * formats debugger traces and the version number separately. InitDefaultFileName or SetFileName
 * must choose a path first: until then both writers return 0. One critical section guards the path
 * and the shared text buffer, while the enable flag is atomic and can change without it.
 */
#include "sdk/api/LogFile.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win/Kernel.h"

CLogFile g_LogFile;

namespace {

CString TimeStamp(const wchar_t* format) { return CTime::GetCurrentTime().Format(format); }

// Last separator of a path: '\' when it has one, else '/'.
int LastSeparator(const CString& path) {
  int at = path.ReverseFind(L'\\');
  if (at < 0) at = path.ReverseFind(L'/');
  return at;
}

}  // namespace

CLogFile::CLogFile() : m_bEnable(1) {
  m_szText[0] = '\0';
  InitializeCriticalSection(&m_csLock);
}

CLogFile::~CLogFile() { DeleteCriticalSection(&m_csLock); }

// Without a separator LastSeparator gives -1, so Mid starts at 0 and keeps the whole name. Only
// the last extension goes: "a.b.exe" becomes "a.b", and a name whose only dot comes first stays
// whole.
CString CLogFile::ProgramTitle(const CString& programPath) {
  CString name = programPath.Mid(LastSeparator(programPath) + 1);
  int dot = name.ReverseFind(L'.');
  if (dot > 0) name = name.Left(dot);
  return name;
}

CString CLogFile::ProgramFolder(const CString& programPath) {
  int at = LastSeparator(programPath);
  return at < 0 ? CString() : programPath.Left(at);
}

CString CLogFile::AnsiToWide(const char* text) {
  if (!text) return CString();
  // strncmp stops at a terminator, so text shorter than the three-byte mark is not read past its
  // end.
  if (strncmp(text, "\xEF\xBB\xBF", 3) == 0) text += 3;
  return CString(qmwin::FromUtf8(text));
}

CString CLogFile::BuildPath(const CString& name) const {
  CString folder = ProgramFolder(CString(qmwin::HostProgramPath()));
  return folder + L"/Logfile/" + name + L"_" + TimeStamp(L"%Y%m%d-%H%M%S") + L".log";
}

void CLogFile::InitDefaultFileName() {
  m_bEnable.store(1);
  CString path = BuildPath(ProgramTitle(CString(qmwin::HostProgramPath())));
  MakeSureDirectoryPathExists(qmwin::ToUtf8(path.GetString()).c_str());
  EnterCriticalSection(&m_csLock);
  m_strPath = path;
  LeaveCriticalSection(&m_csLock);
}

void CLogFile::SetFileName(CString name) {
  m_bEnable.store(1);
  CString path = BuildPath(name);
  std::string folder = qmwin::ToUtf8(path.GetString());
  // EF BF BD is U+FFFD in UTF-8. Found only after the conversion, it marks a character that was
  // lost; a name that held U+FFFD itself is accepted. Logging is already switched on when this
  // returns.
  if (path.Find(L'\xFFFD') < 0 && folder.find("\xEF\xBF\xBD") != std::string::npos) {
    return;  // the name does not convert to the code page: keep the old file
  }
  MakeSureDirectoryPathExists(folder.c_str());
  EnterCriticalSection(&m_csLock);
  m_strPath = path;
  LeaveCriticalSection(&m_csLock);
}

CString CLogFile::GetFileName() const {
  EnterCriticalSection(&m_csLock);
  CString path = m_strPath;
  LeaveCriticalSection(&m_csLock);
  return path;
}

// Appends "time : text\r\n" to the file; with rollOver set, a file past the
// size limit is left for a new one named by the current time. Called with the
// lock held.
int CLogFile::OpenWriteClose(const CString& path, const char* text, int rollOver) {
  FILE* file = fopen(qmwin::ToUtf8(path.GetString()).c_str(), "ab");
  if (!file) return 0;
  // The position after opening for append is not dependable before the first write, so ftell needs
  // this seek to give the size.
  fseek(file, 0, SEEK_END);
  // The size is checked before writing, so the last line may carry a file past the limit.
  if (rollOver && ftell(file) > kRollOverSize) {
    fclose(file);
    // Cuts the old time stamp at the last underscore. The stamp holds none itself, so
    // "a_b_<stamp>.log" keeps "a_b".
    int underscore = m_strPath.ReverseFind(L'_');
    CString base = underscore < 0 ? m_strPath : m_strPath.Left(underscore);
    // Both writers pass m_strPath by reference as path, so path names the new file from here on.
    m_strPath = base + L"_" + TimeStamp(L"%Y%m%d-%H%M%S") + L".log";
    file = fopen(qmwin::ToUtf8(m_strPath.GetString()).c_str(), "ab");
    if (!file) {
      CString message = CString(L"\n Open file ") + m_strPath + L"faild!!";
      OutputDebugString(message.GetString());
      return 0;
    }
  }
  std::string stamp = qmwin::ToUtf8(TimeStamp(L"%m/%d/%Y %H:%M:%S").GetString());
  fputs(stamp.c_str(), file);
  fputs(" : ", file);
  fputs(text, file);
  fputs("\r\n", file);
  fclose(file);
  return 1;
}

int CLogFile::WriteFormat(const char* format, ...) {
  EnterCriticalSection(&m_csLock);
  if (m_strPath.IsEmpty()) {
    LeaveCriticalSection(&m_csLock);
    return 0;
  }
  // A disabled log reports success, whereas a missing path or a null format reports failure.
  if (!m_bEnable.load()) {
    LeaveCriticalSection(&m_csLock);
    return 1;
  }
  if (!format) {
    LeaveCriticalSection(&m_csLock);
    return 0;
  }
  va_list args;
  va_start(args, format);
  // Longer text is cut to 2,999 bytes plus the terminator. The buffer is shared, so formatting
  // happens under the lock.
  int n = vsnprintf(m_szText, sizeof m_szText, format, args);
  va_end(args);
  if (n < 0) m_szText[0] = '\0';
  int result = OpenWriteClose(m_strPath, m_szText, 1);
  LeaveCriticalSection(&m_csLock);
  return result;
}

// Unlike WriteFormat, this never rolls over to a new file, and null or empty text returns 0
// without writing.
int CLogFile::Write(const wchar_t* text) {
  EnterCriticalSection(&m_csLock);
  if (m_strPath.IsEmpty()) {
    LeaveCriticalSection(&m_csLock);
    return 0;
  }
  if (!m_bEnable.load()) {
    LeaveCriticalSection(&m_csLock);
    return 1;
  }
  std::string converted = text ? qmwin::ToUtf8(text) : std::string();
  if (converted.empty()) {
    LeaveCriticalSection(&m_csLock);
    return 0;
  }
  size_t length = converted.size() < sizeof m_szText - 1 ? converted.size() : sizeof m_szText - 1;
  memcpy(m_szText, converted.data(), length);
  m_szText[length] = '\0';
  int result = OpenWriteClose(m_strPath, m_szText, 0);
  LeaveCriticalSection(&m_csLock);
  return result;
}

int DebugTrace(CString component, CString operation, int number, const wchar_t* format, ...) {
  CString body;
  if (format) {
    va_list args;
    va_start(args, format);
    body.FormatV(format, args);
    va_end(args);
  }
  // The limit of 1,023 characters covers the formatted body alone; the prefix comes on top.
  if (body.GetLength() > 1023) body = body.Left(1023);
  CString text;
  text.Format(L"\n%s - %s - %d - ", component.GetString(), operation.GetString(), number);
  text += body;
  OutputDebugString(text.GetString());
  return 1;
}

int GetSdkVersionValue(unsigned int* version) {
  if (!version) return 0;
  *version = QM_SDK_VERSION;
  return 1;
}
