// The Jam STAPL byte-code player of CAlteraJtagConfig: loads the symbol
// table of a format-1 or format-2 program, selects the procedures of one
// action, interprets the byte code on a 32-bit integer stack and hands the
// JTAG statements to the chain driver.
//
// The program image is outside input: every offset, index and range taken
// from it is checked before it is used, so a malformed image ends the run
// with a status and never makes the player read or write outside the image,
// the stack or an array. Offsets, indices and ranges outside the image or its
// tables give kJtagUnreadableImage; array indices and bit ranges outside the
// array at run time, and division by zero, give kJtagBoundsError.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "sdk/jtag/AlteraJtagConfig.h"
#include "sdk/jtag/JamImage.h"
#include "sdk/jtag/JtagMemory.h"

namespace {

std::atomic<JbcInstructionHook> g_instructionHook{nullptr};

constexpr int kStackEntries = 128;
constexpr int64_t kActionEntryBytes = 12;
constexpr int64_t kProcedureEntryBytes = 13;
// Compressed data cannot expand more than this (a 10-bit copy code gives at
// most 255 bytes).
constexpr int64_t kMaxExpansion = 256;
// The storage a run may own at one time (arrays without initial data,
// decompressed arrays, copies of image arrays made for a write, resized
// arrays): this floor plus kMaxExpansion bytes per image byte, the most
// that the image's compressed data could expand to. Arrays without initial
// data are filled by the program itself, so the image cannot back their
// size; the floor is far above what a device program declares and small
// enough to zero in milliseconds. Beyond it the run fails with
// kJtagOutOfMemory, as a failed allocation does.
constexpr int64_t kStorageFloorBytes = int64_t{16} << 20;
// The longest preamble or postamble without data: one bit per device in
// bypass, or the instruction registers of the devices around the target,
// never come near it (64 times the longest DR preamble a workspace holds).
constexpr int kMaxOnesAmbleBits = 64 * kJtagMaxDrAmbleBits;

// Attribute bits of a symbol.
constexpr uint8_t kAttributeOwned = 0x80;  // storage the run allocated
constexpr uint8_t kAttributeInteger = 0x10;
constexpr uint8_t kAttributeArray = 0x08;
constexpr uint8_t kAttributeInitialised = 0x04;

// Marks on a procedure's attribute byte made by the initialisation list.
constexpr uint8_t kProcedureSkip = 0x80;
constexpr uint8_t kProcedureRun = 0x40;

enum Opcode : uint8_t {
  kOpNop = 0x00,
  kOpDup = 0x01,
  kOpSwap = 0x02,
  kOpAdd = 0x03,
  kOpSub = 0x04,
  kOpMultiply = 0x05,
  kOpDivide = 0x06,
  kOpModulo = 0x07,
  kOpShiftLeft = 0x08,
  kOpShiftRight = 0x09,
  kOpNot = 0x0A,
  kOpAnd = 0x0B,
  kOpOr = 0x0C,
  kOpXor = 0x0D,
  kOpInvert = 0x0E,
  kOpGreater = 0x0F,
  kOpLess = 0x10,
  kOpReturn = 0x11,
  kOpMaskedCompare = 0x12,
  kOpPrintInteger = 0x13,
  kOpPrint = 0x14,
  kOpDrScanInteger = 0x15,
  kOpDrScanIntegerCapture = 0x16,
  kOpIrScanInteger = 0x17,
  kOpIrScanIntegerCapture = 0x18,
  kOpDrPreamble = 0x1C,
  kOpDrPreambleInteger = 0x1D,
  kOpDrPostamble = 0x1E,
  kOpDrPostambleInteger = 0x1F,
  kOpIrPreamble = 0x20,
  kOpIrPreambleInteger = 0x21,
  kOpIrPostamble = 0x22,
  kOpIrPostambleInteger = 0x23,
  kOpPrintCharacter = 0x24,
  kOpExit = 0x25,
  kOpEqual = 0x26,
  kOpPop = 0x27,
  kOpAbsolute = 0x2C,
  kOpShuffle = 0x2D,
  kOpPushZero = 0x2F,
  kOpPushLiteral = 0x40,
  kOpPushVariable = 0x41,
  kOpJump = 0x42,
  kOpCall = 0x43,
  kOpNext = 0x44,
  kOpPrintString = 0x45,
  kOpStateIntermediate = 0x47,
  kOpState = 0x48,
  kOpIrStop = 0x49,
  kOpDrStop = 0x4A,
  kOpSwapAt = 0x4B,
  kOpDupAt = 0x4C,
  kOpPopVariable = 0x4D,
  kOpPopElement = 0x4E,
  kOpPopBits = 0x4F,
  kOpJumpIfZero = 0x50,
  kOpDrScan = 0x51,
  kOpIrScan = 0x52,
  kOpDrPreambleArray = 0x53,
  kOpDrPostambleArray = 0x54,
  kOpIrPreambleArray = 0x55,
  kOpIrPostambleArray = 0x56,
  kOpExportInteger = 0x57,
  kOpPushElement = 0x58,
  kOpPushBits = 0x59,
  kOpResize = 0x5A,
  kOpExportBits = 0x5C,
  kOpCopy = 0x80,
  kOpDrScanCapture = 0x82,
  kOpIrScanCapture = 0x83,
  kOpWait = 0x84,
  kOpCompareArrays = 0xC0,
};

// The opcodes this player executes; every other one is refused
// (kJtagUnknownOpcode), among them the vector statements, the reversed array
// copy and the frequency, TRST and batch-1 forms.
constexpr uint8_t kAcceptedOpcodes[] = {
    kOpNop, kOpDup, kOpSwap, kOpAdd, kOpSub, kOpMultiply, kOpDivide, kOpModulo, kOpShiftLeft, kOpShiftRight,
    kOpNot, kOpAnd, kOpOr, kOpXor, kOpInvert, kOpGreater, kOpLess, kOpReturn, kOpMaskedCompare, kOpPrintInteger,
    kOpPrint, kOpDrScanInteger, kOpDrScanIntegerCapture, kOpIrScanInteger, kOpIrScanIntegerCapture,
    kOpDrPreamble, kOpDrPreambleInteger, kOpDrPostamble, kOpDrPostambleInteger, kOpIrPreamble,
    kOpIrPreambleInteger, kOpIrPostamble, kOpIrPostambleInteger, kOpPrintCharacter, kOpExit, kOpEqual, kOpPop,
    kOpAbsolute, kOpShuffle, kOpPushZero, kOpPushLiteral, kOpPushVariable, kOpJump, kOpCall, kOpNext,
    kOpPrintString, kOpStateIntermediate, kOpState, kOpIrStop, kOpDrStop, kOpSwapAt, kOpDupAt, kOpPopVariable,
    kOpPopElement, kOpPopBits, kOpJumpIfZero, kOpDrScan, kOpIrScan, kOpDrPreambleArray, kOpDrPostambleArray,
    kOpIrPreambleArray, kOpIrPostambleArray, kOpExportInteger, kOpPushElement, kOpPushBits, kOpResize,
    kOpExportBits, kOpCopy, kOpDrScanCapture, kOpIrScanCapture, kOpWait, kOpCompareArrays,
};

constexpr std::array<bool, 256> kAccepted = [] {
  std::array<bool, 256> table{};
  for (uint8_t opcode : kAcceptedOpcodes) table[opcode] = true;
  return table;
}();

bool Accepted(uint8_t opcode) { return kAccepted[opcode]; }

// Per run, one per symbol. Arrays keep their storage apart from the value
// word, so a program that writes an array's value word cannot redirect it.
struct Symbol {
  int32_t value;
  int32_t size;  // bits of a Boolean array, elements of an integer array
  uint8_t attribute;
  BYTE* owned;         // storage the run allocated, or null
  int64_t ownedBytes;  // its size, counted against the run's storage budget
  const BYTE* image;   // storage in the image (read-only), or null
};

bool HasStorage(const Symbol& s) { return s.owned != nullptr || s.image != nullptr; }
const BYTE* Storage(const Symbol& s) { return s.owned != nullptr ? s.owned : s.image; }

// Bytes of storage for size elements of the symbol's kind (0 for size < 1).
int64_t StorageBytes(uint8_t attribute, int64_t size) {
  if (size < 1) return 0;
  return (attribute & kAttributeInteger) != 0 ? size * 4 : (size + 7) / 8;
}

// The bits an array holds: its size for a Boolean array, 32 per element for
// an integer array read as bits, none without storage.
int64_t BitLength(const Symbol& s) {
  if (!HasStorage(s) || s.size < 1) return 0;
  return (s.attribute & kAttributeInteger) != 0 ? int64_t{s.size} * 32 : s.size;
}

bool BitRangeInside(const Symbol& s, int64_t start, int64_t count) {
  return start >= 0 && count >= 0 && start + count <= BitLength(s);
}

int GetBit(const BYTE* bits, int64_t index) { return (bits[index >> 3] >> (index & 7)) & 1; }

void PutBit(BYTE* bits, int64_t index, int value) {
  const BYTE mask = static_cast<BYTE>(1u << (index & 7));
  bits[index >> 3] = static_cast<BYTE>(value != 0 ? bits[index >> 3] | mask : bits[index >> 3] & ~mask);
}

int32_t ReadBigEndian(const BYTE* p) {
  return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                              (static_cast<uint32_t>(p[2]) << 8) | p[3]);
}

