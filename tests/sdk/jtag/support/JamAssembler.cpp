// The test assembler and compressor of Jam STAPL byte code (see
// JamAssembler.h).
#include "tests/sdk/jtag/support/JamAssembler.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <unordered_map>

namespace qmjtagtest {

// ------------------------------------------------------------ CRC

uint16_t JamTestCrc16(const uint8_t* data, size_t length) {
  // Table-free, a bit at a time, reflected.
  uint32_t crc = 0xFFFF;
  // Bits enter lowest first and the register shifts right, so 0x8408 is the polynomial 0x1021
  // mirrored. With length 0 the loop is skipped and the result is 0xFFFF ^ 0xFFFF = 0.
  for (size_t i = 0; i < length; ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      const uint32_t in = (data[i] >> bit) & 1u;
      // Taken before the shift, because the shift drops the bit that decides whether the
      // polynomial is applied.
      const uint32_t low = (crc ^ in) & 1u;
      crc >>= 1;
      if (low != 0) crc ^= 0x8408;
    }
  }
  return static_cast<uint16_t>(crc ^ 0xFFFF);
}

// ------------------------------------------------------------ compressor

namespace {

// Packs bit fields into bytes, lowest bit first. used_ counts the bits taken in the last byte, and
// 0 means the next bit opens a new byte. Put(1, 1) then Put(5, 3) sets bits 0, 1 and 3, giving
// 0x0B.
class BitWriter {
 public:
  // bits may be at most 32, or the shift of value is undefined. Bits of value above that count are
  // dropped without notice.
  void Put(uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) {
      if (used_ == 0) bytes_.push_back(0);
      if ((value >> i) & 1u) bytes_.back() = static_cast<uint8_t>(bytes_.back() | (1u << used_));
      used_ = (used_ + 1) % 8;
    }
  }
  // Moves the bytes out without resetting used_, so the writer is finished after this call. Unused
  // high bits of the last byte stay 0.
  JamBytes Take() { return std::move(bytes_); }

 private:
  JamBytes bytes_;
  int used_ = 0;
};

// The smallest width, at least 1, that can hold the values 0 to n: n = 0 or 1 gives 1, 3 gives 2,
// 4 gives 3.
int BitsFor(size_t n) {
  int bits = 1;
  while ((size_t{1} << bits) <= n) ++bits;
  return bits;
}

}  // namespace

