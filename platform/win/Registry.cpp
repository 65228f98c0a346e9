// The registry store: one text file, read for every request and rewritten
// (temporary file + rename) under an exclusive file lock for every change.
//
// File format (UTF-8), one key per section:
//   [HKEY_LOCAL_MACHINE\Software\Name]
//   "ValueName"=<type>:<payload>
// where <type> is the decimal value type; REG_SZ and REG_EXPAND_SZ payloads
// are quoted with \\ \" \n \r escapes, REG_DWORD is 8 hex digits, any other
// type is hex bytes. The default value's name is "".
//
// Lines the parser cannot read are kept and written back as they are (each
// reported once per process on the debug output): a value line whose name
// reads but whose type or data does not is that value, unreadable (queries
// fail with ERROR_CANTREAD until it is set again or deleted); other lines stay
// with the key they are in, and lines outside any readable key go before the
// first key. Key names with a line break are refused (ERROR_INVALID_NAME):
// they could not be written as one line.
#include "platform/win/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "platform/win/Internal.h"

namespace qmwin {
namespace {

// Implements registry calls on top of a text file. A request resolves its handle to a full path,
// then takes a StoreLock, parses the whole file into a Store, looks up or edits that copy and, for
// a change, writes it back before the lock goes. Nothing is cached between requests, so changes by
// other processes are seen at the next call. Handles are heap objects listed in a process-wide
// set, while the predefined roots are recognised by value. Wide and narrow entry points convert to
// UTF-8 and share one implementation.
struct Value {
  std::string name;
  DWORD type = REG_NONE;
  std::string data;  // strings as UTF-8 without terminator; others raw bytes
  std::string unreadable;  // not empty: the line as the file holds it (type or data unreadable)
};

struct Key {
  // Full path in its original spelling. Empty means operator[] has just made the entry, which is
  // how CreateKey and SetValue notice a key that was not in the file.
  std::string name;
  std::map<std::string, Value> values;  // by lower-case name
  std::vector<std::string> unreadable;  // other lines of the key the parser cannot read
};

struct Store {
  std::map<std::string, Key> keys;  // by lower-case full path
  std::vector<std::string> loose;   // lines outside any readable key
};

// A handle carries a path and no store data. If the key is deleted meanwhile, the handle stays
// valid and later queries report ERROR_KEY_DELETED.
struct OpenKey {
  std::string path;
};

// Guards OpenKeys. CreateKey takes it through NewKey while holding the store lock, so code holding
// this mutex must not go on to take a StoreLock.
std::mutex g_keysMutex;
// The set allows a handle to be checked without dereferencing it. It is never destroyed, so late
// calls at exit still work.
std::set<OpenKey*>& OpenKeys() {
  static auto* keys = new std::set<OpenKey*>;
  return *keys;
}
std::mutex g_storeMutex;  // threads of this process; the file lock covers processes

// Works byte by byte, so letters outside ASCII are not matched across case: "É" and "é" name
// different keys.
std::string Lower(const std::string& s) {
  std::string r = s;
  for (auto& c : r) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return r;
}

// The first variable that is set and not empty wins. The environment is read on every call, and
// the lock file and store file both derive from this folder.
std::string Folder() {
  if (const char* d = getenv("QM_REGISTRY_DIR"); d && *d) return d;
  if (const char* x = getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/qm4400ruz";
  const char* home = getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.config/qm4400ruz";
}

// Line breaks have to be escaped because Parse works line by line; a raw one would split the value
// in two.
std::string Escape(const std::string& s) {
  std::string r = "\"";
  for (char c : s) {
    switch (c) {
      case '\\': r += "\\\\"; break;
      case '"': r += "\\\""; break;
      case '\n': r += "\\n"; break;
      case '\r': r += "\\r"; break;
      default: r += c;
    }
  }
  return r + "\"";
}

// Reads a quoted string at s[i] (s[i] == '"'); i ends after the closing quote.
bool Unescape(const std::string& s, size_t& i, std::string& out) {
  if (i >= s.size() || s[i] != '"') return false;
  ++i;
  out.clear();
  while (i < s.size()) {
    char c = s[i++];
    if (c == '"') return true;
    // A backslash at the very end has nothing to escape and is kept, but the string then lacks its
    // closing quote and the call fails.
    if (c == '\\' && i < s.size()) {
      char e = s[i++];
      out += e == 'n' ? '\n' : e == 'r' ? '\r' : e;
    } else {
      out += c;
    }
  }
  // The closing quote was missing; out holds what was read so far and must not be used.
  return false;
}

std::string Hex(const std::string& bytes) {
  static const char k[] = "0123456789abcdef";
  std::string r;
  // The unsigned type keeps the shift in 0 to 15 for bytes of 0x80 and above: 0xF3 gives "f3".
  for (unsigned char b : bytes) {
    r += k[b >> 4];
    r += k[b & 15];
  }
  return r;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex bytes (an even number of hex digits); false for anything else.
bool Unhex(const std::string& s, std::string& out) {
  // An empty string passes and gives empty data, so a binary value of no bytes survives a write
  // and a read.
  if (s.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    const int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi << 4 | lo);
  }
  return true;
}

// A DWORD payload: 1 to 8 hex digits.
bool ParseDword(const std::string& s, DWORD& out) {
  // Nine digits would not fit in 32 bits.
  if (s.empty() || s.size() > 8) return false;
  out = 0;
  for (char c : s) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    // Each digit moves the earlier ones up by four bits: "1f" goes from 1 to 0x1f, which is 31.
    out = out << 4 | static_cast<DWORD>(d);
  }
  return true;
}

// Reports an unreadable line of the store once per process.
void ReportUnreadable(size_t number, const std::string& line) {
  static std::mutex mutex;
  static auto* reported = new std::set<std::string>;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Keyed by the text, not the line number, so a line that moves in a rewrite is not reported
    // again. Once the set holds more than 1000 lines reporting stops, which bounds its memory.
    if (reported->size() > 1000 || !reported->insert(line).second) return;
  }
  OutputDebugString(("registry store " + RegistryFilePath() + " line " + std::to_string(number) +
                     " cannot be read; it is kept as it is: " + line + "\n")
                        .c_str());
}

// Reads a value line: false when even its name cannot be read; else
// v.unreadable is empty when its type and data read.
bool ParseValue(const std::string& line, Value& v) {
  size_t i = 0;
  if (line.empty() || line[0] != '"' || !Unescape(line, i, v.name) || i >= line.size() || line[i] != '=') {
    return false;
  }
  ++i;
  // Taken as unreadable until proven otherwise: each early return below leaves this set, and only
  // the end clears it.
  v.unreadable = line;
  const size_t colon = line.find(':', i);
  // Between '=' and ':' there must be 1 to 10 digits and nothing else; 4294967295, the largest
  // DWORD, has 10.
  if (colon == std::string::npos || colon == i || colon - i > 10 ||
      line.find_first_not_of("0123456789", i) != colon) {
    return true;
  }
  const unsigned long type = strtoul(line.substr(i, colon - i).c_str(), nullptr, 10);
  // Ten digits can still exceed a DWORD, as 9999999999 does.
  if (type > 0xFFFFFFFFul) return true;
  v.type = static_cast<DWORD>(type);
  size_t p = colon + 1;
  if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) {
    // The closing quote must end the line. In "Path"=1:"C:\\x" the '=' is at 6 and the colon at 8,
    // so p starts at 9 and the data becomes C:\x.
    if (!Unescape(line, p, v.data) || p != line.size()) return true;
  } else if (v.type == REG_DWORD) {
    DWORD d;
    if (!ParseDword(line.substr(p), d)) return true;
    // Kept as the four bytes in memory order, the same form SetValue receives and a query returns.
    v.data.assign(reinterpret_cast<const char*>(&d), sizeof d);
  } else if (!Unhex(line.substr(p), v.data)) {
    return true;
  }
  v.unreadable.clear();
  return true;
}

