// The subset of the MFC classes the system uses: CString (wide), CStringA,
// CArray, CFile, CTime and the synchronisation classes.
#pragma once

#include <cstdarg>
#include <ctime>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/win/Kernel.h"
#include "platform/win/WinTypes.h"

class CString;
class CStringA;
namespace qmwin::detail {
// One argument of CString::Format, kept with its type so that the formatter
// reads exactly what was passed (a narrow string under %s is converted, a
// missing argument prints as empty rather than reading garbage).
struct FormatArg {
  enum Kind { kNone, kSigned, kUnsigned, kDouble, kWide, kNarrow, kPointer } kind = kNone;
  long long i = 0;
  unsigned long long u = 0;
  long double d = 0;
  const wchar_t* ws = nullptr;
  const char* ns = nullptr;
  const void* p = nullptr;
};
inline FormatArg MakeFormatArg(const wchar_t* v) { FormatArg a; a.kind = FormatArg::kWide; a.ws = v; return a; }
inline FormatArg MakeFormatArg(const char* v) { FormatArg a; a.kind = FormatArg::kNarrow; a.ns = v; return a; }
inline FormatArg MakeFormatArg(const std::wstring& v) { return MakeFormatArg(v.c_str()); }
inline FormatArg MakeFormatArg(const std::string& v) { return MakeFormatArg(v.c_str()); }
inline FormatArg MakeFormatArg(const CString& v);
inline FormatArg MakeFormatArg(const CStringA& v);
inline FormatArg MakeFormatArg(std::nullptr_t) { FormatArg a; a.kind = FormatArg::kPointer; return a; }
template <class T>
inline FormatArg MakeFormatArg(T v) requires(std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_pointer_v<T>) {
  FormatArg a;
  if constexpr (std::is_enum_v<T>) {
    return MakeFormatArg(static_cast<std::underlying_type_t<T>>(v));
  } else if constexpr (std::is_pointer_v<T>) {
    using P = std::remove_cv_t<std::remove_pointer_t<T>>;
    if constexpr (std::is_same_v<P, wchar_t>) return MakeFormatArg(static_cast<const wchar_t*>(v));
    else if constexpr (std::is_same_v<P, char>) return MakeFormatArg(static_cast<const char*>(v));
    else { a.kind = FormatArg::kPointer; a.p = static_cast<const void*>(v); }
  } else if constexpr (std::is_floating_point_v<T>) {
    a.kind = FormatArg::kDouble; a.d = v;
  } else if constexpr (std::is_signed_v<T>) {
    a.kind = FormatArg::kSigned; a.i = v;
  } else {
    a.kind = FormatArg::kUnsigned; a.u = v;
  }
  return a;
}
void FormatTyped(std::wstring& out, const wchar_t* format, const FormatArg* args, size_t count);
void FormatTyped(std::string& out, const char* format, const FormatArg* args, size_t count);
}  // namespace qmwin::detail

// Wide string, as the Unicode build of MFC has it.
class CString {
 public:
  CString() = default;
  CString(const CString&) = default;
  CString(CString&&) noexcept = default;
  CString(const wchar_t* text) { if (text) s_ = text; }
  CString(const wchar_t* text, int length) { if (text && length > 0) s_.assign(text, static_cast<size_t>(length)); }
  CString(const char* utf8);  // UTF-8
  CString(wchar_t ch, int repeat = 1) { if (repeat > 0) s_.assign(static_cast<size_t>(repeat), ch); }
  CString(const std::wstring& text) : s_(text) {}
  CString(std::wstring&& text) : s_(std::move(text)) {}
  CString(const std::string& utf8);

  CString& operator=(const CString&) = default;
  CString& operator=(CString&&) noexcept = default;
  CString& operator=(const wchar_t* text) { s_ = text ? text : L""; return *this; }
  CString& operator=(const char* utf8) { return *this = CString(utf8); }
  CString& operator=(wchar_t ch) { s_.assign(1, ch); return *this; }