// Greedy compressor. After the total size come items, each led by one flag bit: 1 for a back
// reference (distance, then an 8-bit length), 0 for a group of up to three plain bytes. At each
// position the longest match among the recent candidates is taken, with no look-ahead for a better
// one later.
JamBytes JamCompress(const JamBytes& data, int version) {
  const size_t window = static_cast<size_t>(JamWindow(version));
  BitWriter out;
  out.Put(static_cast<uint32_t>(data.size()), 32);
  // Earlier positions of every 3-byte prefix, newest last.
  std::unordered_map<uint32_t, std::vector<size_t>> seen;
  // Reads three bytes from i on, so callers must first check that i + 3 does not pass the end of
  // data.
  auto key = [&](size_t i) { return (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2]; };
  // Positions inside a match are recorded too, so that a later match can start in the middle of an
  // earlier one.
  auto remember = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      if (i + 3 <= data.size()) seen[key(i)].push_back(i);
  };
  size_t pos = 0;
  while (pos < data.size()) {
    size_t bestLength = 0, bestDistance = 0;
    if (pos + 3 <= data.size()) {
      auto it = seen.find(key(pos));
      if (it != seen.end()) {
        // A reference can go back no further than the bytes already emitted, nor beyond the window
        // of this version.
        const size_t reach = std::min(pos, window);
        int tries = 0;
        // Newest candidates come first, so distances only grow and the first one out of reach ends
        // the search. The limit of 64 tries bounds the time on repetitive data, at the price of
        // perhaps missing a longer match.
        for (auto c = it->second.rbegin(); c != it->second.rend() && tries < 64; ++c, ++tries) {
          const size_t distance = pos - *c;
          if (distance > reach) break;
          // The comparison may run past pos into the bytes being encoded. For eight equal bytes,
          // three go out plain, then a match at distance 1 covers the other five. A decoder
          // therefore has to copy byte by byte, forwards.
          size_t length = 0;
          while (length < 255 && pos + length < data.size() && data[*c + length] == data[pos + length]) ++length;
          // Strictly greater, so among equally long matches the nearest one wins.
          if (length > bestLength) {
            bestLength = length;
            bestDistance = distance;
          }
        }
      }
    }
    // A match of exactly three bytes still goes out as a plain group.
    if (bestLength >= 4) {
      out.Put(1, 1);
      // The width of the distance is not fixed but follows from the position: at pos 3 it takes 2
      // bits, if the window is at least 3, and it grows until pos reaches the window. A decoder
      // must derive the same width from the number of bytes it has produced.
      out.Put(static_cast<uint32_t>(bestDistance), BitsFor(std::min(pos, window)));
      // The 8 bits here are the reason for the limit of 255 in the match loop.
      out.Put(static_cast<uint32_t>(bestLength), 8);
      remember(pos, pos + bestLength);
      pos += bestLength;
    } else {
      // The last group may be shorter, and nothing in the item says so; only the total size at the
      // front tells. Five bytes go out as groups of 3 and 2: 32 + 25 + 17 = 74 bits, so 10 bytes.
      const size_t n = std::min<size_t>(3, data.size() - pos);
      out.Put(0, 1);
      for (size_t i = 0; i < n; ++i) out.Put(data[pos + i], 8);
      remember(pos, pos + n);
      pos += n;
    }
  }
  return out.Take();
}

// ------------------------------------------------------------ header

int JamFieldOffset(int version, JamField field) {
  // Version 2 inserts the action and procedure table words right after the signature, which moves
  // the later fields by 8 bytes.
  const int d = version == 2 ? 8 : 0;
  switch (field) {
    case JamField::kSignature:
      return 0;
    case JamField::kActionTable:
      return 4;
    case JamField::kProcedureTable:
      return 8;
    case JamField::kStringTable:
      return 4 + d;
    case JamField::kNoteStrings:
      return 8 + d;
    case JamField::kNoteTable:
      return 12 + d;
    case JamField::kSymbolTable:
      return 16 + d;
    case JamField::kDataSection:
      return 20 + d;
    case JamField::kCodeSection:
      return 24 + d;
    case JamField::kDebugSection:
      return 28 + d;
    case JamField::kCrcOffset:
      return 32 + d;
    // Action and procedure fields have meaning in version 2 only. For version 1 their offsets fall
    // on other fields: the procedure count would give 44, which is the note count there.
    case JamField::kActionCount:
      return 40 + d;
    case JamField::kProcedureCount:
      return 44 + d;
    case JamField::kNoteCount:
      // The two extra count words of version 2 add another 8, so the note count lies at 44 or 60.
      // The symbol count after it is the last header word, ending at 52 or 68.
      return 44 + 2 * d;
    case JamField::kSymbolCount:
      return 48 + 2 * d;
  }
  return 0;
}

// Words are stored high byte first. A word that passes the end of the image throws
// std::out_of_range.
uint32_t JamReadWord(const JamBytes& image, size_t offset) {
  return (uint32_t{image.at(offset)} << 24) | (uint32_t{image.at(offset + 1)} << 16) |
         (uint32_t{image.at(offset + 2)} << 8) | image.at(offset + 3);
}

// Overwrites bytes that must already exist; it does not grow the image, unlike Put32.
void JamWriteWord(JamBytes* image, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) image->at(offset + static_cast<size_t>(i)) = static_cast<uint8_t>(value >> (24 - 8 * i));
}