int32_t ReadHost(const BYTE* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void WriteHost(BYTE* p, int32_t v) { std::memcpy(p, &v, 4); }

// An integer as the bit array of the integer scan and preamble statements:
// bit i in byte i / 8.
void IntegerBits(int32_t value, BYTE bits[4]) {
  const uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) bits[i] = static_cast<BYTE>(v >> (8 * i));
}

int32_t BitsInteger(const BYTE bits[4]) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bits[i]) << (8 * i);
  return static_cast<int32_t>(v);
}

int32_t Wrap(uint32_t v) { return static_cast<int32_t>(v); }

// One entry of an initialisation list: the name before the first equals
// sign and the value of the run of decimal digits after it. False for an
// entry without an equals sign or with a name above the length limit.
struct InitEntry {
  const char* name;
  size_t length;
  int32_t value;
};

bool ParseInitEntry(const char* text, InitEntry* entry) {
  const char* equals = std::strchr(text, '=');
  if (equals == nullptr) return false;
  entry->name = text;
  entry->length = static_cast<size_t>(equals - text);
  if (entry->length > kJbcMaxInitNameLength) return false;
  uint32_t value = 0;
  for (const char* p = equals + 1; *p >= '0' && *p <= '9'; ++p) value = value * 10 + static_cast<uint32_t>(*p - '0');
  entry->value = Wrap(value);
  return true;
}

// Whether a procedure runs, by its attribute byte and the marks of the
// initialisation list.
bool ProcedureRuns(uint8_t attribute) {
  const bool optionalOff = (attribute & 0x03) == 1 && (attribute & kProcedureRun) == 0;
  const bool skipped = (attribute & kProcedureSkip) != 0 && (attribute & kProcedureRun) == 0;
  return !optionalOff && !skipped;
}

// Frees the run's allocations whatever way it ends.
template <class T>
class HeapArray {
 public:
  HeapArray() = default;
  ~HeapArray() { JtagRelease(reinterpret_cast<BYTE*>(items_)); }
  HeapArray(const HeapArray&) = delete;
  HeapArray& operator=(const HeapArray&) = delete;
  // False when a nonzero count could not be allocated; the items are zeroed.
  bool Allocate(int64_t count) {
    if (count <= 0) return true;
    items_ = reinterpret_cast<T*>(JtagAllocate(count * static_cast<int64_t>(sizeof(T))));
    if (items_ == nullptr) return false;
    std::memset(static_cast<void*>(items_), 0, static_cast<size_t>(count) * sizeof(T));
    return true;
  }
  T& operator[](int64_t i) { return items_[i]; }
  const T& operator[](int64_t i) const { return items_[i]; }

