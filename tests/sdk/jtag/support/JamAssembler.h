// A small assembler for Jam STAPL byte-code programs (JEDEC JESD71, format
// versions 1 and 2) and the compressor of Boolean initial data, for tests of
// the player. Written from the byte-code format, apart from the player: it
// shares no code with it.
//
// Image layout (every offset big-endian 32-bit in the header):
//   version 1: header (52 bytes), string table, note strings, note table,
//              symbol table, data section, code section, CRC
//   version 2: header (68 bytes), action table, procedure table, then as
//              version 1
// The debug section offset is the end of the code (the CRC offset); the CRC
// is the CRC-16/X-25 of every byte before it, stored big-endian.
//
// Code text: one instruction per line (or separated by ';'), "#" starts a
// comment, "name:" defines a label. Operands, separated by commas:
//   123, -5, 0x1F   literal numbers
//   @label          the label's offset from the start of the code section
//   "text"          the offset of the text in the string table
//   IDLE, DRPAUSE.. TAP state names (RESET IDLE DRSELECT DRCAPTURE DRSHIFT
//                   DREXIT1 DRPAUSE DREXIT2 DRUPDATE IRSELECT IRCAPTURE
//                   IRSHIFT IREXIT1 IRPAUSE IREXIT2 IRUPDATE: 0 .. 15)
//   name            the index of a symbol
// "OP 0x85, 1, 2" emits any opcode with its operands (their count is the
// opcode's top two bits).
//
// Instructions and their stack effects ("a b -- c": b on top before, c
// after; operands of the instruction in brackets):
//   NOP  --                     DUP  a -- a a             SWP  a b -- b a
//   ADD SUB MULT DIV MOD SHL SHR AND OR XOR GT LT EQU   a b -- (a op b)
//   NOT INV ABS  a -- (op a)    POPT a --                 PSH0 -- 0
//   RET  offset --  (version 2: an empty stack ends the procedure)
//   CMPS count mask b a -- (a & m == b & m, m = mask's low count bits)
//   PINT a --   PCHR a --   PRNT --   PSTR ["text"] --    (print nothing)
//   EXPT ["key"] a --       EXPV ["key"] x y z --  (version 2)
//   DSS ISS  count data --  DSSC ISSC  count data -- captured
//   DPR DPO IPR IPO  count --   DPRL DPOL IPRL IPOL  data count --
//   EXIT code --            PSHL [n] -- n            PSHV [var] -- value
//   POPV [var] value --     JMP [@l]    CALL [@l] -- return
//   JMPZ [@l] a --          NEXT [var] top end step -- (or all three
//                           popped when the variable has reached the end)
//   SINT ST [state]         ISTP DSTP [state]  (IR and DR stop states)
//   SWPN [n]  swaps the top with the entry n below it
//   DUPN [n]  pushes a copy of the entry n below the top
//   BCH0  SWP, SWPN 7, SWP, SWPN 6, DUPN 8, SWPN 2, SWP, DUPN 6, DUPN 6
//   POPE [array] value index --      POPA [array] value index count --
//   PSHE [array] index -- element    PSHA [array] index count -- bits
//   DS IS DPRA DPOA IPRA IPOA [array] count start --
//   DYNA [array] size --
//   COPY [to, from] from-index to-index count --
//   DSC ISC [source, capture] count start capture-start --
//   WAIT [wait state, end state] (v2: x y) microseconds cycles --
//   CMPA [source, data, mask] mask-index data-index count source-index
//        -- equal
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qmjtagtest {

using JamBytes = std::vector<uint8_t>;

// CRC-16/X-25 (initial 0xFFFF, reflected polynomial 0x8408, complemented).
uint16_t JamTestCrc16(const uint8_t* data, size_t length);

// The compressor of Boolean initial data: the bit stream (least significant
// bit first in every byte) of the length as four 8-bit groups, then codes:
// 0 and up to three literal bytes, or 1, a distance (in as many bits as
// min(bytes so far, window) needs) and an 8-bit length. window is 8192 for
// version 1 and 8191 for version 2.
JamBytes JamCompress(const JamBytes& data, int version);
inline int JamWindow(int version) { return version == 1 ? 8192 : 8191; }

// Header fields and their offsets in a version's header.
enum class JamField {
  kSignature,
  kActionTable,
  kProcedureTable,
  kStringTable,
  kNoteStrings,
  kNoteTable,
  kSymbolTable,
  kDataSection,
  kCodeSection,
  kDebugSection,
  kCrcOffset,
  kActionCount,
  kProcedureCount,
  kNoteCount,
  kSymbolCount,
};
int JamFieldOffset(int version, JamField field);
uint32_t JamReadWord(const JamBytes& image, size_t offset);
void JamWriteWord(JamBytes* image, size_t offset, uint32_t value);
// Stores the right CRC for the image's header again (after a patch).
void JamFixCrc(JamBytes* image);

// Symbol attributes as the assembler writes them.
inline constexpr uint8_t kJamScalar = 0x05;
inline constexpr uint8_t kJamIntegerArray = 0x19;        // no initial data
inline constexpr uint8_t kJamBooleanArray = 0x09;        // no initial data
inline constexpr uint8_t kJamIntegerArrayData = 0x1C;    // big-endian elements in the data section
inline constexpr uint8_t kJamBooleanArrayData = 0x0C;    // bytes in the data section
inline constexpr uint8_t kJamCompressedBooleans = 0x0E;  // compressed bytes in the data section

class JamAssembler {
 public:
  explicit JamAssembler(int version) : version_(version) {}

  // Symbols; each returns the symbol's index.
  int Scalar(const std::string& name, int32_t value = 0);
  int IntegerArray(const std::string& name, int32_t elements);
  int BooleanArray(const std::string& name, int32_t bits);
  int IntegerArrayData(const std::string& name, const std::vector<int32_t>& values);
  int BooleanArrayData(const std::string& name, const JamBytes& bytes, int32_t bits);
  int CompressedBooleanArray(const std::string& name, const JamBytes& bytes);
  // Any entry: with data, the value is its offset in the data section.
  int RawSymbol(const std::string& name, uint8_t attribute, uint32_t value, uint32_t size, const JamBytes& data = {});

  // Code appended to the code section (version 1: the program; version 2:
  // code that procedures call).
  void Code(const std::string& text);
  // Version 2: a procedure whose code is appended to the code section.
  void Procedure(const std::string& name, uint8_t attribute, const std::string& code);
  // Version 2: an action whose chain is the procedures listed, in order.
  void Action(const std::string& name, const std::string& description, const std::vector<std::string>& procedures);
  void Note(const std::string& key, const std::string& value);

  // The image; throws std::runtime_error for errors in the program.
  JamBytes Build();
  // After Build: a label's code offset, the code section's offset, and
  // the offset of a symbol's data in the data section.
  uint32_t Label(const std::string& name) const;
  uint32_t CodeSection() const { return codeSection_; }
  uint32_t DataOffset(const std::string& symbol) const;

 private:
  struct Symbol {
    std::string name;
    uint8_t attribute;
    uint32_t value;
    uint32_t size;
    JamBytes data;
    bool hasData;
  };
  struct ProcedureText {
    std::string name;
    uint8_t attribute;
    size_t fragment;  // index into fragments_
    uint32_t next = 0;
    bool linked = false;
  };
  struct ActionSpec {
    std::string name;
    std::string description;
    uint32_t first;
  };

  int AddSymbol(Symbol symbol);
  uint32_t String(const std::string& text);
  JamBytes Assemble(std::map<std::string, uint32_t>* fragmentStarts);

  int version_;
  std::vector<Symbol> symbols_;
  std::vector<std::string> fragments_;  // code texts in section order
  std::vector<ProcedureText> procedures_;
  std::vector<ActionSpec> actions_;
  std::vector<std::pair<std::string, std::string>> notes_;
  std::string strings_;
  std::map<std::string, uint32_t> stringOffsets_;
  std::map<std::string, uint32_t> labels_;
  std::map<std::string, uint32_t> dataOffsets_;
  uint32_t codeSection_ = 0;
};

}  // namespace qmjtagtest