namespace {
void Put32(JamBytes* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(value >> (24 - 8 * i)));
}
void Put16(JamBytes* out, uint32_t value) {
  out->push_back(static_cast<uint8_t>(value >> 8));
  out->push_back(static_cast<uint8_t>(value));
}
// The low bit of the fourth signature byte tells the versions apart: 0x00 is version 1, 0x01 is
// version 2.
int VersionOf(const JamBytes& image) { return (image.at(3) & 1) != 0 ? 2 : 1; }
}  // namespace

// Recomputes the checksum in place, so it can also follow a change to a finished image. The
// version byte and the CRC offset field are read from the image itself and must be intact. The sum
// covers the bytes before that offset, header included, and two bytes must already exist there to
// take it, high byte first.
void JamFixCrc(JamBytes* image) {
  const uint32_t at = JamReadWord(*image, static_cast<size_t>(JamFieldOffset(VersionOf(*image), JamField::kCrcOffset)));
  const uint16_t crc = JamTestCrc16(image->data(), at);
  image->at(at) = static_cast<uint8_t>(crc >> 8);
  image->at(at + 1) = static_cast<uint8_t>(crc);
}

// ------------------------------------------------------------ symbols

int JamAssembler::AddSymbol(Symbol symbol) {
  // Names must be unique because operands and DataOffset find a symbol by name alone.
  for (const Symbol& s : symbols_)
    if (s.name == symbol.name) throw std::runtime_error("symbol defined twice: " + symbol.name);
  symbols_.push_back(std::move(symbol));
  // This index is also the number Assemble writes for an operand that names the symbol.
  return static_cast<int>(symbols_.size()) - 1;
}

int JamAssembler::Scalar(const std::string& name, int32_t value) {
  return AddSymbol({name, kJamScalar, static_cast<uint32_t>(value), 0, {}, false});
}

int JamAssembler::IntegerArray(const std::string& name, int32_t elements) {
  return AddSymbol({name, kJamIntegerArray, 0, static_cast<uint32_t>(elements), {}, false});
}

int JamAssembler::BooleanArray(const std::string& name, int32_t bits) {
  return AddSymbol({name, kJamBooleanArray, 0, static_cast<uint32_t>(bits), {}, false});
}

int JamAssembler::IntegerArrayData(const std::string& name, const std::vector<int32_t>& values) {
  JamBytes data;
  // Elements lie in the data section high byte first, like the other words of the image.
  for (int32_t v : values) Put32(&data, static_cast<uint32_t>(v));
  return AddSymbol({name, kJamIntegerArrayData, 0, static_cast<uint32_t>(values.size()), data, true});
}

int JamAssembler::BooleanArrayData(const std::string& name, const JamBytes& bytes, int32_t bits) {
  return AddSymbol({name, kJamBooleanArrayData, 0, static_cast<uint32_t>(bits), bytes, true});
}

int JamAssembler::CompressedBooleanArray(const std::string& name, const JamBytes& bytes) {
  // The size is that of the unpacked data in bits, 24 for three bytes, while the stored data is
  // the packed stream with its own 32-bit length.
  return AddSymbol({name, kJamCompressedBooleans, 0, static_cast<uint32_t>(bytes.size() * 8),
                    JamCompress(bytes, version_), true});
}

int JamAssembler::RawSymbol(const std::string& name, uint8_t attribute, uint32_t value, uint32_t size,
                            const JamBytes& data) {
  // With data given, value has no effect: Build puts the data offset in its place. Without data,
  // value is written as it stands.
  return AddSymbol({name, attribute, value, size, data, !data.empty()});
}

// ------------------------------------------------------------ code

void JamAssembler::Code(const std::string& text) { fragments_.push_back(text); }

void JamAssembler::Procedure(const std::string& name, uint8_t attribute, const std::string& code) {
  if (version_ != 2) throw std::runtime_error("procedures are for version 2");
  // The fragment number is taken before the push, so it names the code added on the next line.
  // Code and Procedure share this list, and the order of calls decides the order in the code
  // section.
  procedures_.push_back({name, attribute, fragments_.size()});
  fragments_.push_back(code);
}