 private:
  T* items_ = nullptr;
};

}  // namespace

void SetJbcInstructionHook(JbcInstructionHook hook) { g_instructionHook.store(hook); }

// ------------------------------------------------------------ decompression

bool CAlteraJtagConfig::ReadPackedBits(const BYTE* input, int bits, uint32_t* value) {
  uint32_t result = 0;
  int shift = 0;
  while (bits > 0) {
    if (m_nInputIndex >= m_nInputLength) return false;
    const uint32_t byte = input[m_nInputIndex];
    const int take = std::min(bits, m_nBitsLeft);
    result |= ((byte >> (8 - m_nBitsLeft)) & ((1u << take) - 1)) << shift;
    shift += take;
    bits -= take;
    m_nBitsLeft -= take;
    if (m_nBitsLeft == 0) {
      ++m_nInputIndex;
      m_nBitsLeft = 8;
    }
  }
  *value = result;
  return true;
}

int64_t CAlteraJtagConfig::Decompress(const BYTE* input, int64_t inputLength, BYTE* output, int64_t outputLength,
                                      int version) {
  if (output != nullptr && outputLength > 0) std::memset(output, 0, static_cast<size_t>(outputLength));
  m_nInputLength = static_cast<int>(std::min<int64_t>(inputLength, INT32_MAX));
  m_nInputIndex = 0;
  m_nBitsLeft = 8;
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t byte = 0;
    if (!ReadPackedBits(input, 8, &byte)) return 0;
    length |= byte << (8 * i);
  }
  if (length > outputLength) return 0;
  const int64_t window = version == 1 ? 8192 : 8191;
  int64_t produced = 0;
  while (produced < length) {
    uint32_t copy = 0;
    if (!ReadPackedBits(input, 1, &copy)) break;
    if (copy == 0) {
      for (int i = 0; i < 3 && produced < length; ++i) {
        uint32_t byte = 0;
        if (!ReadPackedBits(input, 8, &byte)) return produced;
        output[produced++] = static_cast<BYTE>(byte);
      }
      continue;
    }
    // The offset takes as many bits as the farthest distance it can name.
    const int64_t reach = std::min(produced, window);
    int offsetBits = 1;
    while ((int64_t{1} << offsetBits) <= reach) ++offsetBits;
    uint32_t distance = 0, count = 0;
    if (!ReadPackedBits(input, offsetBits, &distance) || !ReadPackedBits(input, 8, &count)) return produced;
    if (distance > produced) return produced;  // before the start of the output
    for (uint32_t i = 0; i < count && produced < length; ++i, ++produced) output[produced] = output[produced - distance];
  }
  return produced;
}

// ------------------------------------------------------------ the run

namespace {

class JamRun {
 public:
  JamRun(CAlteraJtagConfig& jtag, const JamImage& image, const JamHeader& header)
      : jtag_(jtag),
        image_(image),
        h_(header),
        version_(header.version),
        storageBudget_(kStorageFloorBytes + kMaxExpansion * image.Length()) {}
  ~JamRun() {
    for (int64_t i = 0; i < symbolCount_; ++i) JtagRelease(symbols_[i].owned);
  }

  // Gives the symbol new zero-filled storage of bytes (> 0) in place of what
  // it owned, within the run's storage budget; kJtagOutOfMemory beyond the
  // budget or when the heap fails (the symbol then keeps its storage).
  int Own(Symbol* s, int64_t bytes) {
    if (bytes > storageBudget_ - (ownedTotal_ - s->ownedBytes)) return kJtagOutOfMemory;
    BYTE* block = JtagAllocate(bytes);
    if (block == nullptr) return kJtagOutOfMemory;
    std::memset(block, 0, static_cast<size_t>(bytes));
    JtagRelease(s->owned);
    ownedTotal_ += bytes - s->ownedBytes;
    s->owned = block;
    s->ownedBytes = bytes;
    s->image = nullptr;
    s->attribute |= kAttributeOwned;
    return kJtagSuccess;
  }
  JamRun(const JamRun&) = delete;
  JamRun& operator=(const JamRun&) = delete;

  // Every section the player reads lies inside the image.
  int CheckSections() const {
    const int64_t symbolBytes = version_ == 1 ? 11 : 13;
    bool inside = image_.Holds(h_.stringTable, 0) && image_.Holds(h_.dataSection, 0) &&
                  image_.Holds(h_.symbolTable, symbolBytes * static_cast<int64_t>(h_.symbolCount)) &&
                  h_.codeSection <= h_.debugSection && image_.Holds(h_.debugSection, 0) &&
                  image_.Holds(h_.crcOffset, 2) && JamTablesInside(image_, h_);
    return inside ? kJtagSuccess : kJtagUnreadableImage;
  }

  // The symbol arrays, filled by class, and the procedure attributes.
  int Load() {
    if (!symbols_.Allocate(h_.symbolCount)) return kJtagOutOfMemory;
    symbolCount_ = h_.symbolCount;
    if (version_ == 2 && !procedureAttributes_.Allocate(h_.procedureCount)) return kJtagOutOfMemory;
    for (int64_t i = 0; i < symbolCount_; ++i) {
      const int status = LoadSymbol(i);
      if (status != kJtagSuccess) return status;
    }
    return kJtagSuccess;
  }

  // Version 1: symbols named in the list take its values.
  int ApplyInitList(const char* const* list) {
    for (; *list != nullptr; ++list) {
      InitEntry entry;
      if (!ParseInitEntry(*list, &entry)) continue;
      for (int64_t i = 0; i < symbolCount_; ++i) {
        const char* name = SymbolName(i);
        if (name == nullptr) return kJtagUnreadableImage;
        if (JamSameNameNoCase(entry.name, entry.length, name)) symbols_[i].value = entry.value;
      }
    }
    return kJtagSuccess;
  }

