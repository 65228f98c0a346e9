// Rewriting of the program tables of a transport stream from which some
// programs are kept under new, compact PIDs: the PAT, the PMTs and, for ATSC
// streams, the virtual channel and master guide tables on the PSIP base PID
// 0x1FFB. Every operation works in place on one 188-byte packet and keeps
// its per-PID state in a table of PidRemapEntry records.
//
// The n-th kept program (n = 1, 2, ... in table order) gets program_number n
// and PMT PID 16 n; its video gets PMT PID + 1, its audio streams PMT PID + 4,
// + 5, ... (up to + 14) in the order they first appear in its PMT, and a PCR
// carried on a PID of its own PMT PID + 15.
//
// A rewrite takes a section that begins right behind a pointer_field of 0 in
// a packet that starts a unit and that lies wholly within its packet (a
// virtual channel table within two packets). Anything else, and a rewritten
// table that would not fit its packet, is refused: the operation returns
// false and leaves the table's state as it was (the packet may be changed;
// the caller replaces or drops it). No operation reads or writes outside the
// packet or the scratch it is given.
#pragma once

#include <cstdint>

struct PidRemapEntry {
  int16_t nPid;                // the PID in the input stream
  int16_t nNewPid;             // the PID in the output; -1 while none was given
  int32_t nType;               // ProgramEntryType codes; 6 for video of stream_type 0x80
  uint8_t bRemoved;            // the PID is removed from the output
  uint8_t bStarted;            // the PID's counter was started (for audio: also its new PID given)
  int16_t nContinuityCounter;  // the last counter given; -1 makes the first one 0
  uint32_t dwReserved;
  int32_t nProgramNumber;  // program_number of the PID's program in the input
};
static_assert(sizeof(PidRemapEntry) == 20, "a PID record is 20 bytes");

constexpr int32_t kRemapVideo80Type = 6;  // video of stream_type 0x80
constexpr int32_t kPsipBasePid = 0x1FFB;
constexpr int32_t kVctScratchBytes = 1024;

// Writes one program per type-3 entry of the table (removed or not), gives
// those entries their new PMT PIDs, sets section_length and the CRC. The
// counter comes from the first type-2 entry. False when the packet holds no
// PAT section that lies within it, or the programs would not fit.
bool RewritePat(uint8_t* pPacket, PidRemapEntry* pTable, int32_t nCount);

// Rewrites the PMT of the input PMT PID nPmtPid under the new PMT PID that
// RewritePat gave its entry: program_number, PCR_PID (PMT PID + 15 when the
// input PCR_PID has an entry of type 12, which then gets that new PID; else
// PMT PID + 1), and the stream loop (streams without an entry or removed
// dropped, video and audio renumbered, unknown stream types kept under their
// PIDs). True when the table was rewritten and every type-3 entry has
// started. *pbRewritten (may be null) tells whether it was rewritten.
bool RewritePmt(int32_t nPmtPid, uint8_t* pPacket, PidRemapEntry* pTable, int32_t nCount, int32_t nAudioBase,
                bool* pbRewritten = nullptr);

// Gives the packet the new PID and the next counter of the PID's entry and
// sets the entry's type. False, with nothing changed, when the PID has no
// entry or its entry has no new PID yet. The payload offset is not used.
bool RemapPacketPid(int32_t nPid, int32_t nType, uint8_t* pPacket, int32_t nPayloadOffset, PidRemapEntry* pTable,
                    int32_t nCount);

// Rewrites a terrestrial or cable virtual channel table (table_id 0xC8 or
// 0xC9) to the kept channels: per channel its first service location
// descriptor with the new PCR PID and element PIDs, the channel's
// program_number made the new one of its program; channels without a kept
// descriptor are left out. A section longer than its packet is kept in the
// scratch (kVctScratchBytes, kept by the caller between calls): the first
// packet gives false with *pbPending (may be null) set, and the packet after
// it, without payload_unit_start_indicator and with the next counter, handed
// in with bContinuation set, completes it. The section size of the rewritten
// table is kept for RewriteMasterGuideTable.
bool RewriteVirtualChannelTable(int32_t nPid, uint8_t* pPacket, PidRemapEntry* pTable, int32_t nCount,
                                uint8_t* pScratch, uint8_t bContinuation, bool* pbPending = nullptr);

// Reduces a master guide table (table_id 0xC7) to its first virtual channel
// table entry (table_type 0 to 3) with number_bytes set to the size of the
// last rewritten virtual channel table. A table without such an entry stays
// as it is (true). False when the packet holds no master guide table that
// starts in it, or the entry does not lie within the packet.
bool RewriteMasterGuideTable(int32_t nPid, uint8_t* pPacket, PidRemapEntry* pTable, int32_t nCount);

// The type of the PID's first entry; 0 when it has none.
int32_t GetPidType(int32_t nPid, const PidRemapEntry* pTable, int32_t nCount);

// Bytes 1 to 3 become 1F FF 10 (PID 0x1FFF, payload only, counter 0), bytes 4
// to 187 0xFF; byte 0 stays.
void MakeNullPacket(uint8_t* pPacket);

// At the first sequence header of the packet whose vertical_size_value is
// 1088 (0x440), makes it 1080. True when a byte was changed.
bool FixVerticalSize1088(uint8_t* pPacket);

// True when the PMT section that starts in the packet declares a video stream
// (stream_type 2 or 0x80) and an audio stream (3, 4, 6, 0x0F or 0x81); only
// the bytes of the section within the packet are read.
bool PmtHasVideoAndAudio(const uint8_t* pPacket);

// The same for the section bytes given (table_id first); the loop is bounded
// by section_length and by the bytes available.
bool PmtSectionHasVideoAndAudio(const uint8_t* pSection, int32_t nAvailable);

// The size (section_length + 3) of the last virtual channel table rewritten
// in this process; 0 before the first.
int32_t VirtualChannelTableSectionSize();
