// Reading byte-code images (JamImage.h) and the read-only queries of
// CAlteraJtagConfig on the program it holds: CheckCrc, GetFileInfo,
// GetActionInfo and GetNote.
#include <algorithm>
#include <cstring>

#include "sdk/jtag/AlteraJtagConfig.h"
#include "sdk/jtag/JamImage.h"
#include "sdk/jtag/JtagMemory.h"

// The caller's header is written only once every field has been read, so a failure leaves it
// untouched. The version is different: it is set from the signature's low bit before the signature
// is checked, so it can hold 1 or 2 even when the image is then rejected.
int ReadJamHeader(const JamImage& image, JamHeader* header, int* version) {
  if (image.Length() < kJamMinimumImageBytes) return kJtagUnreadableImage;
  uint32_t signature = 0;
  image.Word32(0, &signature);
  const int v = static_cast<int>(signature & 1);
  if (version != nullptr) *version = v + 1;
  if (signature != kJamSignatureVersion1 && signature != kJamSignatureVersion2) return kJtagUnreadableImage;
  // Version 2 has two extra words after the signature, for the action and procedure tables, and
  // two extra counts further on. Fields after the first pair move by d, fields after both by 2 *
  // d. The string table offset is thus read at 4 in version 1 and at 12 in version 2, the note
  // count at 44 and 60.
  const int64_t d = 8 * v;
  JamHeader h;
  h.version = v + 1;
  struct Field {
    int64_t offset;
    uint32_t* value;
  };
  const Field fields[] = {
      {4 + d, &h.stringTable},     {8 + d, &h.noteStrings},      {12 + d, &h.noteTable},
      {16 + d, &h.symbolTable},    {20 + d, &h.dataSection},     {24 + d, &h.codeSection},
      {28 + d, &h.debugSection},   {32 + d, &h.crcOffset},       {44 + 2 * d, &h.noteCount},
      {48 + 2 * d, &h.symbolCount},
  };
  for (const Field& f : fields) {
    if (!image.Word32(f.offset, f.value)) return kJtagUnreadableImage;  // a version-2 header cut short
  }
  if (h.version == 2) {
    if (!image.Word32(4, &h.actionTable) || !image.Word32(8, &h.procedureTable) ||
        !image.Word32(40 + d, &h.actionCount) || !image.Word32(44 + d, &h.procedureCount))
      return kJtagUnreadableImage;
  }
  *header = h;
  return kJtagSuccess;
}

// A version 1 image passes at once, as its header has no action or procedure table. The products
// are 64-bit, so a huge 32-bit count cannot wrap round to a small size.
bool JamTablesInside(const JamImage& image, const JamHeader& header) {
  constexpr int64_t kActionBytes = 12, kProcedureBytes = 13;
  return header.version != 2 ||
         (image.Holds(header.actionTable, kActionBytes * static_cast<int64_t>(header.actionCount)) &&
          image.Holds(header.procedureTable, kProcedureBytes * static_cast<int64_t>(header.procedureCount)));
}

// Bitwise CRC-16, low bit first, with a start value of 0xFFFF and an inverted result. For a length
// of 0 it returns 0.
uint16_t JamCrc16(const BYTE* data, size_t length) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
  }
  return static_cast<uint16_t>(~crc);
}

// The text a is measured by length and needs no terminator, while b must have one. Only ASCII
// letters are folded. With a = "ab", length 2 and b = "ABC" the loop passes, but b[2] is 'C', so a
// mere prefix does not match.
bool JamSameNameNoCase(const char* a, size_t length, const char* b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < length; ++i) {
    if (b[i] == '\0' || lower(a[i]) != lower(b[i])) return false;
  }
  return b[length] == '\0';
}

namespace {

// Copies at most maxLength - 1 bytes of text and always a terminator.
void CopyText(char* destination, const char* text, int maxLength) {
  // A maxLength of 0 must stop here, because the unsigned subtraction below would wrap to a huge
  // limit.
  if (destination == nullptr || maxLength <= 0) return;
  const size_t n = std::min(std::strlen(text), static_cast<size_t>(maxLength) - 1);
  std::memcpy(destination, text, n);
  destination[n] = '\0';
}

// These strides must agree with the sizes used in JamTablesInside, since GetActionInfo relies on
// that check for its own reads.
constexpr int64_t kActionEntryBytes = 12;
constexpr int64_t kProcedureEntryBytes = 13;
constexpr int64_t kNoteEntryBytes = 8;

}  // namespace