  // Where the code starts: version 1 at the code section, version 2 at the
  // first procedure of the action that runs (or nowhere: Ended()).
  int Start(const char* action, const char* const* list) {
    code_ = h_.codeSection;
    end_ = h_.debugSection;
    if (version_ == 1) {
      pc_ = code_;
      return kJtagSuccess;
    }
    if (action == nullptr) return kJtagActionNotFound;
    uint32_t first = 0;
    bool found = false;
    for (uint32_t a = 0; a < h_.actionCount && !found; ++a) {
      const int64_t entry = h_.actionTable + kActionEntryBytes * a;
      uint32_t nameOffset = 0;
      image_.Word32(entry, &nameOffset);
      const char* name = image_.String(static_cast<int64_t>(h_.stringTable) + nameOffset);
      if (name == nullptr) return kJtagUnreadableImage;
      if (JamSameNameNoCase(action, std::strlen(action), name)) {
        image_.Word32(entry + 8, &first);
        found = true;
      }
    }
    if (!found) return kJtagActionNotFound;

    // The chain, checked whole: every index inside the table, no procedure
    // twice (a chain that comes back to itself would never end).
    if (!chain_.Allocate(std::max<int64_t>(h_.procedureCount, 1))) return kJtagOutOfMemory;
    for (uint32_t p = first;;) {
      if (p >= h_.procedureCount || chainLength_ >= h_.procedureCount) return kJtagUnreadableImage;
      const int64_t entry = ProcedureEntry(p);
      uint32_t nameOffset = 0, next = 0;
      uint8_t attribute = 0;
      image_.Word32(entry, &nameOffset);
      image_.Word32(entry + 4, &next);
      image_.Byte(entry + 8, &attribute);
      attribute &= 0x03;
      if (attribute != 0 && list != nullptr) {
        const char* name = image_.String(static_cast<int64_t>(h_.stringTable) + nameOffset);
        if (name == nullptr) return kJtagUnreadableImage;
        for (const char* const* item = list; *item != nullptr; ++item) {
          InitEntry e;
          if (ParseInitEntry(*item, &e) && JamSameNameNoCase(e.name, e.length, name))
            attribute |= e.value == 0 ? kProcedureSkip : kProcedureRun;
        }
      }
      procedureAttributes_[p] = attribute;
      chain_[chainLength_++] = p;
      if (next == 0) break;
      p = next;
    }
    chainPosition_ = -1;
    return EnterNextProcedure();
  }

  bool Ended() const { return ended_; }
  bool ExitCodeSet() const { return exitCodeSet_; }
  int32_t ExitCode() const { return exitCode_; }

  // The execution loop; *errorAddress is written when an instruction fails.
  int Execute(int* errorAddress) {
    const JbcInstructionHook hook = g_instructionHook.load();
    while (!ended_) {
      if (hook != nullptr) hook();
      const int64_t at = pc_;
      int status = kJtagSuccess;
      // The instruction with its operands lies inside the code section.
      const uint8_t opcode = at >= code_ && at < end_ ? image_.Data()[at] : 0;
      const int operands = opcode >> 6;
      if (at < code_ || at >= end_) {
        status = kJtagUnreadableImage;
      } else if (!Accepted(opcode)) {
        status = kJtagUnknownOpcode;
      } else if (at + 1 + 4 * operands > end_) {
        status = kJtagUnreadableImage;
      } else {
        int32_t args[3] = {};
        for (int i = 0; i < operands; ++i) args[i] = ReadBigEndian(image_.Data() + at + 1 + 4 * i);
        pc_ = at + 1 + 4 * operands;
        status = Step(opcode, args);
        if (status == kJtagSuccess && (depth_ < 0 || depth_ > kStackEntries)) status = kJtagStackError;
      }
      if (status != kJtagSuccess) {
        if (errorAddress != nullptr) *errorAddress = static_cast<int>(at - code_);
        return status;
      }
    }
    return kJtagSuccess;
  }

 private:
  int64_t ProcedureEntry(uint32_t p) const { return h_.procedureTable + kProcedureEntryBytes * static_cast<int64_t>(p); }

  const char* SymbolName(int64_t i) const {
    const int64_t entry = h_.symbolTable + (version_ == 1 ? 11 : 13) * i;
    uint32_t offset = 0;
    if (version_ == 1 ? !image_.Word16(entry + 1, &offset) : !image_.Word32(entry + 1, &offset)) return nullptr;
    return image_.String(static_cast<int64_t>(h_.stringTable) + offset);
  }

  int LoadSymbol(int64_t i) {
    const int64_t entry = h_.symbolTable + (version_ == 1 ? 11 : 13) * i;
    const int64_t d = 2 * (version_ - 1);
    uint8_t attribute = 0;
    uint32_t initial = 0, size = 0;
    image_.Byte(entry, &attribute);
    image_.Word32(entry + 3 + d, &initial);
    image_.Word32(entry + 7 + d, &size);
    Symbol& s = symbols_[i];
    s.attribute = attribute & 0x7F;
    s.size = Wrap(size);
    const int64_t data = static_cast<int64_t>(h_.dataSection) + initial;

    if ((attribute & 0x0C) == 0x04) {  // scalar
      s.value = Wrap(initial);
    } else if ((attribute & 0x1E) == 0x0E) {  // Boolean array, compressed initial data
      uint8_t b[4] = {};
      for (int k = 0; k < 4; ++k) {
        if (!image_.Byte(data + k, &b[k])) return kJtagUnreadableImage;
      }
      const int64_t length = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<int64_t>(b[3]) << 24);
      const int64_t remaining = image_.Length() - data;
      // More than the codes can expand to, or more bits than the size word holds.
      if (length > kMaxExpansion * remaining || length * 8 > INT32_MAX) return kJtagUnreadableImage;
      if (length > 0) {
        const int status = Own(&s, length);
        if (status != kJtagSuccess) return status;
      }
      if (jtag_.Decompress(image_.Data() + data, remaining, s.owned, length, version_) != length)
        return kJtagUnreadableImage;
      s.size = static_cast<int32_t>(length * 8);
    } else if ((attribute & 0x1E) == 0x0C || (attribute & 0x1C) == 0x1C) {  // initial data in the image
      const int64_t bytes = StorageBytes(attribute, s.size);
      if (!image_.Holds(data, bytes)) return kJtagUnreadableImage;
      s.image = bytes > 0 ? image_.Data() + data : nullptr;
    } else if ((attribute & 0x0C) == 0x08) {  // array without initial data
      const int64_t bytes = StorageBytes(attribute, s.size);
      if (bytes > 0) return Own(&s, bytes);
    }
    return kJtagSuccess;
  }