  // printf-style: %s is a wide string, %S a narrow (UTF-8) string, %c a wide
  // character, %C a narrow character; %d %i %u %x %X %o %ld %lld %I64d %I64u
  // %f %e %g %p %% with flags, width and precision. Integer sizes follow
  // Windows: no size, l and I32 are 32 bits, ll and I64 64 bits, I/z/t
  // pointer-sized. A width or precision from '*' is an int as in C (a negative
  // width left-aligns, a negative precision counts as none); widths and
  // precisions are capped at 4096. A CString, std::wstring or std::string
  // argument may be passed directly.
  template <class... A>
  void Format(const wchar_t* format, const A&... args) {
    const qmwin::detail::FormatArg list[] = {qmwin::detail::MakeFormatArg(args)..., {}};
    std::wstring out;
    qmwin::detail::FormatTyped(out, format, list, sizeof...(A));
    s_ = std::move(out);
  }
  template <class... A>
  void AppendFormat(const wchar_t* format, const A&... args) {
    const qmwin::detail::FormatArg list[] = {qmwin::detail::MakeFormatArg(args)..., {}};
    qmwin::detail::FormatTyped(s_, format, list, sizeof...(A));
  }
  void FormatV(const wchar_t* format, va_list args);
  void AppendFormatV(const wchar_t* format, va_list args);

  int GetLength() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  const wchar_t* GetString() const { return s_.c_str(); }
  operator const wchar_t*() const { return s_.c_str(); }
  wchar_t GetAt(int index) const { return (index >= 0 && index < GetLength()) ? s_[static_cast<size_t>(index)] : 0; }
  void SetAt(int index, wchar_t ch) { if (index >= 0 && index < GetLength()) s_[static_cast<size_t>(index)] = ch; }
  wchar_t operator[](int index) const { return GetAt(index); }

  // Writable buffer of at least minLength characters (plus the terminator);
  // ReleaseBuffer(-1) takes the length up to the first terminator.
  wchar_t* GetBuffer(int minLength = 0);
  wchar_t* GetBufferSetLength(int length);
  void ReleaseBuffer(int newLength = -1);
  void Preallocate(int length) { if (length > 0) s_.reserve(static_cast<size_t>(length)); }

  CString& operator+=(const CString& t) { s_ += t.s_; return *this; }
  CString& operator+=(const wchar_t* t) { if (t) s_ += t; return *this; }
  CString& operator+=(const char* t) { return *this += CString(t); }
  CString& operator+=(wchar_t ch) { s_ += ch; return *this; }
  void Append(const wchar_t* t) { *this += t; }
  void AppendChar(wchar_t ch) { s_ += ch; }

  int Compare(const wchar_t* t) const;
  int CompareNoCase(const wchar_t* t) const;

  int Find(wchar_t ch, int start = 0) const;
  int Find(const wchar_t* sub, int start = 0) const;
  int ReverseFind(wchar_t ch) const;
  int FindOneOf(const wchar_t* chars) const;

  CString Mid(int first) const;
  CString Mid(int first, int count) const;
  CString Left(int count) const;
  CString Right(int count) const;
  CString SpanIncluding(const wchar_t* chars) const;
  CString SpanExcluding(const wchar_t* chars) const;
  CString Tokenize(const wchar_t* delimiters, int& start) const;

  CString& MakeUpper();
  CString& MakeLower();
  CString& MakeReverse();
  CString& Trim();
  CString& Trim(wchar_t ch);
  CString& Trim(const wchar_t* chars);
  CString& TrimLeft();
  CString& TrimLeft(wchar_t ch);
  CString& TrimLeft(const wchar_t* chars);
  CString& TrimRight();
  CString& TrimRight(wchar_t ch);
  CString& TrimRight(const wchar_t* chars);
  int Replace(wchar_t from, wchar_t to);
  int Replace(const wchar_t* from, const wchar_t* to);
  int Remove(wchar_t ch);
  int Insert(int index, wchar_t ch);
  int Insert(int index, const wchar_t* text);
  int Delete(int index, int count = 1);

  std::string ToUtf8() const;
  static CString FromUtf8(const std::string& text) { return CString(text); }
  const std::wstring& str() const { return s_; }

 private:
  std::wstring s_;
};