// Turns the list of names into links between procedures, each holding the index of its successor.
// The procedures must have been added before.
void JamAssembler::Action(const std::string& name, const std::string& description,
                          const std::vector<std::string>& procedures) {
  if (version_ != 2) throw std::runtime_error("actions are for version 2");
  std::vector<uint32_t> chain;
  for (const std::string& p : procedures) {
    auto it = std::find_if(procedures_.begin(), procedures_.end(), [&](const ProcedureText& s) { return s.name == p; });
    if (it == procedures_.end()) throw std::runtime_error("no procedure " + p);
    chain.push_back(static_cast<uint32_t>(it - procedures_.begin()));
  }
  if (chain.empty()) throw std::runtime_error("an action needs a procedure");
  for (size_t i = 0; i < chain.size(); ++i) {
    // A next of 0 marks the end of a chain, so procedure 0 could not be told from the end if it
    // stood later.
    if (i > 0 && chain[i] == 0) throw std::runtime_error("procedure 0 can only start a chain");
    ProcedureText& procedure = procedures_[chain[i]];
    const uint32_t next = i + 1 < chain.size() ? chain[i + 1] : 0;
    // A procedure has a single successor, shared by the actions that use it. With procedures A, B,
    // C, an action {A, C} sets A.next to 2; a later {A, B} wants 1 there and throws.
    if (procedure.linked && procedure.next != next) throw std::runtime_error("chains disagree after " + procedure.name);
    procedure.next = next;
    procedure.linked = true;
  }
  actions_.push_back({name, description, chain.front()});
}

void JamAssembler::Note(const std::string& key, const std::string& value) { notes_.emplace_back(key, value); }

// Returns the offset of a zero-terminated text in the string table, adding it only the first time.
// "A", "BC", "A" give 0, 2, 0.
uint32_t JamAssembler::String(const std::string& text) {
  auto it = stringOffsets_.find(text);
  if (it != stringOffsets_.end()) return it->second;
  const uint32_t offset = static_cast<uint32_t>(strings_.size());
  strings_ += text;
  strings_ += '\0';
  stringOffsets_[text] = offset;
  return offset;
}