  // The next procedure of the chain that runs becomes current; none left
  // ends the run (with exit code 0 once a procedure has run).
  int EnterNextProcedure() {
    const bool anyRan = chainPosition_ >= 0;
    for (++chainPosition_; chainPosition_ < chainLength_; ++chainPosition_) {
      const uint32_t p = chain_[chainPosition_];
      if (!ProcedureRuns(procedureAttributes_[p])) continue;
      uint32_t offset = 0;
      image_.Word32(ProcedureEntry(p) + 9, &offset);
      const int64_t target = code_ + static_cast<int64_t>(offset);
      if (target < code_ || target >= end_) return kJtagBoundsError;
      pc_ = target;
      return kJtagSuccess;
    }
    ended_ = true;
    if (anyRan) SetExitCode(0);
    return kJtagSuccess;
  }

  void SetExitCode(int32_t code) {
    exitCode_ = code;
    exitCodeSet_ = true;
  }

  // ---- the stack
  bool Need(int n) const { return depth_ >= n; }
  int Push(int32_t value) {
    if (depth_ >= kStackEntries) return kJtagStackError;
    stack_[depth_++] = value;
    return kJtagSuccess;
  }
  int32_t Pop() { return stack_[--depth_]; }
  int32_t& Top() { return stack_[depth_ - 1]; }
  int32_t& Below(int n) { return stack_[depth_ - 1 - n]; }
  // Swaps the top with the entry n below it.
  int SwapAt(int64_t n) {
    if (n < 0 || !Need(static_cast<int>(std::min<int64_t>(n + 1, kStackEntries + 1)))) return kJtagStackError;
    std::swap(Top(), Below(static_cast<int>(n)));
    return kJtagSuccess;
  }
  // Pushes a copy of the entry n below the top.
  int DupAt(int64_t n) {
    if (n < 0 || !Need(static_cast<int>(std::min<int64_t>(n + 1, kStackEntries + 1)))) return kJtagStackError;
    return Push(Below(static_cast<int>(n)));
  }

  // ---- control transfers
  int JumpTo(int32_t offset) {
    const int64_t target = code_ + static_cast<int64_t>(offset);
    if (target < code_ || target >= end_) return kJtagBoundsError;
    pc_ = target;
    return kJtagSuccess;
  }

  // ---- symbols and arrays
  int SymbolAt(int32_t id, Symbol** symbol) {
    if (static_cast<uint32_t>(id) >= static_cast<uint64_t>(symbolCount_)) return kJtagUnreadableImage;
    *symbol = &symbols_[static_cast<uint32_t>(id)];
    return kJtagSuccess;
  }

  // A write needs an array the run owns, of the kind wanted (mask 0x1C):
  // in version 2 an array still in the image is copied first; in version 1
  // it cannot be written.
  int PrepareWrite(Symbol* s, uint8_t kind) {
    if (s->image != nullptr) {
      if (version_ == 1) return kJtagBoundsError;
      const BYTE* image = s->image;
      const int status = Own(s, StorageBytes(s->attribute, s->size));
      if (status != kJtagSuccess) return status;
      if ((s->attribute & kAttributeInteger) != 0) {
        for (int64_t i = 0; i < s->size; ++i) WriteHost(s->owned + 4 * i, ReadBigEndian(image + 4 * i));
      } else {
        std::memcpy(s->owned, image, static_cast<size_t>(s->ownedBytes));
      }
      s->attribute = static_cast<uint8_t>((s->attribute | 0x01) & ~kAttributeInitialised);
    }
    return (s->attribute & 0x1C) == kind ? kJtagSuccess : kJtagBoundsError;
  }

  // An integer array element (the caller has checked the index).
  static int32_t Element(const Symbol& s, int64_t i) {
    return s.owned != nullptr ? ReadHost(s.owned + 4 * i) : ReadBigEndian(s.image + 4 * i);
  }

  int Resize(Symbol* s, int32_t size) {
    if ((s->attribute & kAttributeArray) == 0) return kJtagBoundsError;
    if (size <= s->size) return kJtagSuccess;
    const int status = Own(s, StorageBytes(s->attribute, size));
    if (status == kJtagSuccess) s->size = size;
    return status;
  }

  // ---- JTAG statements
  // An integer scan or preamble of count bits (0 to 32).
  static bool IntegerCount(int32_t count) { return count >= 0 && count <= 32; }

  // A preamble or postamble with data is bounded by its array (or is an
  // integer's 32 bits); without data it is ones of a count the program
  // names, which nothing in the image backs, so it is kept to
  // kMaxOnesAmbleBits.
  int Amble(bool ir, bool post, int count, int start, const BYTE* bits) {
    if (bits == nullptr && count > kMaxOnesAmbleBits) return kJtagOutOfMemory;
    if (ir) return post ? jtag_.SetIrPostamble(count, start, bits) : jtag_.SetIrPreamble(count, start, bits);
    return post ? jtag_.SetDrPostamble(count, start, bits) : jtag_.SetDrPreamble(count, start, bits);
  }

  int Step(uint8_t op, const int32_t* args);
  int StepArray(uint8_t op, const int32_t* args);

  CAlteraJtagConfig& jtag_;
  const JamImage& image_;
  const JamHeader h_;
  const int version_;
  const int64_t storageBudget_;
  int64_t ownedTotal_ = 0;  // bytes the symbols own now
  HeapArray<Symbol> symbols_;
  int64_t symbolCount_ = 0;
  HeapArray<uint8_t> procedureAttributes_;
  HeapArray<uint32_t> chain_;
  int64_t chainLength_ = 0;
  int64_t chainPosition_ = -1;
  int64_t code_ = 0;
  int64_t end_ = 0;
  int64_t pc_ = 0;
  int32_t stack_[kStackEntries] = {};
  int depth_ = 0;
  bool ended_ = false;
  bool exitCodeSet_ = false;
  int32_t exitCode_ = 0;
};