namespace qmwin::detail {
inline FormatArg MakeFormatArg(const CString& v) { return MakeFormatArg(v.GetString()); }
}  // namespace qmwin::detail

inline CString operator+(const CString& a, const CString& b) { CString r(a); r += b; return r; }
inline CString operator+(const CString& a, const wchar_t* b) { CString r(a); r += b; return r; }
inline CString operator+(const wchar_t* a, const CString& b) { CString r(a); r += b; return r; }
inline CString operator+(const CString& a, wchar_t b) { CString r(a); r += b; return r; }
inline CString operator+(wchar_t a, const CString& b) { CString r(a); r += b; return r; }
inline bool operator==(const CString& a, const CString& b) { return a.str() == b.str(); }
inline bool operator==(const CString& a, const wchar_t* b) { return a.Compare(b) == 0; }
inline bool operator==(const wchar_t* a, const CString& b) { return b.Compare(a) == 0; }
inline bool operator!=(const CString& a, const CString& b) { return !(a == b); }
inline bool operator!=(const CString& a, const wchar_t* b) { return !(a == b); }
inline bool operator!=(const wchar_t* a, const CString& b) { return !(a == b); }
inline bool operator<(const CString& a, const CString& b) { return a.Compare(b) < 0; }
inline bool operator>(const CString& a, const CString& b) { return a.Compare(b) > 0; }
inline bool operator<=(const CString& a, const CString& b) { return a.Compare(b) <= 0; }
inline bool operator>=(const CString& a, const CString& b) { return a.Compare(b) >= 0; }

// Narrow (UTF-8) string. Format reads the directives of CString::Format with
// the narrow meanings of an MFC CStringA: %s is a narrow string (its bytes as
// they are), %S a wide one (written as UTF-8), %c a narrow and %C a wide
// character; the Windows sizes (I64, I32, I) hold as for CString, and the
// arguments are read as the types they were passed as.
class CStringA {
 public:
  CStringA() = default;
  CStringA(const char* text) { if (text) s_ = text; }
  CStringA(const std::string& text) : s_(text) {}
  explicit CStringA(const CString& wide) : s_(wide.ToUtf8()) {}
  explicit CStringA(const wchar_t* wide) : s_(qmwin::ToUtf8(wide)) {}
  template <class... A>
  void Format(const char* format, const A&... args) {
    const qmwin::detail::FormatArg list[] = {qmwin::detail::MakeFormatArg(args)..., {}};
    std::string out;
    qmwin::detail::FormatTyped(out, format, list, sizeof...(A));
    s_ = std::move(out);
  }
  template <class... A>
  void AppendFormat(const char* format, const A&... args) {
    const qmwin::detail::FormatArg list[] = {qmwin::detail::MakeFormatArg(args)..., {}};
    qmwin::detail::FormatTyped(s_, format, list, sizeof...(A));
  }
  int GetLength() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  const char* GetString() const { return s_.c_str(); }
  operator const char*() const { return s_.c_str(); }
  CStringA& operator+=(const char* t) { if (t) s_ += t; return *this; }
  CStringA& operator+=(const CStringA& t) { s_ += t.s_; return *this; }
  const std::string& str() const { return s_; }

 private:
  std::string s_;
};
inline bool operator==(const CStringA& a, const CStringA& b) { return a.str() == b.str(); }
namespace qmwin::detail {
inline FormatArg MakeFormatArg(const CStringA& v) { return MakeFormatArg(v.GetString()); }
}  // namespace qmwin::detail