Store Parse(const std::string& text) {
  Store store;
  std::istringstream in(text);
  std::string line;
  // Null until a readable section header is met, and again after a broken one, so that stray lines
  // are not credited to the wrong key.
  Key* current = nullptr;
  size_t number = 0;
  auto keep = [&](const std::string& l) {
    ReportUnreadable(number, l);
    (current ? current->unreadable : store.loose).push_back(l);
  };
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a file saved with CR LF
    // Blank lines and '#' lines are not stored, so the next save drops them.
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // At least one character is needed between the brackets; "[]" is not a key.
      if (line.size() < 3 || line.back() != ']') {
        current = nullptr;  // the lines below belong to no readable key
        keep(line);
        continue;
      }
      std::string name = line.substr(1, line.size() - 2);
      // A section that appears twice, in whatever case, is merged into one key that takes the
      // later spelling.
      Key& k = store.keys[Lower(name)];
      k.name = name;
      current = &k;
      continue;
    }
    Value v;
    if (!current || !ParseValue(line, v)) {
      keep(line);
      continue;
    }
    if (!v.unreadable.empty()) ReportUnreadable(number, line);
    // try_emplace leaves an existing entry alone, so the two lines can be compared before one is
    // chosen.
    auto [it, added] = current->values.try_emplace(Lower(v.name), v);
    if (added) continue;
    // Twice the same name: a readable value wins over an unreadable one,
    // which stays as a line of the key; else the later one holds.
    if (!v.unreadable.empty() && it->second.unreadable.empty()) {
      current->unreadable.push_back(v.unreadable);
      continue;
    }
    // Reached when the later line holds. An earlier unreadable line is moved to the key's lines so
    // that it is not lost; an earlier readable value is simply replaced.
    if (!it->second.unreadable.empty()) current->unreadable.push_back(it->second.unreadable);
    it->second = v;
  }
  return store;
}