int JamRun::Step(uint8_t op, const int32_t* args) {
  // Binary operators take the entry below the top as their left operand.
  auto binary = [this](auto f) -> int {
    if (!Need(2)) return kJtagStackError;
    const int32_t right = Pop();
    int32_t& left = Top();
    return f(left, right);
  };
  switch (op) {
    case kOpNop:
    case kOpPrint:
    case kOpPrintString:
      return kJtagSuccess;
    case kOpDup:
      return DupAt(0);
    case kOpSwap:
      return SwapAt(1);
    case kOpAdd:
      return binary([](int32_t& a, int32_t b) { return a = Wrap(uint32_t(a) + uint32_t(b)), kJtagSuccess; });
    case kOpSub:
      return binary([](int32_t& a, int32_t b) { return a = Wrap(uint32_t(a) - uint32_t(b)), kJtagSuccess; });
    case kOpMultiply:
      return binary([](int32_t& a, int32_t b) { return a = Wrap(uint32_t(a) * uint32_t(b)), kJtagSuccess; });
    case kOpDivide:
    case kOpModulo: {
      const bool divide = op == kOpDivide;
      return binary([divide](int32_t& a, int32_t b) {
        if (b == 0) return kJtagBoundsError;
        if (b == -1) {  // INT32_MIN / -1 wraps to itself
          a = divide ? Wrap(0u - uint32_t(a)) : 0;
        } else {
          a = divide ? a / b : a % b;
        }
        return kJtagSuccess;
      });
    }
    case kOpShiftLeft:
      return binary([](int32_t& a, int32_t b) { return a = Wrap(uint32_t(a) << (b & 31)), kJtagSuccess; });
    case kOpShiftRight:
      return binary([](int32_t& a, int32_t b) { return a >>= (b & 31), kJtagSuccess; });
    case kOpAnd:
      return binary([](int32_t& a, int32_t b) { return a &= b, kJtagSuccess; });
    case kOpOr:
      return binary([](int32_t& a, int32_t b) { return a |= b, kJtagSuccess; });
    case kOpXor:
      return binary([](int32_t& a, int32_t b) { return a ^= b, kJtagSuccess; });
    case kOpGreater:
      return binary([](int32_t& a, int32_t b) { return a = a > b ? 1 : 0, kJtagSuccess; });
    case kOpLess:
      return binary([](int32_t& a, int32_t b) { return a = a < b ? 1 : 0, kJtagSuccess; });
    case kOpEqual:
      return binary([](int32_t& a, int32_t b) { return a = a == b ? 1 : 0, kJtagSuccess; });
    case kOpNot:
    case kOpInvert:
    case kOpAbsolute: {
      if (!Need(1)) return kJtagStackError;
      int32_t& a = Top();
      if (op == kOpNot) a = a == 0 ? 1 : 0;
      else if (op == kOpInvert) a = ~a;
      else if (a < 0) a = Wrap(0u - uint32_t(a));
      return kJtagSuccess;
    }
    case kOpReturn: {
      if (depth_ == 0) return version_ == 1 ? kJtagStackError : EnterNextProcedure();
      const int64_t target = code_ + static_cast<int64_t>(Pop());
      if (target <= code_ || target >= end_) return kJtagBoundsError;
      pc_ = target;
      return kJtagSuccess;
    }
    case kOpMaskedCompare: {
      // a, b and the mask on top of the count; the count is replaced by
      // whether a and b agree in the mask's low count bits.
      if (!Need(4)) return kJtagStackError;
      const uint32_t a = static_cast<uint32_t>(Pop());
      const uint32_t b = static_cast<uint32_t>(Pop());
      const uint32_t mask = static_cast<uint32_t>(Pop());
      const int32_t count = Top();
      if (count < 1 || count > 32) return kJtagBoundsError;
      const uint32_t used = mask & (0xFFFFFFFFu >> (32 - count));
      Top() = (a & used) == (b & used) ? 1 : 0;
      return kJtagSuccess;
    }
    case kOpPrintInteger:
    case kOpPrintCharacter:
    case kOpPop:
      if (!Need(1)) return kJtagStackError;
      Pop();
      return kJtagSuccess;
    case kOpDrScanInteger:
    case kOpIrScanInteger:
    case kOpDrScanIntegerCapture:
    case kOpIrScanIntegerCapture: {
      // The data on top of the bit count; a capturing scan leaves the
      // captured bits in the count's place.
      if (!Need(2)) return kJtagStackError;
      const bool ir = op == kOpIrScanInteger || op == kOpIrScanIntegerCapture;
      const bool capture = op == kOpDrScanIntegerCapture || op == kOpIrScanIntegerCapture;
      BYTE bits[4];
      IntegerBits(Pop(), bits);
      const int32_t count = capture ? Top() : Pop();
      if (!IntegerCount(count)) return kJtagBoundsError;
      if (!capture) return ir ? jtag_.IrScan(count, bits, 0) : jtag_.DrScan(count, bits, 0);
      const int status =
          ir ? jtag_.IrScanCapture(count, bits, 0, bits, 0) : jtag_.DrScanCapture(count, bits, 0, bits, 0);
      if (status == kJtagSuccess) Top() = BitsInteger(bits);
      return status;
    }
    case kOpDrPreamble:
    case kOpDrPostamble:
    case kOpIrPreamble:
    case kOpIrPostamble: {
      if (!Need(1)) return kJtagStackError;
      return Amble(op >= kOpIrPreamble, op == kOpDrPostamble || op == kOpIrPostamble, Pop(), 0, nullptr);
    }
    case kOpDrPreambleInteger:
    case kOpDrPostambleInteger:
    case kOpIrPreambleInteger:
    case kOpIrPostambleInteger: {
      // The bit count on top of the data.
      if (!Need(2)) return kJtagStackError;
      const int32_t count = Pop();
      BYTE bits[4];
      IntegerBits(Pop(), bits);
      if (!IntegerCount(count)) return kJtagBoundsError;
      return Amble(op >= kOpIrPreambleInteger, op == kOpDrPostambleInteger || op == kOpIrPostambleInteger, count, 0,
                   bits);
    }
    case kOpExit:
      if (!Need(1)) return kJtagStackError;
      SetExitCode(Pop());
      ended_ = true;
      return kJtagSuccess;
    case kOpShuffle: {
      // SWP, SWPN 7, SWP, SWPN 6, DUPN 8, SWPN 2, SWP, DUPN 6, DUPN 6.
      int status = kJtagSuccess;
      for (int n : {1, 7, 1, 6}) {
        if (status == kJtagSuccess) status = SwapAt(n);
      }
      if (status == kJtagSuccess) status = DupAt(8);
      for (int n : {2, 1}) {
        if (status == kJtagSuccess) status = SwapAt(n);
      }
      for (int k = 0; k < 2 && status == kJtagSuccess; ++k) status = DupAt(6);
      return status;
    }
    case kOpPushZero:
      return Push(0);
    case kOpPushLiteral:
      return Push(args[0]);
    case kOpJump:
      return JumpTo(args[0]);
    case kOpCall: {
      const int status = Push(static_cast<int32_t>(pc_ - code_));
      return status != kJtagSuccess ? status : JumpTo(args[0]);
    }
    case kOpStateIntermediate:
    case kOpState:
      return jtag_.GotoState(args[0]);
    case kOpIrStop:
      return jtag_.SetIrStopState(args[0]);
    case kOpDrStop:
      return jtag_.SetDrStopState(args[0]);
    case kOpSwapAt:
      return SwapAt(int64_t{args[0]});
    case kOpDupAt:
      return DupAt(int64_t{args[0]});
    case kOpJumpIfZero:
      if (!Need(1)) return kJtagStackError;
      return Pop() == 0 ? JumpTo(args[0]) : kJtagSuccess;
    case kOpExportInteger:
      if (!Need(1)) return kJtagStackError;
      Pop();
      return kJtagSuccess;
    case kOpExportBits:
      if (!Need(3)) return kJtagStackError;
      if (version_ == 1) return kJtagUnknownOpcode;
      depth_ -= 3;
      return kJtagSuccess;
    case kOpWait: {
      // The clock count on top of the time; version 2 adds two values that
      // are not used.
      if (!Need(version_ == 1 ? 2 : 4)) return kJtagStackError;
      const int32_t cycles = Pop();
      const int32_t microseconds = Pop();
      if (version_ == 2) depth_ -= 2;
      int status = kJtagSuccess;
      if (cycles != 0) status = jtag_.WaitCycles(cycles, args[0]);
      if (status == kJtagSuccess && microseconds != 0) status = jtag_.WaitMicroseconds(microseconds, args[0]);
      if (status == kJtagSuccess && args[1] != args[0]) status = jtag_.GotoState(args[1]);
      return status;
    }
    default:
      return StepArray(op, args);
  }
}