// Growable array.
template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray {
 public:
  INT_PTR GetSize() const { return static_cast<INT_PTR>(v_.size()); }
  INT_PTR GetCount() const { return GetSize(); }
  INT_PTR GetUpperBound() const { return GetSize() - 1; }
  bool IsEmpty() const { return v_.empty(); }
  void SetSize(INT_PTR size, INT_PTR growBy = -1) {
    (void)growBy;
    v_.resize(size > 0 ? static_cast<size_t>(size) : 0);
  }
  INT_PTR Add(ARG_TYPE e) { v_.push_back(e); return GetSize() - 1; }
  INT_PTR Append(const CArray& other) {
    INT_PTR at = GetSize();
    v_.insert(v_.end(), other.v_.begin(), other.v_.end());
    return at;
  }
  void Copy(const CArray& other) { v_ = other.v_; }
  void RemoveAt(INT_PTR index, INT_PTR count = 1) {
    if (index < 0 || count <= 0 || index >= GetSize()) return;
    INT_PTR end = index + count > GetSize() ? GetSize() : index + count;
    v_.erase(v_.begin() + index, v_.begin() + end);
  }
  void RemoveAll() { v_.clear(); }
  void InsertAt(INT_PTR index, ARG_TYPE e, INT_PTR count = 1) {
    if (index < 0 || count <= 0) return;
    if (index > GetSize()) v_.resize(static_cast<size_t>(index));
    v_.insert(v_.begin() + index, static_cast<size_t>(count), e);
  }
  const TYPE& GetAt(INT_PTR i) const { return v_.at(static_cast<size_t>(i)); }
  TYPE& GetAt(INT_PTR i) { return v_.at(static_cast<size_t>(i)); }
  void SetAt(INT_PTR i, ARG_TYPE e) { v_.at(static_cast<size_t>(i)) = e; }
  void SetAtGrow(INT_PTR i, ARG_TYPE e) {
    if (i < 0) return;
    if (i >= GetSize()) v_.resize(static_cast<size_t>(i) + 1);
    v_[static_cast<size_t>(i)] = e;
  }
  TYPE& ElementAt(INT_PTR i) { return v_.at(static_cast<size_t>(i)); }
  const TYPE& ElementAt(INT_PTR i) const { return v_.at(static_cast<size_t>(i)); }
  TYPE& operator[](INT_PTR i) { return v_.at(static_cast<size_t>(i)); }
  const TYPE& operator[](INT_PTR i) const { return v_.at(static_cast<size_t>(i)); }
  TYPE* GetData() { return v_.empty() ? nullptr : v_.data(); }
  const TYPE* GetData() const { return v_.empty() ? nullptr : v_.data(); }

 private:
  std::vector<TYPE> v_;
};

// Reason of a failed CFile::Open.
class CFileException {
 public:
  enum { none = 0, genericException, fileNotFound, badPath, tooManyOpenFiles, accessDenied, invalidFile,
         removeCurrentDir, directoryFull, badSeek, hardIO, sharingViolation, lockViolation, diskFull, endOfFile };
  int m_cause = none;
  LONG m_lOsError = 0;
  CString m_strFileName;
};

// Binary file on a CreateFile handle.
class CFile {
 public:
  enum OpenFlags : UINT {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareCompat = 0x0000,
    shareExclusive = 0x0010,
    shareDenyWrite = 0x0020,
    shareDenyRead = 0x0030,
    shareDenyNone = 0x0040,
    modeNoInherit = 0x0080,
    modeCreate = 0x1000,
    modeNoTruncate = 0x2000,
    typeText = 0x4000,
    typeBinary = 0x8000,
    osNoBuffer = 0x10000,
    osWriteThrough = 0x20000,
    osRandomAccess = 0x40000,
    osSequentialScan = 0x80000,
  };
  enum SeekPosition { begin = 0, current = 1, end = 2 };

  CFile() = default;
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;
  virtual ~CFile();

  virtual BOOL Open(const wchar_t* path, UINT flags, CFileException* error = nullptr);
  BOOL Open(const char* path, UINT flags, CFileException* error = nullptr);
  virtual UINT Read(void* buffer, UINT count);
  // Returns FALSE when not every byte could be written.
  virtual BOOL Write(const void* buffer, UINT count);
  virtual ULONGLONG Seek(LONGLONG offset, UINT from);
  ULONGLONG SeekToEnd() { return Seek(0, end); }
  void SeekToBegin() { Seek(0, begin); }
  virtual ULONGLONG GetLength() const;
  virtual void SetLength(ULONGLONG length);
  virtual ULONGLONG GetPosition() const;
  virtual void Flush();
  virtual void Close();
  void Abort() { Close(); }
  CString GetFilePath() const { return path_; }
  bool IsOpen() const { return m_hFile != INVALID_HANDLE_VALUE; }
  operator HANDLE() const { return m_hFile; }