namespace {

struct Mnemonic {
  const char* name;
  uint8_t opcode;
};

// The top two bits of an opcode give its number of 4-byte operands: none up to 0x3F, one from
// 0x40, two from 0x80, three from 0xC0. Names must be upper case, because Parse raises the
// mnemonic before the lookup.
constexpr Mnemonic kMnemonics[] = {
    {"NOP", 0x00},  {"DUP", 0x01},  {"SWP", 0x02},  {"ADD", 0x03},  {"SUB", 0x04},  {"MULT", 0x05},
    {"DIV", 0x06},  {"MOD", 0x07},  {"SHL", 0x08},  {"SHR", 0x09},  {"NOT", 0x0A},  {"AND", 0x0B},
    {"OR", 0x0C},   {"XOR", 0x0D},  {"INV", 0x0E},  {"GT", 0x0F},   {"LT", 0x10},   {"RET", 0x11},
    {"CMPS", 0x12}, {"PINT", 0x13}, {"PRNT", 0x14}, {"DSS", 0x15},  {"DSSC", 0x16}, {"ISS", 0x17},
    {"ISSC", 0x18}, {"VSS", 0x19},  {"VSSC", 0x1A}, {"VMPF", 0x1B}, {"DPR", 0x1C},  {"DPRL", 0x1D},
    {"DPO", 0x1E},  {"DPOL", 0x1F}, {"IPR", 0x20},  {"IPRL", 0x21}, {"IPO", 0x22},  {"IPOL", 0x23},
    {"PCHR", 0x24}, {"EXIT", 0x25}, {"EQU", 0x26},  {"POPT", 0x27}, {"TRST", 0x28}, {"FRQ", 0x29},
    {"FRQU", 0x2A}, {"PD32", 0x2B}, {"ABS", 0x2C},  {"BCH0", 0x2D}, {"BCH1", 0x2E}, {"PSH0", 0x2F},
    {"PSHL", 0x40}, {"PSHV", 0x41}, {"JMP", 0x42},  {"CALL", 0x43}, {"NEXT", 0x44}, {"PSTR", 0x45},
    {"VMAP", 0x46}, {"SINT", 0x47}, {"ST", 0x48},   {"ISTP", 0x49}, {"DSTP", 0x4A}, {"SWPN", 0x4B},
    {"DUPN", 0x4C}, {"POPV", 0x4D}, {"POPE", 0x4E}, {"POPA", 0x4F}, {"JMPZ", 0x50}, {"DS", 0x51},
    {"IS", 0x52},   {"DPRA", 0x53}, {"DPOA", 0x54}, {"IPRA", 0x55}, {"IPOA", 0x56}, {"EXPT", 0x57},
    {"PSHE", 0x58}, {"PSHA", 0x59}, {"DYNA", 0x5A}, {"EXPV", 0x5C}, {"COPY", 0x80}, {"REVA", 0x81},
    {"DSC", 0x82},  {"ISC", 0x83},  {"WAIT", 0x84}, {"VS", 0x85},   {"CMPA", 0xC0}, {"VSC", 0xC1},
};

// The position in this list is the encoded value, so the order must not change: DRSHIFT is 4,
// IRSHIFT is 11. Operand case is kept, so these match in upper case only.
const char* const kStates[16] = {"RESET",   "IDLE",     "DRSELECT", "DRCAPTURE", "DRSHIFT",  "DREXIT1",
                                 "DRPAUSE", "DREXIT2",  "DRUPDATE", "IRSELECT",  "IRCAPTURE", "IRSHIFT",
                                 "IREXIT1", "IRPAUSE", "IREXIT2",  "IRUPDATE"};

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// One instruction: its label (may be empty), mnemonic and operand texts.
struct Line {
  std::string label;
  std::string mnemonic;
  std::vector<std::string> operands;
};

// Splits text into instructions at line ends and at semicolons outside quotes, and drops what
// follows an unquoted #. "a: PSHL 5; JMP @a" gives two entries, the first labelled a.
std::vector<Line> Parse(const std::string& text) {
  std::vector<Line> lines;
  std::string statement;
  auto flush = [&]() {
    std::string s = Trim(statement);
    statement.clear();
    if (s.empty()) return;
    Line line;
    const size_t colon = s.find(':');
    // A colon marks a label only when it comes before the first quote; with no quote, find returns
    // npos, which is larger. In PSTR "a:b" the colon belongs to the text.
    if (colon != std::string::npos && s.find('"') > colon) {
      line.label = Trim(s.substr(0, colon));
      s = Trim(s.substr(colon + 1));
    }
    const size_t space = s.find_first_of(" \t");
    // After a lone label s is empty and so is the mnemonic. The entry is still kept, so the label
    // can name the next instruction.
    line.mnemonic = s.substr(0, space);
    for (char& c : line.mnemonic) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (space != std::string::npos) {
      std::string rest = s.substr(space);
      size_t start = 0;
      bool quoted = false;
      // Runs one step past the end so that the last operand, which has no comma after it, is
      // stored by the same branch.
      for (size_t i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && rest[i] == '"') quoted = !quoted;
        if (i == rest.size() || (rest[i] == ',' && !quoted)) {
          const std::string operand = Trim(rest.substr(start, i - start));
          // Empty operands vanish: "1,,2" counts as two operands.
          if (!operand.empty()) line.operands.push_back(operand);
          start = i + 1;
        }
      }
    }
    lines.push_back(line);
  };
  bool comment = false, quoted = false;
  for (char c : text) {
    if (c == '\n') {
      comment = false;
      // A quote left open ends with its line and cannot swallow the next ones.
      quoted = false;
      flush();
      continue;
    }
    if (comment) continue;
    if (c == '"') quoted = !quoted;
    if (!quoted && c == '#') {
      comment = true;
      continue;
    }
    if (!quoted && c == ';') {
      flush();
      continue;
    }
    statement += c;
  }
  // Takes the last statement when the text has no final line end.
  flush();
  return lines;
}

}  // namespace