// Sections and values come out sorted by lower-case name, whatever their order in the file was.
std::string Serialise(const Store& store) {
  std::string out = "# registry store\n";
  // These must come before the first section, or the next Parse would attach them to a key.
  for (const std::string& line : store.loose) out += line + "\n";
  for (const auto& [lower, key] : store.keys) {
    out += "[" + key.name + "]\n";
    for (const auto& [vl, v] : key.values) {
      if (!v.unreadable.empty()) {
        // Written exactly as read; escaping it again would change the line.
        out += v.unreadable + "\n";
        continue;
      }
      out += Escape(v.name) + "=" + std::to_string(v.type) + ":";
      if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) {
        out += Escape(v.data);
      } else if (v.type == REG_DWORD && v.data.size() == 4) {
        DWORD d;
        memcpy(&d, v.data.data(), 4);
        char b[16];
        // Always eight digits: 31 is written as 0000001f.
        snprintf(b, sizeof b, "%08x", d);
        out += b;
      } else {
        out += Hex(v.data);
      }
      out += "\n";
    }
    for (const std::string& line : key.unreadable) out += line + "\n";
  }
  return out;
}

// Holds the store's file lock (shared to read, exclusive to change).
class StoreLock {
 public:
  // The mutex is taken before the file lock, and the folder is created if needed, so the first
  // request on a new system can work.
  explicit StoreLock(bool exclusive) : guard_(g_storeMutex) {
    std::string folder = Folder();
    MakeSureDirectoryPathExists((folder + "/").c_str());
    // The lock sits on a file of its own because Save replaces registry.txt by rename; a lock on
    // the replaced file would no longer exclude anyone who opens the new one.
    fd_ = open((folder + "/registry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A signal can interrupt the wait, which is then started again.
    if (fd_ >= 0)
      while (flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
      }
  }
  // The file lock is dropped in this body, before guard_ is destroyed, so another thread enters
  // only after that.
  ~StoreLock() {
    if (fd_ >= 0) {
      flock(fd_, LOCK_UN);
      close(fd_);
    }
  }
  // False when the lock file could not be opened. Functions that change the store then stop with
  // ERROR_ACCESS_DENIED.
  bool ok() const { return fd_ >= 0; }

 private:
  // Not recursive: a thread that already holds a StoreLock must not create another.
  std::lock_guard<std::mutex> guard_;
  int fd_ = -1;
};

// Call with a StoreLock held. A file that cannot be opened, as before the first save, reads as an
// empty store.
Store Load() {
  std::ifstream in(RegistryFilePath(), std::ios::binary);
  if (!in) return Store();
  std::stringstream ss;
  ss << in.rdbuf();
  return Parse(ss.str());
}

// Needs the exclusive lock, held since the matching Load, or another process's change in between
// would be overwritten. The temporary file is in the same folder so that rename can replace the
// store in one step, and readers see the old or the new file whole.
bool Save(const Store& store) {
  std::string path = RegistryFilePath();
  std::string temp = path + ".tmp." + std::to_string(getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << Serialise(store);
    // Flushing first makes a write error such as a full disk show here, while the old store is
    // still in place.
    out.flush();
    if (!out) {
      unlink(temp.c_str());
      return false;
    }
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

// Null for anything but the four roots, so it also serves as the test for a predefined key.
const char* RootName(HKEY key) {
  if (key == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
  if (key == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (key == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (key == HKEY_USERS) return "HKEY_USERS";
  return nullptr;
}

// Full path of a key handle; false when the handle is not valid.
bool PathOf(HKEY key, std::string& path) {
  if (const char* root = RootName(key)) {
    path = root;
    return true;
  }
  std::lock_guard<std::mutex> lock(g_keysMutex);
  auto* k = reinterpret_cast<OpenKey*>(key);
  // The pointer is looked up before it is followed, so a closed or invented handle is refused. The
  // path is copied under the lock, and a close on another thread cannot affect the caller
  // afterwards.
  if (!OpenKeys().count(k)) return false;
  path = k->path;
  return true;
}

// Joins a sub-key ("A\B", separators '\' or '/', empty parts dropped).
std::string Join(const std::string& base, const std::string& sub) {
  std::string out = base;
  std::string part;
  // Skipping empty parts makes doubled or trailing separators harmless: "Software//Name\" under
  // HKEY_CURRENT_USER gives HKEY_CURRENT_USER\Software\Name. An empty sub-key gives the base
  // itself.
  auto flush = [&] {
    if (!part.empty()) out += "\\" + part;
    part.clear();
  };
  for (char c : sub) {
    if (c == '\\' || c == '/')
      flush();
    else
      part += c;
  }
  flush();
  return out;
}

// Join puts a backslash before each part it adds, so a path without one is a bare root.
bool IsRoot(const std::string& path) { return path.find('\\') == std::string::npos; }

// A key name is one line of the store file.
bool IsKeyName(const std::string& sub) { return sub.find_first_of("\r\n") == std::string::npos; }

HKEY NewKey(const std::string& path) {
  auto* k = new OpenKey{path};
  std::lock_guard<std::mutex> lock(g_keysMutex);
  OpenKeys().insert(k);
  return reinterpret_cast<HKEY>(k);
}

LONG CreateKey(HKEY key, const std::string& sub, PHKEY result, LPDWORD disposition) {
  if (!result) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  *result = nullptr;
  std::string base;
  if (!PathOf(key, base)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  if (!IsKeyName(sub)) return static_cast<LONG>(ERROR_INVALID_NAME);
  std::string path = Join(base, sub);
  // Exclusive from the start, because whether the key is missing is known only after loading and
  // the lock must cover both steps.
  StoreLock lock(true);
  if (!lock.ok()) return static_cast<LONG>(ERROR_ACCESS_DENIED);
  Store store = Load();
  bool created = false;
  if (!IsRoot(path)) {
    // Every key on the way exists too.
    size_t at = path.find('\\');
    // For HKEY_CURRENT_USER\A\B, at is 17 and next 19, giving the prefix HKEY_CURRENT_USER\A; the
    // second round finds no further backslash and takes the full path.
    while (at != std::string::npos) {
      size_t next = path.find('\\', at + 1);
      std::string prefix = next == std::string::npos ? path : path.substr(0, next);
      Key& k = store.keys[Lower(prefix)];
      if (k.name.empty()) {
        k.name = prefix;
        created = true;
      }
      at = next;
    }
    // If every key was there already, the file is not rewritten.
    if (created && !Save(store)) return static_cast<LONG>(ERROR_CANTWRITE);
  }
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = NewKey(path);
  return static_cast<LONG>(ERROR_SUCCESS);
}

LONG OpenKeyImpl(HKEY key, const std::string& sub, PHKEY result) {
  if (!result) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  *result = nullptr;
  std::string base;
  if (!PathOf(key, base)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  if (!IsKeyName(sub)) return static_cast<LONG>(ERROR_INVALID_NAME);
  std::string path = Join(base, sub);
  // Roots open without a look at the store, even when the file has no section for them.
  if (!IsRoot(path)) {
    StoreLock lock(false);
    Store store = Load();
    if (!store.keys.count(Lower(path))) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  }
  *result = NewKey(path);
  return static_cast<LONG>(ERROR_SUCCESS);
}

LONG SetValue(HKEY key, const std::string& name, DWORD type, const std::string& data) {
  std::string path;
  if (!PathOf(key, path)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  if (type == REG_DWORD && data.size() != sizeof(DWORD)) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  StoreLock lock(true);
  if (!lock.ok()) return static_cast<LONG>(ERROR_ACCESS_DENIED);
  Store store = Load();
  Key& k = store.keys[Lower(path)];
  // An empty name means the key is not in the file. For a root the section is made now; for any
  // other key it was deleted after the handle was opened, and the entry just inserted vanishes
  // with the unsaved copy.
  if (k.name.empty()) {
    if (!IsRoot(path)) return static_cast<LONG>(ERROR_KEY_DELETED);
    k.name = path;
  }
  Value& v = k.values[Lower(name)];
  v.name = name;
  v.type = type;
  v.data = data;
  // Needed for the new data to count: Serialise would otherwise write the old line again.
  v.unreadable.clear();
  return Save(store) ? static_cast<LONG>(ERROR_SUCCESS) : static_cast<LONG>(ERROR_CANTWRITE);
}

template <class C>
LONG SetValueT(HKEY key, const C* valueName, DWORD type, const BYTE* data, DWORD size) {
  // Both branches are compiled for either character type, hence the casts; the size of C picks the
  // one that runs.
  std::string name = valueName ? (sizeof(C) == 1 ? std::string(reinterpret_cast<const char*>(valueName))
                                                 : ToUtf8(reinterpret_cast<const wchar_t*>(valueName)))
                               : std::string();
  if (!data && size) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  std::string bytes;
  // Strings are cut at the first terminator or at size, whichever comes first, and stored without
  // it. With 4-byte wide characters, L"ab" passed with size 12 gives n = 3 and len = 2.
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    if (sizeof(C) == 1) {
      const char* p = reinterpret_cast<const char*>(data);
      bytes.assign(p ? p : "", p ? strnlen(p, size) : 0);
    } else {
      const auto* p = reinterpret_cast<const wchar_t*>(data);
      size_t n = size / sizeof(wchar_t);
      size_t len = 0;
      while (len < n && p[len]) ++len;
      bytes = ToUtf8(std::wstring(p ? p : L"", len));
    }
  } else {
    // Null data gets here only with size 0 and is stored as an empty value.
    bytes.assign(reinterpret_cast<const char*>(data ? data : reinterpret_cast<const BYTE*>("")), size);
  }
  return SetValue(key, name, type, bytes);
}

template <class C>
LONG QueryValueT(HKEY key, const C* valueName, LPDWORD type, LPBYTE data, LPDWORD size) {
  std::string name = valueName ? (sizeof(C) == 1 ? std::string(reinterpret_cast<const char*>(valueName))
                                                 : ToUtf8(reinterpret_cast<const wchar_t*>(valueName)))
                               : std::string();
  std::string path;
  if (!PathOf(key, path)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  if (data && !size) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  Value v;
  {
    StoreLock lock(false);
    Store store = Load();
    auto k = store.keys.find(Lower(path));
    if (k == store.keys.end()) return static_cast<LONG>(IsRoot(path) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED);
    auto it = k->second.values.find(Lower(name));
    if (it == k->second.values.end()) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    // Copied out so that conversion and copying to the caller run after the lock is released.
    v = it->second;
  }
  if (!v.unreadable.empty()) return static_cast<LONG>(ERROR_CANTREAD);
  std::string bytes;
  // Adds back the terminator that SetValueT removed and counts it in the size: "ab" needs 3 bytes
  // as narrow text and 12 with 4-byte wide characters.
  if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) {
    if (sizeof(C) == 1) {
      bytes = v.data;
      bytes += '\0';
    } else {
      std::wstring w = FromUtf8(v.data);
      bytes.assign(reinterpret_cast<const char*>(w.c_str()), (w.size() + 1) * sizeof(wchar_t));
    }
  } else {
    bytes = v.data;
  }
  // Set before the size checks, so a caller asking for the size, or one with too small a buffer,
  // also learns the type.
  if (type) *type = v.type;
  DWORD need = static_cast<DWORD>(bytes.size());
  if (!data) {
    if (size) *size = need;
    return static_cast<LONG>(ERROR_SUCCESS);
  }
  // Nothing is copied when the buffer is too small; the caller gets the needed byte count and can
  // retry.
  if (*size < need) {
    *size = need;
    return static_cast<LONG>(ERROR_MORE_DATA);
  }
  memcpy(data, bytes.data(), need);
  *size = need;
  return static_cast<LONG>(ERROR_SUCCESS);
}

LONG DeleteValueImpl(HKEY key, const std::string& name) {
  std::string path;
  if (!PathOf(key, path)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  StoreLock lock(true);
  if (!lock.ok()) return static_cast<LONG>(ERROR_ACCESS_DENIED);
  Store store = Load();
  auto k = store.keys.find(Lower(path));
  if (k == store.keys.end()) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  // Also removes a value whose line was unreadable, since such values are stored under their name
  // too.
  if (k->second.values.erase(Lower(name)) == 0) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  return Save(store) ? static_cast<LONG>(ERROR_SUCCESS) : static_cast<LONG>(ERROR_CANTWRITE);
}

LONG DeleteKeyImpl(HKEY key, const std::string& sub) {
  std::string base;
  if (!PathOf(key, base)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  if (!IsKeyName(sub)) return static_cast<LONG>(ERROR_INVALID_NAME);
  std::string path = Join(base, sub);
  // The predefined roots cannot be deleted, which also covers an empty sub-key on a root handle.
  if (IsRoot(path)) return static_cast<LONG>(ERROR_ACCESS_DENIED);
  StoreLock lock(true);
  if (!lock.ok()) return static_cast<LONG>(ERROR_ACCESS_DENIED);
  Store store = Load();
  std::string lower = Lower(path);
  if (!store.keys.count(lower)) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  for (auto it = store.keys.begin(); it != store.keys.end();) {
    // Sub-keys go with the key. The added backslash keeps siblings out: deleting a\b removes a\b\c
    // but not a\bc.
    if (it->first == lower || it->first.rfind(lower + "\\", 0) == 0)
      it = store.keys.erase(it);
    else
      ++it;
  }
  return Save(store) ? static_cast<LONG>(ERROR_SUCCESS) : static_cast<LONG>(ERROR_CANTWRITE);
}

}  // namespace

std::string RegistryFilePath() { return Folder() + "/registry.txt"; }

}  // namespace qmwin

using namespace qmwin;

// The unnamed parameters, among them the access mask and security attributes, have no effect.
LONG RegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY result,
                    LPDWORD disposition) {
  return CreateKey(key, ToUtf8(subKey), result, disposition);
}
LONG RegCreateKeyEx(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY result,
                    LPDWORD disposition) {
  // A null sub-key means the key itself, so this yields a further handle to the same path.
  return CreateKey(key, subKey ? subKey : "", result, disposition);
}
LONG RegCreateKey(HKEY key, LPCWSTR subKey, PHKEY result) { return CreateKey(key, ToUtf8(subKey), result, nullptr); }
LONG RegOpenKeyEx(HKEY key, LPCWSTR subKey, DWORD, REGSAM, PHKEY result) {
  return OpenKeyImpl(key, ToUtf8(subKey), result);
}
LONG RegOpenKeyEx(HKEY key, LPCSTR subKey, DWORD, REGSAM, PHKEY result) {
  return OpenKeyImpl(key, subKey ? subKey : "", result);
}
LONG RegSetValueEx(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
  return SetValueT(key, valueName, type, data, size);
}
LONG RegQueryValueEx(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  return QueryValueT(key, valueName, type, data, size);
}
LONG RegDeleteValue(HKEY key, LPCWSTR valueName) { return DeleteValueImpl(key, ToUtf8(valueName)); }
LONG RegDeleteKey(HKEY key, LPCWSTR subKey) { return DeleteKeyImpl(key, ToUtf8(subKey)); }
LONG RegDeleteKey(HKEY key, LPCSTR subKey) { return DeleteKeyImpl(key, subKey ? subKey : ""); }

LONG RegCloseKey(HKEY key) {
  // Roots are constants, not heap objects, so there is nothing to free.
  if (RootName(key)) return static_cast<LONG>(ERROR_SUCCESS);
  auto* k = reinterpret_cast<OpenKey*>(key);
  {
    std::lock_guard<std::mutex> lock(g_keysMutex);
    // When two threads close the same handle, the erase lets one through to the delete and the
    // other gets ERROR_INVALID_HANDLE.
    if (!OpenKeys().erase(k)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  }
  delete k;
  return static_cast<LONG>(ERROR_SUCCESS);
}

// Instantiates the shared template with char, so the name and string data are stored as the bytes
// given, without conversion.
LONG qmwin::detail::RegSetValueExU8(HKEY key, const char* valueName, DWORD, DWORD type, const BYTE* data,
                                    DWORD size) {
  return SetValueT(key, valueName, type, data, size);
}
LONG qmwin::detail::RegQueryValueExU8(HKEY key, const char* valueName, LPDWORD, LPDWORD type, LPBYTE data,
                                      LPDWORD size) {
  return QueryValueT(key, valueName, type, data, size);
}
LONG qmwin::detail::RegDeleteValueU8(HKEY key, const char* valueName) {
  // A null name selects the default value, stored under "".
  return DeleteValueImpl(key, valueName ? valueName : "");
}