  static const HANDLE hFileNull;
  HANDLE m_hFile = INVALID_HANDLE_VALUE;

 private:
  CString path_;
};

// Calendar time (seconds since 1970) shown in local time.
class CTime {
 public:
  CTime() = default;
  CTime(time_t t) : t_(t) {}
  CTime(int year, int month, int day, int hour, int minute, int second);
  static CTime GetCurrentTime();
  // Tests: the clock GetCurrentTime reads (an empty function restores time()).
  static void SetClockForTesting(std::function<time_t()> clock);

  time_t GetTime() const { return t_; }
  int GetYear() const;
  int GetMonth() const;
  int GetDay() const;
  int GetHour() const;
  int GetMinute() const;
  int GetSecond() const;
  int GetDayOfWeek() const;  // 1 = Sunday
  // strftime-style on local time, e.g. L"%Y%m%d-%H%M%S".
  CString Format(const wchar_t* format) const;
  CString FormatGmt(const wchar_t* format) const;

  bool operator==(const CTime& o) const { return t_ == o.t_; }
  bool operator!=(const CTime& o) const { return t_ != o.t_; }
  bool operator<(const CTime& o) const { return t_ < o.t_; }
  time_t operator-(const CTime& o) const { return t_ - o.t_; }

 private:
  time_t t_ = 0;
};

// ---- synchronisation classes ----
class CSyncObject {
 public:
  CSyncObject() = default;
  CSyncObject(const CSyncObject&) = delete;
  CSyncObject& operator=(const CSyncObject&) = delete;
  virtual ~CSyncObject();
  virtual BOOL Lock(DWORD timeout = INFINITE);
  virtual BOOL Unlock() = 0;
  operator HANDLE() const { return m_hObject; }
  HANDLE m_hObject = nullptr;
};

// Recursive in-process lock.
class CCriticalSection : public CSyncObject {
 public:
  CCriticalSection();
  ~CCriticalSection() override;
  BOOL Lock() { ::EnterCriticalSection(&m_sect); return TRUE; }
  BOOL Lock(DWORD timeout) override;
  BOOL Unlock() override { ::LeaveCriticalSection(&m_sect); return TRUE; }
  operator CRITICAL_SECTION*() { return &m_sect; }
  CRITICAL_SECTION m_sect;
};

// Mutex object, optionally named (shared between processes).
class CMutex : public CSyncObject {
 public:
  explicit CMutex(BOOL initiallyOwn = FALSE, const wchar_t* name = nullptr, LPSECURITY_ATTRIBUTES sa = nullptr);
  template <qmwin::detail::Narrow C>
  CMutex(BOOL initiallyOwn, const C* name, LPSECURITY_ATTRIBUTES sa = nullptr)
      : CMutex(initiallyOwn, name ? qmwin::FromUtf8(name).c_str() : nullptr, sa) {}
  ~CMutex() override;
  BOOL Unlock() override;
};

// Event object, optionally named.
class CEvent : public CSyncObject {
 public:
  explicit CEvent(BOOL initiallyOwn = FALSE, BOOL manualReset = FALSE, const wchar_t* name = nullptr,
                  LPSECURITY_ATTRIBUTES sa = nullptr);
  ~CEvent() override;
  BOOL SetEvent();
  BOOL ResetEvent();
  BOOL PulseEvent();
  BOOL Unlock() override { return TRUE; }
};

// Scoped lock on one synchronisation object; unlocks in its destructor.
class CSingleLock {
 public:
  explicit CSingleLock(CSyncObject* object, BOOL initialLock = FALSE);
  CSingleLock(const CSingleLock&) = delete;
  CSingleLock& operator=(const CSingleLock&) = delete;
  ~CSingleLock();
  BOOL Lock(DWORD timeout = INFINITE);
  BOOL Unlock();
  BOOL IsLocked() const { return locked_; }

 private:
  CSyncObject* object_;
  BOOL locked_ = FALSE;
};