int CAlteraJtagConfig::CheckCrc(uint16_t* storedCrc, uint16_t* computedCrc) {
  const JamImage image(m_pProgram, m_nProgramLength);
  JamHeader header;
  if (ReadJamHeader(image, &header, nullptr) != kJtagSuccess) return kJtagUnreadableImage;
  uint32_t stored = 0;
  // This read also bounds the next step: once the stored value is found inside the image, all
  // bytes before it, which the CRC covers, are inside too.
  if (!image.Word16(header.crcOffset, &stored)) return kJtagUnreadableImage;
  const uint16_t computed = JamCrc16(image.Data(), header.crcOffset);
  // Both values are handed out on a mismatch as well, so a caller can report them.
  if (storedCrc != nullptr) *storedCrc = static_cast<uint16_t>(stored);
  if (computedCrc != nullptr) *computedCrc = computed;
  return stored == computed ? kJtagSuccess : kJtagCrcMismatch;
}

int CAlteraJtagConfig::GetFileInfo(int* formatVersion, int* actionCount, int* procedureCount) {
  const JamImage image(m_pProgram, m_nProgramLength);
  JamHeader header;
  const int status = ReadJamHeader(image, &header, nullptr);
  if (status != kJtagSuccess) return status;
  // Counts that the image's tables cannot hold are not passed on: a caller
  // would walk them.
  if (!JamTablesInside(image, header)) return kJtagUnreadableImage;
  if (formatVersion != nullptr) *formatVersion = header.version;
  // For version 1 the two counts are left as the caller set them, and the call still succeeds.
  if (header.version == 2) {
    if (actionCount != nullptr) *actionCount = static_cast<int>(header.actionCount);
    if (procedureCount != nullptr) *procedureCount = static_cast<int>(header.procedureCount);
  }
  return kJtagSuccess;
}

int CAlteraJtagConfig::GetActionInfo(int index, const char** name, const char** description,
                                     JbcProcedureInfo** procedures) {
  const JamImage image(m_pProgram, m_nProgramLength);
  JamHeader h;
  if (ReadJamHeader(image, &h, nullptr) != kJtagSuccess || h.version != 2) return kJtagUnreadableImage;
  // Both tables inside the image bound the chain walk below by the image's
  // length, not by a count the header may make up.
  if (!JamTablesInside(image, h)) return kJtagUnreadableImage;
  if (index < 0 || static_cast<uint32_t>(index) >= h.actionCount) return kJtagUnreadableImage;
  const int64_t entry = h.actionTable + kActionEntryBytes * index;
  uint32_t nameOffset = 0, descriptionOffset = 0, first = 0;
  if (!image.Word32(entry, &nameOffset) || !image.Word32(entry + 4, &descriptionOffset) ||
      !image.Word32(entry + 8, &first))
    return kJtagUnreadableImage;
  const char* actionName = image.String(static_cast<int64_t>(h.stringTable) + nameOffset);
  if (actionName == nullptr) return kJtagUnreadableImage;

  // The whole chain is checked before a record is made: every index inside
  // the table, every name inside the image, no procedure visited twice.
  int64_t steps = 0;
  for (uint32_t p = first;;) {
    // A chain without repeats has at most procedureCount steps, so one more proves a loop. With 3
    // procedures and the chain 0, 1, 2, 1, the fourth step makes steps 4 and the action is
    // refused.
    if (p >= h.procedureCount || ++steps > static_cast<int64_t>(h.procedureCount)) return kJtagUnreadableImage;
    const int64_t at = h.procedureTable + kProcedureEntryBytes * static_cast<int64_t>(p);
    uint32_t procName = 0, next = 0;
    uint8_t attribute = 0;
    if (!image.Word32(at, &procName) || !image.Word32(at + 4, &next) || !image.Byte(at + 8, &attribute) ||
        image.String(static_cast<int64_t>(h.stringTable) + procName) == nullptr)
      return kJtagUnreadableImage;
    // A next index of 0 ends the chain, so procedure 0 can only be its first member.
    if (next == 0) break;
    p = next;
  }

  if (name != nullptr) *name = actionName;
  const int64_t descriptionAt = static_cast<int64_t>(h.stringTable) + descriptionOffset;
  // A description must start before the note strings. Otherwise the caller's pointer stays
  // unchanged and the call goes on, unlike a bad name, which fails it.
  if (description != nullptr && descriptionAt < h.noteStrings) {
    const char* text = image.String(descriptionAt);
    if (text != nullptr) *description = text;
  }
  if (procedures == nullptr) return kJtagSuccess;
  // New records are appended to whatever list the caller passes, so *procedures must be null or a
  // valid list beforehand.
  JbcProcedureInfo** tail = procedures;
  while (*tail != nullptr) tail = &(*tail)->next;
  for (uint32_t p = first;;) {
    const int64_t at = h.procedureTable + kProcedureEntryBytes * static_cast<int64_t>(p);
    uint32_t procName = 0, next = 0;
    uint8_t attribute = 0;
    // The results need no check, as the first walk read these same offsets successfully.
    image.Word32(at, &procName);
    image.Word32(at + 4, &next);
    image.Byte(at + 8, &attribute);
    auto* record = reinterpret_cast<JbcProcedureInfo*>(JtagAllocate(sizeof(JbcProcedureInfo)));
    // Records linked in earlier rounds stay on the caller's list, so after this failure the list
    // may hold part of the chain.
    if (record == nullptr) return kJtagOutOfMemory;
    record->name = image.String(static_cast<int64_t>(h.stringTable) + procName);
    record->attributes = attribute & 0x03;
    record->next = nullptr;
    *tail = record;
    tail = &record->next;
    if (next == 0) break;
    p = next;
  }
  return kJtagSuccess;
}