// Two passes, because an operand such as @end may name a label further on. Offsets count from the
// start of the code section, and labels are shared by all fragments, so a jump may cross from one
// into another.
JamBytes JamAssembler::Assemble(std::map<std::string, uint32_t>* fragmentStarts) {
  // Pass 1: labels and sizes; pass 2: encoding.
  std::vector<std::vector<Line>> parsed;
  labels_.clear();
  uint32_t offset = 0;
  for (size_t f = 0; f < fragments_.size(); ++f) {
    (*fragmentStarts)[std::to_string(f)] = offset;
    parsed.push_back(Parse(fragments_[f]));
    for (Line& line : parsed.back()) {
      if (!line.label.empty()) {
        if (labels_.count(line.label) != 0) throw std::runtime_error("label defined twice: " + line.label);
        labels_[line.label] = offset;
      }
      if (line.mnemonic.empty()) continue;
      uint8_t opcode = 0;
      if (line.mnemonic == "OP") {
        if (line.operands.empty()) throw std::runtime_error("OP needs an opcode");
        // Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0.
        opcode = static_cast<uint8_t>(std::strtoul(line.operands[0].c_str(), nullptr, 0));
      } else {
        auto m = std::find_if(std::begin(kMnemonics), std::end(kMnemonics),
                              [&](const Mnemonic& k) { return line.mnemonic == k.name; });
        if (m == std::end(kMnemonics)) throw std::runtime_error("unknown mnemonic " + line.mnemonic);
        opcode = m->opcode;
      }
      // One opcode byte plus four per operand: DUP takes 1, PSHL 5, CMPA 13. The second pass must
      // emit exactly these sizes, or the labels point to wrong places; its operand count check
      // ensures that.
      offset += 1 + 4 * (opcode >> 6);
    }
  }

  JamBytes code;
  for (const std::vector<Line>& lines : parsed) {
    for (const Line& line : lines) {
      if (line.mnemonic.empty()) continue;
      std::vector<std::string> operands = line.operands;
      uint8_t opcode = 0;
      if (line.mnemonic == "OP") {
        opcode = static_cast<uint8_t>(std::strtoul(operands[0].c_str(), nullptr, 0));
        // The opcode itself is no operand of the encoded instruction, so it goes before the count
        // is checked.
        operands.erase(operands.begin());
      } else {
        opcode = std::find_if(std::begin(kMnemonics), std::end(kMnemonics),
                              [&](const Mnemonic& k) { return line.mnemonic == k.name; })
                     ->opcode;
      }
      const size_t count = opcode >> 6;
      if (operands.size() != count)
        throw std::runtime_error(line.mnemonic + " takes " + std::to_string(count) + " operands");
      code.push_back(opcode);
      for (const std::string& o : operands) {
        uint32_t value = 0;
        if (o[0] == '@') {
          auto it = labels_.find(o.substr(1));
          if (it == labels_.end()) throw std::runtime_error("no label " + o);
          value = it->second;
        } else if (o[0] == '"') {
          // Strips the quotes and adds the text to the string table, which therefore still grows
          // during this pass. There are no escape sequences.
          value = String(o.substr(1, o.size() - 2));
        } else if (std::isdigit(static_cast<unsigned char>(o[0])) || o[0] == '-') {
          // Negative numbers wrap to 32 bits: -1 becomes 0xFFFFFFFF.
          value = static_cast<uint32_t>(std::strtoll(o.c_str(), nullptr, 0));
        } else {
          // State names are tried before symbols, so a symbol named like a state cannot be reached
          // by name here.
          auto state = std::find(std::begin(kStates), std::end(kStates), o);
          if (state != std::end(kStates)) {
            value = static_cast<uint32_t>(state - std::begin(kStates));
          } else {
            auto s = std::find_if(symbols_.begin(), symbols_.end(), [&](const Symbol& x) { return x.name == o; });
            if (s == symbols_.end()) throw std::runtime_error("no symbol " + o);
            value = static_cast<uint32_t>(s - symbols_.begin());
          }
        }
        Put32(&code, value);
      }
    }
  }
  return code;
}

