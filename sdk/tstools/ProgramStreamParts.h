// The program-stream part files that both converters write: 2048-byte packs,
// a start pack (pack header, system header, padding) at the head of every
// part, one PES packet per data pack, the program end code at the end; parts
// numbered by the last run of digits in the output file name.
#pragma once

#include <cstdint>
#include <string>

struct BufferedFile;
struct ProgramEntry;

constexpr int kConverterVideoStreamId = 0xE0;
constexpr int kConverterMpegAudioStreamId = 0xC0;
constexpr int kConverterPrivateStreamId = 0xBD;  // AC-3 behind the sub-stream header 80 01 00 02
constexpr int kConverterSubStreamHeaderBytes = 4;
constexpr uint32_t kConverterOutputBufferBytes = 524288;

// Advances the number of a part file name in place: the last run of decimal
// digits in the file's own name (behind the last '/' or '\'), so 019 becomes
// 020 and 0999 becomes 1000. False, with the name unchanged, when that name
// has no digit or when every digit of the run is a 9 (the numbering has run
// out: wrapping to zeros would open an earlier part again).
bool IncrementFileNameNumber(char* pszName);

// The error number of the last failed open for reading (17: the file exists).
int BufferedFileLastError();

constexpr int kTransportPacketBytes = 188;
constexpr int kTransportPayloadBytes = 184;

// 0x47, and the two other first bytes the tools take as synchronised.
inline bool IsTransportSyncByte(uint8_t b) { return b == 0x47 || b == 0x72 || b == 0x29; }
inline int TransportPid(const uint8_t* pPacket) { return ((pPacket[1] & 0x1F) << 8) | pPacket[2]; }

// The payload offset behind the 4-byte packet header (0 to 184, 184 for a
// packet without payload), or -1 for adaptation_field_control 0 and an
// adaptation field longer than the packet.
int TransportPayloadOffset(const uint8_t* pPacket);
// The same, with a converter trace line for the -1 cases.
int ConverterPayloadOffset(const uint8_t* pPacket);

// Appends n bytes to a gather buffer; false, with nothing appended, when they
// do not fit (the PES is then dropped by the caller).
bool AppendToGather(uint8_t* pBuffer, int32_t* pnFill, int32_t nCapacity, const uint8_t* pSource, int32_t n);

// True when the gathered bytes begin with a whole PES header: a start code
// prefix, 9 bytes and the header data, with room in PES_header_data_length
// for up to 15 stuffing bytes.
bool IsWholePesHeader(const uint8_t* pPes, int32_t nFill);

// Scans a gathered video PES (from behind its PES header) for a key point: a
// sequence header or a group start; or an I-picture, which is one only when
// the snapshot's saved sequence header (with its extensions) can be put right
// behind the PES header, where it is then inserted.
bool ScanVideoKeyPoint(ProgramEntry* pVideo);

class CProgramStreamParts {
 public:
  enum class Step {
    kOk,
    kEnded,   // no further part name: the conversion ends normally
    kFailed,  // a failure that ends the conversion
  };
  enum class Pes {
    kWritten,
    kDropped,  // not a whole PES header: nothing written
    kFailed,
  };

  // nAudioPid -1 lists no audio stream in the system header. bAskIfExists
  // words the open-failure question for a file that exists when the last
  // failed open said so.
  CProgramStreamParts(const char* pszOutputName, int nPartSizeMiB, int nAudioStreamId, int nAudioPid,
                      bool bAskIfExists);
  // A part still open is closed without end code (the conversion failed).
  ~CProgramStreamParts();
  CProgramStreamParts(const CProgramStreamParts&) = delete;
  CProgramStreamParts& operator=(const CProgramStreamParts&) = delete;

  // Opens the first part (asking about open failures) and writes its start
  // pack; false when that failed or was given up.
  bool OpenFirst();
  // The open part has reached the part size.
  bool LimitReached() const;
  // Ends the open part with the end code and opens the next one, whose clock
  // starts at llInputBytes.
  Step NextPart(int64_t llInputBytes);
  // Writes a gathered PES (its bytes from the start code on) as data packs,
  // with the stream id given, the sub-stream header for AC-3 and a clock taken
  // from the input bytes; continuation headers are built inside the buffer.
  Pes WritePes(uint8_t* pPes, int32_t nFill, int nStreamId, bool bSubStreamHeader, int64_t llInputBytes);
  // Ends the open part (if any) with the end code; false when it could not be
  // written whole.
  bool Finish();

  bool HasOpenPart() const { return m_pFile != nullptr; }
  // Bytes written into all parts so far.
  int64_t BytesWritten() const;
  const char* PartName() const { return m_name.c_str(); }

 private:
  bool OpenPart(bool bFirst);
  bool Write(const void* pData, int n);
  bool EndPart();
  // Composes a failure text with the part name and hands it to the trace.
  void Fault(const char* pszFormat) const;
  uint64_t Clock(int64_t llInputBytes) const;

  std::string m_name;
  int64_t m_llLimit;
  int m_nAudioStreamId;
  int m_nAudioPid;
  bool m_bAskIfExists;
  BufferedFile* m_pFile = nullptr;
  int64_t m_llClockOrigin = 0;  // input bytes at the start of the part
  int64_t m_llClosedBytes = 0;  // bytes of the parts already closed
};