// With an index, key and value are both outputs of maxLength bytes, and the index moves on.
// Starting at 0 and calling until kJtagNotFound visits the notes in order. With a null index, key
// is the name to look up, ignoring case, and only value is written.
int CAlteraJtagConfig::GetNote(int* index, char* key, char* value, int maxLength) {
  const JamImage image(m_pProgram, m_nProgramLength);
  JamHeader h;
  if (ReadJamHeader(image, &h, nullptr) != kJtagSuccess) return kJtagUnreadableImage;
  if (h.noteCount == 0) return kJtagNotFound;
  if (!image.Holds(h.noteTable, kNoteEntryBytes * static_cast<int64_t>(h.noteCount))) return kJtagUnreadableImage;
  // The key and value texts of note i, or false when one lies outside the image.
  auto note = [&](uint32_t i, const char** noteKey, const char** noteValue) {
    uint32_t keyOffset = 0, valueOffset = 0;
    // The Holds check above covers the whole table, so for i below noteCount both reads lie inside
    // the image.
    image.Word32(h.noteTable + kNoteEntryBytes * static_cast<int64_t>(i), &keyOffset);
    image.Word32(h.noteTable + kNoteEntryBytes * static_cast<int64_t>(i) + 4, &valueOffset);
    *noteKey = image.String(static_cast<int64_t>(h.noteStrings) + keyOffset);
    *noteValue = image.String(static_cast<int64_t>(h.noteStrings) + valueOffset);
    return *noteKey != nullptr && *noteValue != nullptr;
  };

  const char* noteKey = nullptr;
  const char* noteValue = nullptr;
  if (index != nullptr) {
    if (*index < 0 || static_cast<uint32_t>(*index) >= h.noteCount) return kJtagNotFound;
    if (!note(static_cast<uint32_t>(*index), &noteKey, &noteValue)) return kJtagUnreadableImage;
    CopyText(key, noteKey, maxLength);
    CopyText(value, noteValue, maxLength);
    // The index advances only on success, so repeating the call after an unreadable note meets the
    // same note again.
    ++*index;
    return kJtagSuccess;
  }
  if (key == nullptr) return kJtagNotFound;
  for (uint32_t i = 0; i < h.noteCount; ++i) {
    // An unreadable note ahead of the match ends the search with an error. Among notes with equal
    // keys, the first wins.
    if (!note(i, &noteKey, &noteValue)) return kJtagUnreadableImage;
    if (JamSameNameNoCase(key, std::strlen(key), noteKey)) {
      CopyText(value, noteValue, maxLength);
      return kJtagSuccess;
    }
  }
  return kJtagNotFound;
}