// The instructions that name symbols.
int JamRun::StepArray(uint8_t op, const int32_t* args) {
  Symbol* s = nullptr;
  switch (op) {
    case kOpPushVariable:
    case kOpPopVariable:
    case kOpNext:
    case kOpPopElement:
    case kOpPopBits:
    case kOpDrScan:
    case kOpIrScan:
    case kOpDrPreambleArray:
    case kOpDrPostambleArray:
    case kOpIrPreambleArray:
    case kOpIrPostambleArray:
    case kOpPushElement:
    case kOpPushBits:
    case kOpResize:
    case kOpCopy:
    case kOpDrScanCapture:
    case kOpIrScanCapture:
    case kOpCompareArrays: {
      const int status = SymbolAt(args[0], &s);
      if (status != kJtagSuccess) return status;
      break;
    }
    default:
      return kJtagUnknownOpcode;
  }

  switch (op) {
    case kOpPushVariable:
      return Push(s->value);
    case kOpPopVariable:
      if (!Need(1)) return kJtagStackError;
      s->value = Pop();
      return kJtagSuccess;
    case kOpNext: {
      // Step on top, then the end value, then the loop's code offset.
      if (!Need(3)) return kJtagStackError;
      const int32_t step = Below(0), last = Below(1), top = Below(2);
      const bool done = step < 0 ? s->value <= last : s->value >= last;
      if (done) {
        depth_ -= 3;
        return kJtagSuccess;
      }
      s->value = Wrap(uint32_t(s->value) + uint32_t(step));
      return JumpTo(top);
    }
    case kOpPopElement: {
      // The index on top of the value.
      if (!Need(2)) return kJtagStackError;
      int status = PrepareWrite(s, 0x18);
      if (status != kJtagSuccess) return status;
      const int32_t index = Pop();
      const int32_t value = Pop();
      if (index < 0 || index >= s->size || !HasStorage(*s)) return kJtagBoundsError;
      WriteHost(s->owned + 4 * int64_t{index}, value);
      return kJtagSuccess;
    }
    case kOpPopBits: {
      // The bit count on top of the start index, then the value whose low
      // bits go to the array.
      if (!Need(3)) return kJtagStackError;
      const int status = PrepareWrite(s, 0x08);
      if (status != kJtagSuccess) return status;
      const int32_t count = Pop();
      const int32_t index = Pop();
      const uint32_t value = static_cast<uint32_t>(Pop());
      if (!IntegerCount(count) || !BitRangeInside(*s, index, count)) return kJtagBoundsError;
      for (int i = 0; i < count; ++i) PutBit(s->owned, int64_t{index} + i, (value >> i) & 1);
      return kJtagSuccess;
    }
    case kOpDrScan:
    case kOpIrScan:
    case kOpDrPreambleArray:
    case kOpDrPostambleArray:
    case kOpIrPreambleArray:
    case kOpIrPostambleArray: {
      // The start index on top of the bit count.
      if (!Need(2)) return kJtagStackError;
      const int32_t start = Pop();
      const int32_t count = Pop();
      if (!BitRangeInside(*s, start, count)) return kJtagBoundsError;
      const BYTE* bits = Storage(*s);
      if (op == kOpDrScan) return jtag_.DrScan(count, bits, start);
      if (op == kOpIrScan) return jtag_.IrScan(count, bits, start);
      return Amble(op >= kOpIrPreambleArray, op == kOpDrPostambleArray || op == kOpIrPostambleArray, count, start,
                   bits);
    }
    case kOpPushElement: {
      // The index on top, replaced by the element.
      if (!Need(1)) return kJtagStackError;
      const uint8_t kind = s->attribute & 0x1F;
      if (kind != 0x19 && kind != 0x1C) return kJtagBoundsError;
      const int32_t index = Top();
      if (index < 0 || index >= s->size || !HasStorage(*s)) return kJtagBoundsError;
      Top() = Element(*s, index);
      return kJtagSuccess;
    }
    case kOpPushBits: {
      // The bit count on top of the start index, which is replaced by the
      // bits (the first in bit 0).
      if (!Need(2)) return kJtagStackError;
      if ((s->attribute & 0x18) != 0x08) return kJtagBoundsError;
      const int32_t count = Pop();
      const int32_t index = Top();
      if (!IntegerCount(count) || !BitRangeInside(*s, index, count)) return kJtagBoundsError;
      uint32_t value = 0;
      for (int i = 0; i < count; ++i) value |= static_cast<uint32_t>(GetBit(Storage(*s), int64_t{index} + i)) << i;
      Top() = Wrap(value);
      return kJtagSuccess;
    }
    case kOpResize:
      if (!Need(1)) return kJtagStackError;
      return Resize(s, Pop());
    case kOpCopy: {
      // Destination (argument 0) and source (argument 1); the bit count on
      // top of the destination index, then the source index.
      Symbol* source = nullptr;
      int status = SymbolAt(args[1], &source);
      if (status != kJtagSuccess) return status;
      if (!Need(3)) return kJtagStackError;
      status = PrepareWrite(s, 0x08);
      if (status != kJtagSuccess) return status;
      const int32_t count = Pop();
      const int32_t to = Pop();
      const int32_t from = Pop();
      if (!BitRangeInside(*s, to, count) || !BitRangeInside(*source, from, count)) return kJtagBoundsError;
      const BYTE* in = Storage(*source);
      // Overlapping ranges of one array copy as if through a buffer.
      if (in == s->owned && to > from) {
        for (int64_t i = count - 1; i >= 0; --i) PutBit(s->owned, to + i, GetBit(in, from + i));
      } else {
        for (int64_t i = 0; i < count; ++i) PutBit(s->owned, to + i, GetBit(in, from + i));
      }
      return kJtagSuccess;
    }
    case kOpDrScanCapture:
    case kOpIrScanCapture: {
      // Source (argument 0) and capture array (argument 1); the capture
      // index on top of the source index, then the bit count.
      Symbol* capture = nullptr;
      int status = SymbolAt(args[1], &capture);
      if (status != kJtagSuccess) return status;
      if (!Need(3)) return kJtagStackError;
      status = PrepareWrite(capture, 0x08);
      if (status != kJtagSuccess) return status;
      const int32_t captureStart = Pop();
      const int32_t start = Pop();
      const int32_t count = Pop();
      if (!BitRangeInside(*s, start, count) || !BitRangeInside(*capture, captureStart, count)) return kJtagBoundsError;
      const BYTE* bits = Storage(*s);
      return op == kOpDrScanCapture ? jtag_.DrScanCapture(count, bits, start, capture->owned, captureStart)
                                    : jtag_.IrScanCapture(count, bits, start, capture->owned, captureStart);
    }
    case kOpCompareArrays: {
      // Source, data and mask arrays (arguments 0 to 2); the source index on
      // top of the bit count, the data index and the mask index, which is
      // replaced by 1 when source and data agree in every masked bit.
      Symbol* data = nullptr;
      Symbol* mask = nullptr;
      int status = SymbolAt(args[1], &data);
      if (status == kJtagSuccess) status = SymbolAt(args[2], &mask);
      if (status != kJtagSuccess) return status;
      if (!Need(4)) return kJtagStackError;
      const int32_t sourceIndex = Pop();
      const int32_t count = Pop();
      const int32_t dataIndex = Pop();
      const int32_t maskIndex = Top();
      if (!BitRangeInside(*s, sourceIndex, count) || !BitRangeInside(*data, dataIndex, count) ||
          !BitRangeInside(*mask, maskIndex, count))
        return kJtagBoundsError;
      int agree = 1;
      for (int64_t i = 0; i < count && agree != 0; ++i) {
        if (GetBit(Storage(*mask), maskIndex + i) != 0 &&
            GetBit(Storage(*s), sourceIndex + i) != GetBit(Storage(*data), dataIndex + i))
          agree = 0;
      }
      Top() = agree;
      return kJtagSuccess;
    }
    default:
      return kJtagUnknownOpcode;
  }
}

}  // namespace

int CAlteraJtagConfig::ExecuteJbc(int resetAtEnd, int* errorAddress, int* exitCode, int* formatVersion) {
  const JamImage image(m_pProgram, m_nProgramLength);
  JamHeader header;
  int status = ReadJamHeader(image, &header, formatVersion);
  if (status != kJtagSuccess) return status;
  JamRun run(*this, image, header);
  status = run.CheckSections();
  if (status == kJtagSuccess) status = run.Load();
  if (status == kJtagSuccess && header.version == 1 && m_ppszInitList != nullptr)
    status = run.ApplyInitList(m_ppszInitList);
  if (status != kJtagSuccess) return status;

  InitJtag();
  status = run.Start(m_pszAction, m_ppszInitList);
  if (status == kJtagSuccess) status = run.Execute(errorAddress);
  if (run.ExitCodeSet() && exitCode != nullptr) *exitCode = run.ExitCode();
  ReleaseJtag(resetAtEnd);
  return status;
}