JamBytes JamAssembler::Build() {
  // Starting from empty tables lets Build run again, for instance after more symbols were added,
  // without leftovers of the earlier run.
  strings_.clear();
  stringOffsets_.clear();
  dataOffsets_.clear();
  // Names first, so that the string table does not depend on the code.
  std::vector<uint32_t> symbolNames, procedureNames, actionNames, actionDescriptions;
  for (const Symbol& s : symbols_) symbolNames.push_back(String(s.name));
  for (const ProcedureText& p : procedures_) procedureNames.push_back(String(p.name));
  for (const ActionSpec& a : actions_) {
    actionNames.push_back(String(a.name));
    actionDescriptions.push_back(String(a.description));
  }
  std::map<std::string, uint32_t> fragmentStarts;
  // Must come before the layout below, since the size of the string table is final only after the
  // code has been encoded.
  const JamBytes code = Assemble(&fragmentStarts);  // adds the PSTR and EXPT texts

  std::string noteStrings;
  std::vector<std::pair<uint32_t, uint32_t>> noteEntries;
  for (const auto& [key, value] : notes_) {
    const uint32_t k = static_cast<uint32_t>(noteStrings.size());
    // Notes have a string table of their own, and equal texts are not shared. The note ("K", "ab")
    // gives the offsets 0 and 2 and takes 5 bytes.
    noteStrings += key + '\0';
    const uint32_t v = static_cast<uint32_t>(noteStrings.size());
    noteStrings += value + '\0';
    noteEntries.emplace_back(k, v);
  }

  JamBytes data;
  // Runs parallel to symbols_: the offset in the data section for symbols with data, else the
  // plain value.
  std::vector<uint32_t> values;
  for (const Symbol& s : symbols_) {
    if (s.hasData) {
      values.push_back(static_cast<uint32_t>(data.size()));
      dataOffsets_[s.name] = static_cast<uint32_t>(data.size());
      data.insert(data.end(), s.data.begin(), s.data.end());
    } else {
      values.push_back(s.value);
    }
  }

  const uint32_t headerBytes = version_ == 2 ? 68 : 52;
  const uint32_t actionTable = headerBytes;
  // Each table starts where the one before ends, at 12 bytes per action and 13 per procedure. In
  // version 2 with one of each, the tables start at 68, 80 and 93.
  const uint32_t procedureTable = actionTable + static_cast<uint32_t>(12 * actions_.size());
  const uint32_t stringTable = procedureTable + static_cast<uint32_t>(13 * procedures_.size());
  const uint32_t noteStringTable = stringTable + static_cast<uint32_t>(strings_.size());
  const uint32_t noteTable = noteStringTable + static_cast<uint32_t>(noteStrings.size());
  const uint32_t symbolTable = noteTable + static_cast<uint32_t>(8 * noteEntries.size());
  // Attribute byte, name offset, value and size: 1 + 4 + 4 + 4 bytes, or 1 + 2 + 4 + 4 in version
  // 1.
  const uint32_t symbolBytes = version_ == 2 ? 13 : 11;
  const uint32_t dataSection = symbolTable + symbolBytes * static_cast<uint32_t>(symbols_.size());
  codeSection_ = dataSection + static_cast<uint32_t>(data.size());
  const uint32_t crcOffset = codeSection_ + static_cast<uint32_t>(code.size());

  // Header words that get no value below stay 0.
  JamBytes image(headerBytes, 0);
  JamWriteWord(&image, 0, version_ == 2 ? 0x4A414D01 : 0x4A414D00);
  auto field = [&](JamField f, uint32_t v) { JamWriteWord(&image, static_cast<size_t>(JamFieldOffset(version_, f)), v); };
  if (version_ == 2) {
    field(JamField::kActionTable, actionTable);
    field(JamField::kProcedureTable, procedureTable);
    field(JamField::kActionCount, static_cast<uint32_t>(actions_.size()));
    field(JamField::kProcedureCount, static_cast<uint32_t>(procedures_.size()));
  }
  field(JamField::kStringTable, stringTable);
  field(JamField::kNoteStrings, noteStringTable);
  field(JamField::kNoteTable, noteTable);
  field(JamField::kSymbolTable, symbolTable);
  field(JamField::kDataSection, dataSection);
  field(JamField::kCodeSection, codeSection_);
  // Same offset as the CRC, so the debug section is empty.
  field(JamField::kDebugSection, crcOffset);
  field(JamField::kCrcOffset, crcOffset);
  field(JamField::kNoteCount, static_cast<uint32_t>(noteEntries.size()));
  field(JamField::kSymbolCount, static_cast<uint32_t>(symbols_.size()));

  // From here on the parts are appended in the order of the offsets computed above; changing one
  // side alone breaks the layout.
  for (size_t a = 0; a < actions_.size(); ++a) {
    Put32(&image, actionNames[a]);
    Put32(&image, actionDescriptions[a]);
    Put32(&image, actions_[a].first);
  }
  for (size_t p = 0; p < procedures_.size(); ++p) {
    Put32(&image, procedureNames[p]);
    Put32(&image, procedures_[p].next);
    image.push_back(procedures_[p].attribute);
    Put32(&image, fragmentStarts[std::to_string(procedures_[p].fragment)]);
  }
  image.insert(image.end(), strings_.begin(), strings_.end());
  image.insert(image.end(), noteStrings.begin(), noteStrings.end());
  for (const auto& [k, v] : noteEntries) {
    Put32(&image, k);
    Put32(&image, v);
  }
  for (size_t i = 0; i < symbols_.size(); ++i) {
    image.push_back(symbols_[i].attribute);
    if (version_ == 2) {
      Put32(&image, symbolNames[i]);
    } else {
      // Version 1 has only 16 bits for a name offset, and Put16 would cut off the rest without
      // notice.
      if (symbolNames[i] > 0xFFFF) throw std::runtime_error("version-1 string table too long");
      Put16(&image, symbolNames[i]);
    }
    Put32(&image, values[i]);
    Put32(&image, symbols_[i].size);
  }
  image.insert(image.end(), data.begin(), data.end());
  image.insert(image.end(), code.begin(), code.end());
  // Catches entry sizes that disagree with the bytes actually written.
  if (image.size() != crcOffset) throw std::runtime_error("layout");
  // Room for the checksum, which JamFixCrc writes but does not allocate.
  image.resize(crcOffset + 2u);
  JamFixCrc(&image);
  return image;
}

// The offset counts from the code section, not from the start of the image, and is known only
// after Build has run.
uint32_t JamAssembler::Label(const std::string& name) const {
  auto it = labels_.find(name);
  if (it == labels_.end()) throw std::runtime_error("no label " + name);
  return it->second;
}

// Counts from the start of the data section. Symbols without data, such as scalars, throw.
uint32_t JamAssembler::DataOffset(const std::string& symbol) const {
  auto it = dataOffsets_.find(symbol);
  if (it == dataOffsets_.end()) throw std::runtime_error("no data for " + symbol);
  return it->second;
}

}  // namespace qmjtagtest
