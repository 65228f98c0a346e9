// The DirectShow layer's public side: error codes, time and state types,
// structures with their pinned layouts, GUID constants and interfaces.
//
// Interfaces declare only the methods that the system's code and the layers
// call, in the public method order; method N is vtable slot N (IUnknown holds
// 0-2). No interface has data or a virtual destructor. Dual interfaces derive
// from IUnknown directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/Com.h"
#include "platform/win/WinTypes.h"

// ---------------------------------------------------------------- basic types
typedef LONGLONG REFERENCE_TIME;  // 100 ns
// REFTIME holds seconds where REFERENCE_TIME holds 100-ns ticks, so a value that crosses between
// them must be scaled by UNITS: 0.04 s is 400000 ticks.
typedef double REFTIME;           // seconds
// HEVENT and HSEMAPHORE are the same type to the compiler, so passing an event to AdvisePeriodic
// or a semaphore to AdviseTime compiles without a warning.
typedef HANDLE HEVENT;
typedef HANDLE HSEMAPHORE;
// Handles travel as pointer-sized integers in the event and window interfaces; the caller casts in
// both directions. LONG would cut a 64-bit handle.
typedef LONG_PTR OAEVENT;
typedef LONG_PTR OAHWND;
// IMediaControl::GetState reports through this LONG, while IMediaFilter::GetState uses
// FILTER_STATE. Both carry the same numbers, but the pointer types differ, so a caller needs a
// variable of the matching type.
typedef LONG OAFilterState;

// The underlying type is fixed at 32 bits because the value is written through a pointer across
// interface calls. The numbers rise from stopped to running, so they can be compared in order.
enum FILTER_STATE : int32_t { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
enum PIN_DIRECTION : int32_t { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

// Dividing by a rate gives a duration: UNITS / 25 is 400000, the length of one frame at 25 frames
// per second.
inline constexpr REFERENCE_TIME UNITS = 10000000;  // 100-ns units per second
// One thousandth of UNITS. Widen a millisecond count to 64 bits before multiplying by it in
// another type; this constant is already 64 bits wide, so count * MILLISECONDS is computed in 64
// bits.
inline constexpr REFERENCE_TIME MILLISECONDS = 10000;
// The largest signed 64-bit value. Adding any positive offset to it overflows, so code that treats
// it as an open end must test for it before doing arithmetic.
inline constexpr REFERENCE_TIME MAX_TIME = 0x7FFFFFFFFFFFFFFFLL;

// ---------------------------------------------------------------- error codes
inline constexpr HRESULT VFW_E_INVALIDMEDIATYPE = static_cast<HRESULT>(0x80040200);
// The VFW_E_ codes have bit 31 set and become negative after the cast, so FAILED catches them; the
// VFW_S_ codes among them have it clear and pass SUCCEEDED. 0x80040204 splits into severity 1,
// facility 4 (interface-specific) and code 0x204.
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = static_cast<HRESULT>(0x80040204);
inline constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = static_cast<HRESULT>(0x80040207);
inline constexpr HRESULT VFW_E_INVALID_DIRECTION = static_cast<HRESULT>(0x80040208);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209);
inline constexpr HRESULT VFW_E_NO_ALLOCATOR = static_cast<HRESULT>(0x8004020A);
inline constexpr HRESULT VFW_E_RUNTIME_ERROR = static_cast<HRESULT>(0x8004020B);
inline constexpr HRESULT VFW_E_BUFFER_NOTSET = static_cast<HRESULT>(0x8004020C);
inline constexpr HRESULT VFW_E_BUFFER_OVERFLOW = static_cast<HRESULT>(0x8004020D);
inline constexpr HRESULT VFW_E_BADALIGN = static_cast<HRESULT>(0x8004020E);
inline constexpr HRESULT VFW_E_ALREADY_COMMITTED = static_cast<HRESULT>(0x8004020F);
inline constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = static_cast<HRESULT>(0x80040210);
inline constexpr HRESULT VFW_E_NOT_COMMITTED = static_cast<HRESULT>(0x80040211);
inline constexpr HRESULT VFW_E_SIZENOTSET = static_cast<HRESULT>(0x80040212);
inline constexpr HRESULT VFW_E_NO_CLOCK = static_cast<HRESULT>(0x80040213);
inline constexpr HRESULT VFW_E_NOT_FOUND = static_cast<HRESULT>(0x80040216);
inline constexpr HRESULT VFW_E_CANNOT_CONNECT = static_cast<HRESULT>(0x80040217);
inline constexpr HRESULT VFW_E_CANNOT_RENDER = static_cast<HRESULT>(0x80040218);
inline constexpr HRESULT VFW_E_NOT_STOPPED = static_cast<HRESULT>(0x80040224);
inline constexpr HRESULT VFW_E_WRONG_STATE = static_cast<HRESULT>(0x80040227);
inline constexpr HRESULT VFW_E_START_TIME_AFTER_END = static_cast<HRESULT>(0x80040228);
inline constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = static_cast<HRESULT>(0x8004022A);
inline constexpr HRESULT VFW_E_SAMPLE_REJECTED = static_cast<HRESULT>(0x8004022B);
inline constexpr HRESULT VFW_E_SAMPLE_REJECTED_EOS = static_cast<HRESULT>(0x8004022C);
// A success code: the filter was added, but under a changed name. A caller that compares with S_OK
// instead of using SUCCEEDED would take it for a failure.
inline constexpr HRESULT VFW_S_DUPLICATE_NAME = static_cast<HRESULT>(0x0004022D);
inline constexpr HRESULT VFW_E_TIMEOUT = static_cast<HRESULT>(0x8004022E);
// A success code from a state query whose transition was still under way when the timeout ran out.
// Code that needs the transition finished must test for this value, since SUCCEEDED accepts it.
inline constexpr HRESULT VFW_S_STATE_INTERMEDIATE = static_cast<HRESULT>(0x00040237);
inline constexpr HRESULT VFW_E_UNKNOWN_FILE_TYPE = static_cast<HRESULT>(0x80040240);
// A success code for a file of which some streams could not be rendered, so the graph is usable
// but incomplete.
inline constexpr HRESULT VFW_S_PARTIAL_RENDER = static_cast<HRESULT>(0x00040242);
// The answer for a sample without a time stamp. VFW_E_MEDIA_TIME_NOT_SET is its counterpart for
// GetMediaTime; a sample can have one kind of time without the other.
inline constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = static_cast<HRESULT>(0x80040249);
inline constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = static_cast<HRESULT>(0x80040251);
inline constexpr HRESULT VFW_E_NOT_IN_GRAPH = static_cast<HRESULT>(0x8004025F);
// A success code from GetState of a paused filter that delivers no data while paused, such as a
// live source. Whoever waits for the graph to cue must not wait for a first sample from it.
inline constexpr HRESULT VFW_S_CANT_CUE = static_cast<HRESULT>(0x00040268);
// A success code: the start time is valid but the sample has no real end time, so the end must not
// be used as a duration.
inline constexpr HRESULT VFW_S_NO_STOP_TIME = static_cast<HRESULT>(0x00040270);
inline constexpr HRESULT VFW_S_NO_MORE_ITEMS = static_cast<HRESULT>(0x00040103);
// IKsPropertySet: an unknown property set, an unknown property of a known set.
inline constexpr HRESULT E_PROP_SET_UNSUPPORTED = static_cast<HRESULT>(0x80070492);
// Both property codes use facility 7, which wraps a Win32 error: 0x490 is 1168 and 0x492 is 1170.
// Telling them apart shows whether the whole set or just one property is missing.
inline constexpr HRESULT E_PROP_ID_UNSUPPORTED = static_cast<HRESULT>(0x80070490);

// ---------------------------------------------------------------- constants
inline constexpr LONG EC_COMPLETE = 1;
// These codes arrive as EventCode in IMediaEventSink::Notify and come out again through
// IMediaEvent::GetEvent. The meaning of the two parameters depends on the code.
inline constexpr LONG EC_USERABORT = 2;
inline constexpr LONG EC_ERRORABORT = 3;

// The positioning modes are values of a two-bit field and not independent flags: 3 is incremental
// and not absolute plus relative. Mask with AM_SEEKING_PositioningBitsMask and compare; a plain
// bit test for absolute would also match incremental.
inline constexpr DWORD AM_SEEKING_NoPositioning = 0;
inline constexpr DWORD AM_SEEKING_AbsolutePositioning = 1;
inline constexpr DWORD AM_SEEKING_RelativePositioning = 2;
inline constexpr DWORD AM_SEEKING_IncrementalPositioning = 3;
inline constexpr DWORD AM_SEEKING_PositioningBitsMask = 3;
// The modifiers start above the two-bit field and can be combined with a mode: 5 is absolute
// positioning to a key frame, and 5 & 3 gives back 1.
inline constexpr DWORD AM_SEEKING_SeekToKeyFrame = 4;
// Asks SetPositions to write the resulting position back through its pointers, which is one reason
// those parameters are not const.
inline constexpr DWORD AM_SEEKING_ReturnTime = 8;

// These are independent bits, unlike the positioning modes: 0x29 means absolute seeking, current
// position and duration. CheckCapabilities takes such a mask and reduces it to the bits that are
// supported.
inline constexpr DWORD AM_SEEKING_CanSeekAbsolute = 0x1;
inline constexpr DWORD AM_SEEKING_CanSeekForwards = 0x2;
inline constexpr DWORD AM_SEEKING_CanSeekBackwards = 0x4;
inline constexpr DWORD AM_SEEKING_CanGetCurrentPos = 0x8;
inline constexpr DWORD AM_SEEKING_CanGetStopPos = 0x10;
inline constexpr DWORD AM_SEEKING_CanGetDuration = 0x20;

// Merits order the candidates when the graph picks filters by itself: higher is tried first.
// Filters at or below MERIT_DO_NOT_USE are left out of that search and have to be added
// explicitly.
inline constexpr DWORD MERIT_PREFERRED = 0x800000;
inline constexpr DWORD MERIT_NORMAL = 0x600000;
inline constexpr DWORD MERIT_UNLIKELY = 0x400000;
inline constexpr DWORD MERIT_DO_NOT_USE = 0x200000;

// Tested in VIDEOINFOHEADER2::dwInterlaceFlags; VIDEOINFOHEADER has no field for it, so that block
// cannot say whether a picture is interlaced.
inline constexpr DWORD AMINTERLACE_IsInterlaced = 1;
// A mode value for IConfigInterleaving::put_Mode.
inline constexpr LONG INTERLEAVE_CAPTURE = 1;
// Property numbers have meaning only together with their set. This 0 belongs to
// AM_KSPROPSETID_DvdSubPic and comes with an AM_PROPERTY_SPPAL block; the 0 of
// AMPROPERTY_PIN_CATEGORY belongs to AMPROPSETID_Pin and yields a GUID.
inline constexpr DWORD AM_PROPERTY_DVDSUBPIC_PALETTE = 0;
inline constexpr DWORD AMPROPERTY_PIN_CATEGORY = 0;
// Bits that IKsPropertySet::QuerySupported writes to its last parameter; 3 means that the property
// can be both read and written.
inline constexpr DWORD KSPROPERTY_SUPPORT_GET = 1;
inline constexpr DWORD KSPROPERTY_SUPPORT_SET = 2;
// Bits returned by IAMFilterMiscFlags::GetMiscFlags. A graph uses the renderer bit to know which
// filters owe it an end-of-stream event before playback counts as complete.
inline constexpr ULONG AM_FILTER_MISC_FLAGS_IS_RENDERER = 1;
inline constexpr ULONG AM_FILTER_MISC_FLAGS_IS_SOURCE = 2;

// IMemAllocator::GetBuffer flags.
inline constexpr DWORD AM_GBF_PREVFRAMESKIPPED = 1;
inline constexpr DWORD AM_GBF_NOTASYNCPOINT = 2;
// Makes GetBuffer return VFW_E_TIMEOUT at once when no buffer is free, instead of blocking until a
// sample comes back.
inline constexpr DWORD AM_GBF_NOWAIT = 4;

// Values of WAVEFORMATEX::wFormatTag. The same numbers feed FourccGuid below, so tag 0x55
// corresponds to MEDIASUBTYPE_MP3; a new tag usually needs both constants.
inline constexpr uint16_t WAVE_FORMAT_PCM = 1;
inline constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;
inline constexpr uint16_t WAVE_FORMAT_MPEG = 0x50;
inline constexpr uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x55;
inline constexpr uint16_t WAVE_FORMAT_RAW_AAC1 = 0xFF;
inline constexpr uint16_t WAVE_FORMAT_WMAUDIO1 = 0x160;
inline constexpr uint16_t WAVE_FORMAT_WMAUDIO2 = 0x161;
inline constexpr uint16_t WAVE_FORMAT_WMAUDIO3 = 0x162;
inline constexpr uint16_t WAVE_FORMAT_WMAUDIO_LOSSLESS = 0x163;
// This tag names no codec: the real format is in WAVEFORMATEXTENSIBLE::SubFormat, which may be
// read only when the block is large enough to hold it.
inline constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
// Zero means uncompressed RGB, so biCompression is not always a FOURCC and must not be turned into
// a subtype without checking for this value.
inline constexpr uint32_t BI_RGB = 0;

// A FOURCC as DirectShow writes it: 'YUY2' is MAKEFOURCC('Y','U','Y','2').
constexpr uint32_t MAKEFOURCC(char a, char b, char c, char d) {
  // Each char goes through uint8_t first, because a negative char would otherwise be sign-extended
  // and set the higher bytes. The first letter lands in the lowest byte: 'Y','U','Y','2' is 0x59,
  // 0x55, 0x59, 0x32 and gives 0x32595559, which little-endian memory stores in reading order.
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

// ---------------------------------------------------------------- structures
static_assert(sizeof(RECT) == 16);

// This header ends both video format blocks. A colour table or colour masks may follow it directly
// in memory, so the end of the struct is not always the end of the format block.
struct BITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  // Signed on purpose: for RGB a positive height means that the bottom row comes first and a
  // negative one that the top row does. Take the absolute value before computing sizes.
  int32_t biHeight;
  uint16_t biPlanes;
  // Rows of RGB images are padded to four bytes. A width of 5 at 24 bits needs 15 bytes but takes
  // 16: ((5 * 24 + 31) / 32) * 4.
  uint16_t biBitCount;
  uint32_t biCompression;
  // May be 0 for BI_RGB images; the size then has to be computed from the padded row length and
  // the height.
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
// Three 4-byte fields, two 2-byte fields and six 4-byte fields make 12 + 4 + 24 = 40 bytes with no
// padding.
static_assert(sizeof(BITMAPINFOHEADER) == 40);

// The block behind AM_MEDIA_TYPE::pbFormat when formattype is FORMAT_VideoInfo. Check formattype
// and that cbFormat is at least 88 before casting the pointer.
struct VIDEOINFOHEADER {
  // An empty rectangle (all zero) stands for the whole image, so a width taken from it needs a
  // fallback to biWidth.
  RECT rcSource;
  RECT rcTarget;
  uint32_t dwBitRate;
  uint32_t dwBitErrorRate;
  // In 100-ns units; 0 means unknown, so test it before dividing to get a frame rate. The two
  // rectangles and two 4-byte fields before it fill 40 bytes, which keeps this 8-byte field
  // aligned without padding.
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88);
static_assert(offsetof(VIDEOINFOHEADER, AvgTimePerFrame) == 40);
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48);

// Shares its first 48 bytes with VIDEOINFOHEADER and then has 24 more bytes before bmiHeader.
// Reading one as the other finds the interlace flags where biSize should be, so the formattype
// must decide the cast: FORMAT_VideoInfo2 goes with this one.
struct VIDEOINFOHEADER2 {
  RECT rcSource;
  RECT rcTarget;
  uint32_t dwBitRate;
  uint32_t dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  uint32_t dwInterlaceFlags;
  uint32_t dwCopyProtectFlags;
  // The shape of the displayed picture and not of a pixel: a 720x576 image marked 16:9 is shown
  // 576 * 16 / 9 = 1024 wide. Check for zero before dividing.
  uint32_t dwPictAspectRatioX;
  uint32_t dwPictAspectRatioY;
  uint32_t dwControlFlags;
  uint32_t dwReserved2;
  BITMAPINFOHEADER bmiHeader;
};
// The 88 bytes of VIDEOINFOHEADER plus six extra 4-byte fields.
static_assert(sizeof(VIDEOINFOHEADER2) == 112);
static_assert(offsetof(VIDEOINFOHEADER2, AvgTimePerFrame) == 40);
static_assert(offsetof(VIDEOINFOHEADER2, dwPictAspectRatioX) == 56);
static_assert(offsetof(VIDEOINFOHEADER2, dwPictAspectRatioY) == 60);
static_assert(offsetof(VIDEOINFOHEADER2, bmiHeader) == 72);

// The block for FORMAT_MPEGVideo. It starts with a complete VIDEOINFOHEADER, so code that needs
// just the picture size can read hdr.
struct MPEG1VIDEOINFO {
  VIDEOINFOHEADER hdr;
  uint32_t dwStartTimeCode;
  uint32_t cbSequenceHeader;
  // The first byte of a header of cbSequenceHeader bytes that runs on past the struct. Size a
  // block from this offset, 96, and not from sizeof, which also counts this byte and the tail
  // padding.
  uint8_t bSequenceHeader[1];
};
static_assert(offsetof(MPEG1VIDEOINFO, bSequenceHeader) == 96);

// The block for FORMAT_MPEG2Video. It starts with a complete VIDEOINFOHEADER2, and the sequence
// header bytes follow the fixed fields in the same allocation.
struct MPEG2VIDEOINFO {
  VIDEOINFOHEADER2 hdr;
  uint32_t dwStartTimeCode;
  // Counts bytes, although dwSequenceHeader is declared as 32-bit elements. Using it as an element
  // count would read four times too far.
  uint32_t cbSequenceHeader;
  uint32_t dwProfile;
  uint32_t dwLevel;
  uint32_t dwFlags;
  uint32_t dwSequenceHeader[1];
};
// sizeof includes one element of the open-ended array: 112 + 5 * 4 = 132, plus 4. A block with an
// empty sequence header can therefore be shorter than sizeof, and a minimum-size check should use
// 132.
static_assert(sizeof(MPEG2VIDEOINFO) == 136);
static_assert(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) == 132);
// The bytes of the sequence header; a block holds at least 132 + cbSequenceHeader bytes.
inline const uint8_t* MPEG2_SEQUENCE_INFO(const MPEG2VIDEOINFO* info) {
  // Goes by byte offset from the start of the block, so the result is a byte pointer that
  // cbSequenceHeader can bound directly. Nothing is checked here: the caller must have compared
  // cbFormat first, and with a count of 0 must not dereference the result.
  return reinterpret_cast<const uint8_t*>(info) + offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
}
// The value for cbFormat: a sequence header of 150 bytes gives 132 + 150 = 282. The sum is 32 bits
// wide, so the argument must stay at or below 0xFFFFFFFF - 132 for the result to hold.
inline constexpr uint32_t SIZE_MPEG2VIDEOINFO(uint32_t cbSequenceHeader) {
  return static_cast<uint32_t>(offsetof(MPEG2VIDEOINFO, dwSequenceHeader)) + cbSequenceHeader;
}

#pragma pack(push, 1)
// The block for FORMAT_WaveFormatEx. One-byte packing is needed because the 4-byte fields would
// otherwise round the size up to 20, and both size checks and the extra bytes that follow count
// from 18.
struct WAVEFORMATEX {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  // For PCM this is nSamplesPerSec * nBlockAlign: 48000 * 4 = 192000 for 16-bit stereo at 48 kHz.
  // Converting a byte count to time divides by it, so zero must be ruled out first.
  uint32_t nAvgBytesPerSec;
  // The smallest unit that may be cut or skipped. For PCM it is nChannels * wBitsPerSample / 8, so
  // 2 * 16 / 8 = 4; splitting a buffer elsewhere swaps channels or tears samples.
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  // The number of bytes that follow these 18, not counting them. A complete block is 18 + cbSize
  // bytes long, and that sum must fit in cbFormat.
  uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(offsetof(WAVEFORMATEX, nBlockAlign) == 12);
static_assert(offsetof(WAVEFORMATEX, cbSize) == 16);

#pragma pack(push, 1)
// Packed so that the extension starts right at byte 18. Its cbSize is at least 40 - 18 = 22; check
// that together with WAVE_FORMAT_EXTENSIBLE before casting a WAVEFORMATEX pointer to this type.
struct WAVEFORMATEXTENSIBLE {
  WAVEFORMATEX Format;
  // Can be smaller than Format.wBitsPerSample, which gives the container: 24 valid bits in a
  // 32-bit container still take 4 bytes per channel.
  uint16_t wValidBitsPerSample;
  // One bit per speaker position; the channels are interleaved in the order of the set bits,
  // lowest first. 0x3 is front left, then front right.
  uint32_t dwChannelMask;
  // Takes the place of the format tag: compare it with subtypes such as MEDIASUBTYPE_PCM or
  // MEDIASUBTYPE_IEEE_FLOAT.
  GUID SubFormat;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);
static_assert(offsetof(WAVEFORMATEXTENSIBLE, SubFormat) == 24);

// In-process only: natural alignment.
struct AM_MEDIA_TYPE {
  // The GUIDs are read in steps: majortype names the kind of stream, subtype the encoding, and
  // formattype the struct behind pbFormat. In a partial type passed to a connection, GUID_NULL
  // leaves that step open.
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  // Has meaning only when bFixedSizeSamples is true; for variable-size samples the length comes
  // from each sample's GetActualDataLength.
  uint32_t lSampleSize;
  GUID formattype;
  // Usually null. Assigning the struct copies this pointer without AddRef, so a real copy must add
  // a reference and freeing the type must release it.
  IUnknown* pUnk;
  // The size of the block at pbFormat, and the bound for each read from it. A matching formattype
  // alone does not prove that the block is long enough.
  uint32_t cbFormat;
  // A separate allocation owned by this media type. Plain struct assignment leaves two types
  // sharing one block, and freeing both would free it twice; copy the bytes instead. By DirectShow
  // convention the block comes from the COM task allocator.
  BYTE* pbFormat;
};

// Used for a request and for the answer to it. An allocator may grant other numbers than it was
// asked for, so later code must work from the granted set.
struct ALLOCATOR_PROPERTIES {
  int32_t cBuffers;
  // The usable bytes of one buffer, without the prefix.
  int32_t cbBuffer;
  int32_t cbAlign;
  // Bytes reserved in front of the address that GetPointer returns, so that a filter can put a
  // header before the data without copying. A 1000-byte buffer with a prefix of 8 takes 1008
  // bytes, which is already a multiple of a cbAlign of 16.
  int32_t cbPrefix;
};
static_assert(sizeof(ALLOCATOR_PROPERTIES) == 16);

// PIN_INFO and FILTER_INFO hold pointers to these types, whose definitions come much later and in
// turn use the two structs.
struct IBaseFilter;
struct IFilterGraph;

// Both limits count WCHARs including the terminating null, so a name has at most 127 characters. A
// longer one has to be cut before it is copied into the struct.
inline constexpr size_t MAX_PIN_NAME = 128;
inline constexpr size_t MAX_FILTER_NAME = 128;

// QueryPinInfo adds a reference to pFilter for the caller. Whoever asks just for the name or the
// direction still has to release it when it is not null.
struct PIN_INFO {
  IBaseFilter* pFilter;
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
};

// QueryFilterInfo adds a reference to pGraph for the caller to release. The pointer is null while
// the filter is in no graph.
struct FILTER_INFO {
  WCHAR achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;
};

struct AM_DVD_YUV {
  // A filler byte that makes each entry four bytes, so entry i starts at byte 4 * i.
  uint8_t Reserved;
  uint8_t Y;
  uint8_t U;
  uint8_t V;
};
static_assert(sizeof(AM_DVD_YUV) == 4);

// The whole DVD subpicture palette, set in a single property call: 16 colours of 4 bytes are the
// 64 bytes to pass as cbPropData. The subpicture data picks a colour by its index here.
struct AM_PROPERTY_SPPAL {
  AM_DVD_YUV sppal[16];
};
static_assert(sizeof(AM_PROPERTY_SPPAL) == 64);

// ---------------------------------------------------------------- GUIDs
// Major types.
inline constexpr GUID MEDIATYPE_Video = FourccGuid(MAKEFOURCC('v', 'i', 'd', 's'));
// Letter case counts, because the character codes become part of the GUID: 'auds' gives
// 0x73647561, and 'AUDS' would be another type.
inline constexpr GUID MEDIATYPE_Audio = FourccGuid(MAKEFOURCC('a', 'u', 'd', 's'));
// A plain byte stream, as a file source offers to a splitter. The downstream filter normally pulls
// it through IAsyncReader instead of getting samples through Receive.
inline constexpr GUID MEDIATYPE_Stream = MakeGuid("{E436EB83-524F-11CE-9F53-0020AF0BA770}");

// Format types.
inline constexpr GUID FORMAT_VideoInfo = MakeGuid("{05589F80-C356-11CE-BF01-00AA0055595A}");
// The block starts with a WAVEFORMATEX; the extensible form uses this same GUID, so wFormatTag and
// the size decide whether the longer struct may be read.
inline constexpr GUID FORMAT_WaveFormatEx = MakeGuid("{05589F81-C356-11CE-BF01-00AA0055595A}");
inline constexpr GUID FORMAT_MPEGVideo = MakeGuid("{05589F82-C356-11CE-BF01-00AA0055595A}");
inline constexpr GUID FORMAT_VideoInfo2 = MakeGuid("{F72A76A0-EB0A-11D0-ACE4-0000C0CC16BA}");
inline constexpr GUID FORMAT_MPEG2Video = MakeGuid("{E06D80E3-DB46-11CF-B4D1-00805F6CBBEA}");
// States that there is no format block, whereas GUID_NULL in a partial type leaves the format
// open. The two must not be swapped in a comparison.
inline constexpr GUID FORMAT_None = MakeGuid("{0F6417D6-C318-11D0-A43F-00A0C9223196}");

// Stream subtypes (file source).
inline constexpr GUID MEDIASUBTYPE_MPEG1Packet = MakeGuid("{E436EB80-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_MPEG1Payload = MakeGuid("{E436EB81-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_MPEG1SystemStream = MakeGuid("{E436EB82-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_MPEG1System = MakeGuid("{E436EB84-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_MPEG1VideoCD = MakeGuid("{E436EB85-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_MPEG1Video = MakeGuid("{E436EB86-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_MPEG1Audio = MakeGuid("{E436EB87-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_Avi = MakeGuid("{E436EB88-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_WAVE = MakeGuid("{E436EB8B-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_MPEG2_PROGRAM = MakeGuid("{E06D8022-DB46-11CF-B4D1-00805F6CBBEA}");
inline constexpr GUID MEDIASUBTYPE_MPEG2_TRANSPORT = MakeGuid("{E06D8023-DB46-11CF-B4D1-00805F6CBBEA}");
// Transport packets of 188 bytes with extra bytes around them, such as the 192-byte packets with a
// time code in front. A parser must step by the stride and not by 188.
inline constexpr GUID MEDIASUBTYPE_MPEG2_TRANSPORT_STRIDE = MakeGuid("{138AA9A4-1EE2-4C5B-988E-19ABFDBC8A11}");
inline constexpr GUID MEDIASUBTYPE_Asf = MakeGuid("{3DB80F90-9412-11D1-ADED-0000F8754B99}");
// ISO-BMFF and Matroska files, as the file source reports them.
inline constexpr GUID MEDIASUBTYPE_Container = MakeGuid("{08E22ADA-B715-45ED-9D20-7B87750301D4}");

// MPEG-2 elementary subtypes.
inline constexpr GUID MEDIASUBTYPE_MPEG2_VIDEO = MakeGuid("{E06D8026-DB46-11CF-B4D1-00805F6CBBEA}");
inline constexpr GUID MEDIASUBTYPE_MPEG2_AUDIO = MakeGuid("{E06D802B-DB46-11CF-B4D1-00805F6CBBEA}");
inline constexpr GUID MEDIASUBTYPE_DOLBY_AC3 = MakeGuid("{E06D802C-DB46-11CF-B4D1-00805F6CBBEA}");
inline constexpr GUID MEDIASUBTYPE_DVD_SUBPICTURE = MakeGuid("{E06D802D-DB46-11CF-B4D1-00805F6CBBEA}");
inline constexpr GUID MEDIASUBTYPE_DVD_LPCM_AUDIO = MakeGuid("{E06D8032-DB46-11CF-B4D1-00805F6CBBEA}");
inline constexpr GUID MEDIASUBTYPE_DTS = MakeGuid("{E06D8033-DB46-11CF-B4D1-00805F6CBBEA}");

// Audio subtypes from WAVE tags and others.
inline constexpr GUID MEDIASUBTYPE_PCM = FourccGuid(0x0001);
// Matches WAVE_FORMAT_IEEE_FLOAT; the numbers here and in the tag list above must stay equal so
// that a tag maps to its subtype.
inline constexpr GUID MEDIASUBTYPE_IEEE_FLOAT = FourccGuid(0x0003);
inline constexpr GUID MEDIASUBTYPE_DRM_Audio = FourccGuid(0x0009);
inline constexpr GUID MEDIASUBTYPE_MPEG1AudioPayload = FourccGuid(0x0050);
inline constexpr GUID MEDIASUBTYPE_MP3 = FourccGuid(0x0055);
inline constexpr GUID MEDIASUBTYPE_DOLBY_AC3_SPDIF = FourccGuid(0x0092);
inline constexpr GUID MEDIASUBTYPE_RAW_AAC1 = FourccGuid(0x00FF);
inline constexpr GUID MEDIASUBTYPE_MSAUDIO1 = FourccGuid(0x0160);
inline constexpr GUID MEDIASUBTYPE_WMAUDIO2 = FourccGuid(0x0161);
inline constexpr GUID MEDIASUBTYPE_WMAUDIO3 = FourccGuid(0x0162);
inline constexpr GUID MEDIASUBTYPE_WMAUDIO_LOSSLESS = FourccGuid(0x0163);
inline constexpr GUID MEDIASUBTYPE_RAW_SPORT = FourccGuid(0x0240);
inline constexpr GUID MEDIASUBTYPE_SPDIF_TAG_241h = FourccGuid(0x0241);
// A GUID matches only when all of its bits do, so a test against MEDIASUBTYPE_DOLBY_AC3 does not
// cover this value or the next one; each needs its own comparison.
inline constexpr GUID MEDIASUBTYPE_DOLBY_AC3_ALT1 = MakeGuid("{8A0566AC-42B3-4AD9-ACA3-93B906DDF98A}");
inline constexpr GUID MEDIASUBTYPE_DOLBY_AC3_ALT2 = MakeGuid("{8D2FD10B-5841-4A6B-8905-588FEC1ADED9}");
inline constexpr GUID MEDIASUBTYPE_DOLBY_DDPLUS = MakeGuid("{A7FB87AF-2D02-42FB-A4D4-05CD93843BDD}");
// Built from four letters and not from a WAVE tag, so it cannot be derived from wFormatTag as the
// numeric subtypes above can.
inline constexpr GUID MEDIASUBTYPE_ADTS = FourccGuid(MAKEFOURCC('A', 'D', 'T', 'S'));

// Video subtypes.
#define QM_DSHOW_FOURCC_SUBTYPE(name, a, b, c, d) \
  inline constexpr GUID MEDIASUBTYPE_##name = FourccGuid(MAKEFOURCC(a, b, c, d));
// Each entry defines one constant: this one is MEDIASUBTYPE_YUY2 from 0x32595559. The name and the
// letters are separate arguments, and nothing checks that they agree. Case is significant, so MP4V
// and mp4v are two GUIDs and a decoder that takes both must list both; the same goes for different
// codes of one layout, such as YUY2 and YUYV.
QM_DSHOW_FOURCC_SUBTYPE(YUY2, 'Y', 'U', 'Y', '2')
QM_DSHOW_FOURCC_SUBTYPE(UYVY, 'U', 'Y', 'V', 'Y')
QM_DSHOW_FOURCC_SUBTYPE(YVYU, 'Y', 'V', 'Y', 'U')
QM_DSHOW_FOURCC_SUBTYPE(YUYV, 'Y', 'U', 'Y', 'V')
QM_DSHOW_FOURCC_SUBTYPE(Y411, 'Y', '4', '1', '1')
QM_DSHOW_FOURCC_SUBTYPE(Y41P, 'Y', '4', '1', 'P')
QM_DSHOW_FOURCC_SUBTYPE(Y211, 'Y', '2', '1', '1')
QM_DSHOW_FOURCC_SUBTYPE(AYUV, 'A', 'Y', 'U', 'V')
QM_DSHOW_FOURCC_SUBTYPE(I420, 'I', '4', '2', '0')
QM_DSHOW_FOURCC_SUBTYPE(IYUV, 'I', 'Y', 'U', 'V')
QM_DSHOW_FOURCC_SUBTYPE(YV12, 'Y', 'V', '1', '2')
QM_DSHOW_FOURCC_SUBTYPE(NV12, 'N', 'V', '1', '2')
QM_DSHOW_FOURCC_SUBTYPE(dvsd, 'd', 'v', 's', 'd')
QM_DSHOW_FOURCC_SUBTYPE(dvhd, 'd', 'v', 'h', 'd')
QM_DSHOW_FOURCC_SUBTYPE(dvsl, 'd', 'v', 's', 'l')
QM_DSHOW_FOURCC_SUBTYPE(dv25, 'd', 'v', '2', '5')
QM_DSHOW_FOURCC_SUBTYPE(dv50, 'd', 'v', '5', '0')
QM_DSHOW_FOURCC_SUBTYPE(MJPG, 'M', 'J', 'P', 'G')
QM_DSHOW_FOURCC_SUBTYPE(H264, 'H', '2', '6', '4')
QM_DSHOW_FOURCC_SUBTYPE(AVC1, 'A', 'V', 'C', '1')
QM_DSHOW_FOURCC_SUBTYPE(HEVC, 'H', 'E', 'V', 'C')
QM_DSHOW_FOURCC_SUBTYPE(MP4V, 'M', 'P', '4', 'V')
QM_DSHOW_FOURCC_SUBTYPE(mp4v, 'm', 'p', '4', 'v')
QM_DSHOW_FOURCC_SUBTYPE(MP4S, 'M', 'P', '4', 'S')
QM_DSHOW_FOURCC_SUBTYPE(mp4s, 'm', 'p', '4', 's')
QM_DSHOW_FOURCC_SUBTYPE(M4S2, 'M', '4', 'S', '2')
QM_DSHOW_FOURCC_SUBTYPE(m4s2, 'm', '4', 's', '2')
QM_DSHOW_FOURCC_SUBTYPE(XVID, 'X', 'V', 'I', 'D')
QM_DSHOW_FOURCC_SUBTYPE(DIVX, 'D', 'I', 'V', 'X')
QM_DSHOW_FOURCC_SUBTYPE(DX50, 'D', 'X', '5', '0')
QM_DSHOW_FOURCC_SUBTYPE(FMP4, 'F', 'M', 'P', '4')
QM_DSHOW_FOURCC_SUBTYPE(MP43, 'M', 'P', '4', '3')
QM_DSHOW_FOURCC_SUBTYPE(mp43, 'm', 'p', '4', '3')
QM_DSHOW_FOURCC_SUBTYPE(MP42, 'M', 'P', '4', '2')
QM_DSHOW_FOURCC_SUBTYPE(mp42, 'm', 'p', '4', '2')
QM_DSHOW_FOURCC_SUBTYPE(MPG4, 'M', 'P', 'G', '4')
QM_DSHOW_FOURCC_SUBTYPE(mpg4, 'm', 'p', 'g', '4')
QM_DSHOW_FOURCC_SUBTYPE(WMV1, 'W', 'M', 'V', '1')
QM_DSHOW_FOURCC_SUBTYPE(WMV2, 'W', 'M', 'V', '2')
QM_DSHOW_FOURCC_SUBTYPE(WMV3, 'W', 'M', 'V', '3')
QM_DSHOW_FOURCC_SUBTYPE(WVC1, 'W', 'V', 'C', '1')
QM_DSHOW_FOURCC_SUBTYPE(RV10, 'R', 'V', '1', '0')
QM_DSHOW_FOURCC_SUBTYPE(RV20, 'R', 'V', '2', '0')
QM_DSHOW_FOURCC_SUBTYPE(RV30, 'R', 'V', '3', '0')
QM_DSHOW_FOURCC_SUBTYPE(RV40, 'R', 'V', '4', '0')
QM_DSHOW_FOURCC_SUBTYPE(RV41, 'R', 'V', '4', '1')
QM_DSHOW_FOURCC_SUBTYPE(FLV1, 'F', 'L', 'V', '1')
QM_DSHOW_FOURCC_SUBTYPE(VP6F, 'V', 'P', '6', 'F')
QM_DSHOW_FOURCC_SUBTYPE(VP80, 'V', 'P', '8', '0')
QM_DSHOW_FOURCC_SUBTYPE(VP90, 'V', 'P', '9', '0')
#undef QM_DSHOW_FOURCC_SUBTYPE
inline constexpr GUID MEDIASUBTYPE_RGB1 = MakeGuid("{E436EB78-524F-11CE-9F53-0020AF0BA770}");
// The RGB subtypes are fixed GUIDs and not FOURCCs, because biCompression is no letter code for
// them. Mapping a bitmap header to a subtype therefore needs a branch on biBitCount.
inline constexpr GUID MEDIASUBTYPE_RGB4 = MakeGuid("{E436EB79-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_RGB8 = MakeGuid("{E436EB7A-524F-11CE-9F53-0020AF0BA770}");
// This and RGB555 both have 16 bits per pixel, so biBitCount alone cannot tell them apart; the
// subtype or the colour masks must.
inline constexpr GUID MEDIASUBTYPE_RGB565 = MakeGuid("{E436EB7B-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_RGB555 = MakeGuid("{E436EB7C-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_RGB24 = MakeGuid("{E436EB7D-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_RGB32 = MakeGuid("{E436EB7E-524F-11CE-9F53-0020AF0BA770}");
// Has the same 32 bits per pixel as MEDIASUBTYPE_RGB32, but the fourth byte is alpha here and
// unused there.
inline constexpr GUID MEDIASUBTYPE_ARGB32 = MakeGuid("{773C9AC0-3274-11D0-B724-00AA006C1A01}");
inline constexpr GUID MEDIASUBTYPE_RealVideo = MakeGuid("{57428EC6-C2B2-44A2-AA9C-28F0B6A5C48E}");

// Time formats.
inline constexpr GUID TIME_FORMAT_NONE = GUID_NULL;
// These GUIDs give the unit of the LONGLONG positions in IMediaSeeking: 250 is the 250th frame,
// byte or sample depending on the format that was set.
inline constexpr GUID TIME_FORMAT_FRAME = MakeGuid("{7B785570-8C82-11CF-BC0C-00AA00AC74F6}");
inline constexpr GUID TIME_FORMAT_BYTE = MakeGuid("{7B785571-8C82-11CF-BC0C-00AA00AC74F6}");
inline constexpr GUID TIME_FORMAT_SAMPLE = MakeGuid("{7B785572-8C82-11CF-BC0C-00AA00AC74F6}");
inline constexpr GUID TIME_FORMAT_FIELD = MakeGuid("{7B785573-8C82-11CF-BC0C-00AA00AC74F6}");
// Positions in 100-ns units, the same scale as REFERENCE_TIME.
inline constexpr GUID TIME_FORMAT_MEDIA_TIME = MakeGuid("{7B785574-8C82-11CF-BC0C-00AA00AC74F6}");

// Categories and property sets.
inline constexpr GUID CLSID_LegacyAmFilterCategory = MakeGuid("{083863F1-70DE-11D0-BD40-00A0C911CE86}");
inline constexpr GUID CLSID_VideoInputDeviceCategory = MakeGuid("{860BB310-5D01-11D0-BD3B-00A0C911CE86}");
// Serves in two places: as the value read through AMPROPSETID_Pin with AMPROPERTY_PIN_CATEGORY,
// and as the category passed to ICaptureGraphBuilder2::FindInterface.
inline constexpr GUID PIN_CATEGORY_CAPTURE = MakeGuid("{FB6C4281-0353-11D1-905F-0000C0CC16BA}");
inline constexpr GUID AMPROPSETID_Pin = MakeGuid("{9B00F101-1567-11D1-B3F1-00AA003761C5}");
inline constexpr GUID AM_KSPROPSETID_DvdSubPic = MakeGuid("{AC390460-43AF-11D0-BD6A-003505C103A9}");
// The DMO categories go to IDMOWrapperFilter::Init as its second argument, next to the class of
// the DMO itself.
inline constexpr GUID DMOCATEGORY_VIDEO_DECODER = MakeGuid("{4A69B442-28BE-4991-969C-B500ADF5D8A8}");
inline constexpr GUID DMOCATEGORY_AUDIO_DECODER = MakeGuid("{57F2DB8B-E6BB-4513-9D43-DCD2A6593125}");

// Classes of the layers.
inline constexpr CLSID CLSID_FilterGraph = MakeGuid("{E436EBB3-524F-11CE-9F53-0020AF0BA770}");
inline constexpr CLSID CLSID_CaptureGraphBuilder2 = MakeGuid("{BF87B6E1-8C27-11D0-B3F0-00AA003761C5}");
inline constexpr CLSID CLSID_SystemDeviceEnum = MakeGuid("{62BE5D10-60EB-11D0-BD3B-00A0C911CE86}");
inline constexpr CLSID CLSID_SystemClock = MakeGuid("{E436EBB1-524F-11CE-9F53-0020AF0BA770}");
inline constexpr CLSID CLSID_FilterMapper2 = MakeGuid("{CDA42200-BD88-11D0-BD4E-00A0C911CE86}");
// An empty shell after creation: IDMOWrapperFilter::Init has to load a DMO into it before it is
// added to a graph and has pins.
inline constexpr CLSID CLSID_DMOWrapperFilter = MakeGuid("{94297043-BD82-4DFD-B0DE-8177739C6D20}");
inline constexpr CLSID CLSID_DSoundRender = MakeGuid("{E30629D1-27E5-11CE-875D-00608CB78066}");
// The synthetic video capture devices of the device enumerator (private).
inline constexpr CLSID CLSID_SyntheticVideoCapture = MakeGuid("{DB1E38FA-31D2-4DE0-B6DA-404FA2617713}");

// Interfaces (the COM layer declares IID_IUnknown and IID_IClassFactory).
inline constexpr IID IID_IPin = MakeGuid("{56A86891-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IEnumPins = MakeGuid("{56A86892-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IEnumFilters = MakeGuid("{56A86893-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IBaseFilter = MakeGuid("{56A86895-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IReferenceClock = MakeGuid("{56A86897-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IMediaFilter = MakeGuid("{56A86899-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IMediaSample = MakeGuid("{56A8689A-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IMemAllocator = MakeGuid("{56A8689C-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IMemInputPin = MakeGuid("{56A8689D-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IFilterGraph = MakeGuid("{56A8689F-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IMediaEventSink = MakeGuid("{56A868A2-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IQualityControl = MakeGuid("{56A868A5-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IFileSourceFilter = MakeGuid("{56A868A6-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IGraphBuilder = MakeGuid("{56A868A9-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IAsyncReader = MakeGuid("{56A868AA-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IMediaControl = MakeGuid("{56A868B1-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IMediaPosition = MakeGuid("{56A868B2-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IBasicAudio = MakeGuid("{56A868B3-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IVideoWindow = MakeGuid("{56A868B4-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IBasicVideo = MakeGuid("{56A868B5-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IMediaEvent = MakeGuid("{56A868B6-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IMediaEventEx = MakeGuid("{56A868C0-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IEnumMediaTypes = MakeGuid("{89C31040-846B-11CE-97D3-00AA0055595A}");
inline constexpr IID IID_IMediaSeeking = MakeGuid("{36B73880-C2C8-11CF-8B46-00805F6CEF60}");
inline constexpr IID IID_IFileSinkFilter = MakeGuid("{A2104830-7C70-11CF-8BCE-00AA00A3F1A6}");
inline constexpr IID IID_ICaptureGraphBuilder2 = MakeGuid("{93E5A4E0-2D50-11D2-ABFA-00A0C9C6E38D}");
inline constexpr IID IID_ICreateDevEnum = MakeGuid("{29840822-5B84-11D0-BD3B-00A0C911CE86}");
inline constexpr IID IID_ISpecifyPropertyPages = MakeGuid("{B196B28B-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IKsPropertySet = MakeGuid("{31EFAC30-515C-11D0-A9AA-00AA0061BE93}");
inline constexpr IID IID_IAMStreamConfig = MakeGuid("{C6E13340-30AC-11D0-A18C-00A0C9118956}");
inline constexpr IID IID_IAMCrossbar = MakeGuid("{C6E13380-30AC-11D0-A18C-00A0C9118956}");
inline constexpr IID IID_IConfigInterleaving = MakeGuid("{BEE3D220-157B-11D0-BD23-00A0C911CE86}");
inline constexpr IID IID_IConfigAsfWriter = MakeGuid("{45086030-F7E4-486A-B504-826BB5792A3B}");
inline constexpr IID IID_IDMOWrapperFilter = MakeGuid("{52D6F586-9F0F-4824-8FC8-E32CA04930C2}");
inline constexpr IID IID_IMpeg2Demultiplexer = MakeGuid("{436EEE9C-264F-4242-90E1-4E330C107512}");
inline constexpr IID IID_IMPEG2PIDMap = MakeGuid("{AFB6C2A1-2C41-11D3-8A60-0000F81E0E4A}");
inline constexpr IID IID_IAMFilterMiscFlags = MakeGuid("{2DD74950-A890-11D1-ABE8-00A0C905F375}");
// Windows Media profile interfaces (the stand-in of platform/dshow/wmf).
inline constexpr IID IID_IWMProfileManager = MakeGuid("{D16679F2-6CA0-472D-8D31-2F5D55AEE155}");
inline constexpr IID IID_IWMProfileManager2 = MakeGuid("{7A924E51-73C1-494D-8019-23D37ED9B89A}");
inline constexpr IID IID_IWMProfile = MakeGuid("{96406BDB-2B2B-11D3-B36B-00C04F6108FF}");
inline constexpr IID IID_IWMStreamConfig = MakeGuid("{96406BDC-2B2B-11D3-B36B-00C04F6108FF}");
inline constexpr IID IID_IWMMutualExclusion = MakeGuid("{96406BDE-2B2B-11D3-B36B-00C04F6108FF}");
inline constexpr IID IID_IWMProfile2 = MakeGuid("{07E72D33-D94E-4BE7-8843-60AE5FF7E5F5}");
inline constexpr IID IID_IWMProfile3 = MakeGuid("{00EF96CC-A461-4546-8BCD-C9A28F0E06F5}");
// The record graph's mutual-exclusion type.
inline constexpr GUID CLSID_WMMUTEX_Bitrate = MakeGuid("{D6E22A02-35DA-11D1-9034-00A0C90349BE}");

// Private clock-advise interfaces of the layers (advises that cross modules).
inline constexpr IID IID_IQmClockAdvise = MakeGuid("{08B6A7FA-DE74-4C1A-BFCD-27FD27EFD39F}");
inline constexpr IID IID_IQmClockSignal = MakeGuid("{2BCEBA4A-3A78-4504-9977-3E3CB46B6025}");
// The renderers' rendered time, which the graph manager reads without a clock.
inline constexpr IID IID_IQmRenderedTime = MakeGuid("{D1134F48-EB44-4255-BCBA-773D0DD3D18E}");

// ---------------------------------------------------------------- interfaces
struct IPin;
// The interfaces refer to each other in both directions, for example a filter to its pins and a
// pin to its filter, so pointers to them are needed before the definitions.
struct IEnumPins;
struct IEnumFilters;
struct IEnumMediaTypes;
struct IReferenceClock;
struct IMediaSample;
struct IMemAllocator;
struct IQmClockSignal;

// IPersist adds GetClassID after the three IUnknown methods, so Stop is slot 4 and GetSyncSource
// slot 9. Inserting or reordering a method here also shifts the slots of IBaseFilter.
struct IMediaFilter : IPersist {
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
  // tStart is the clock time at which stream time is zero. With a tStart of 50000000, a sample
  // stamped 4000000 is due when the clock reads 54000000.
  virtual HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) = 0;
  // Waits up to the timeout for a pending transition. State can be filled in along with
  // VFW_S_STATE_INTERMEDIATE or VFW_S_CANT_CUE, so the return code has to be read together with
  // it.
  virtual HRESULT STDMETHODCALLTYPE GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) = 0;
  // Null is a valid argument and means no clock: samples are then rendered as they arrive instead
  // of at their time stamps.
  virtual HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* pClock) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** pClock) = 0;

 protected:
  // Protected and not virtual: delete through an interface pointer does not compile, which leaves
  // Release as the way to end an object's life, and the destructor takes no vtable slot. The other
  // interfaces here follow the same pattern.
  ~IMediaFilter() = default;
};

// Continues the table of IMediaFilter, so EnumPins is slot 10. A pointer to this interface can be
// used where an IMediaFilter is expected.
struct IBaseFilter : IMediaFilter {
  virtual HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** ppEnum) = 0;
  // Id is the string that IPin::QueryId returns, which need not equal the display name in
  // PIN_INFO.
  virtual HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR Id, IPin** ppPin) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* pInfo) = 0;
  // The graph calls this when it adds the filter, and again with a null pGraph when it removes it.
  // The filter keeps the graph pointer without AddRef, because the graph already holds the filter
  // and a second reference would form a cycle.
  virtual HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* pVendorInfo) = 0;

 protected:
  ~IBaseFilter() = default;
};

struct IReferenceClock : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pTime) = 0;
  // Fires once, when the clock reaches baseTime + streamTime. Passing the tStart of Run as the
  // base lets a renderer use the sample's own time stamp as the second value.
  virtual HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                                               DWORD_PTR* pdwAdviseCookie) = 0;
  // Fires first at startTime and then at each further period. A semaphore is used because it
  // counts: two ticks that pass while the waiter is busy are still two releases, where an event
  // would merge them.
  virtual HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                                   HSEMAPHORE hSemaphore, DWORD_PTR* pdwAdviseCookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR dwAdviseCookie) = 0;

 protected:
  ~IReferenceClock() = default;
};

// Called by a clock from its advise thread where the handle form would set an
// event or release a semaphore. The clock holds a reference while the advise is
// registered; once Unadvise has returned, Signal is no longer running or called.
struct IQmClockSignal : IUnknown {
  // Carries no argument, so an object registered for two advises cannot tell which one fired; use
  // one object per advise where that matters.
  virtual void STDMETHODCALLTYPE Signal() = 0;

 protected:
  ~IQmClockSignal() = default;
};

// Advises that cross modules: the signal object lives in the caller's module,
// so no handle of one module reaches another. Cookies go to IReferenceClock::Unadvise.
struct IQmClockAdvise : IUnknown {
  // The counterpart of AdviseTime, with the same two times and the signal object in place of the
  // event. The cookie has to be kept for cancelling the advise.
  virtual HRESULT STDMETHODCALLTYPE AdviseSignal(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime,
                                                 IQmClockSignal* pSignal, DWORD_PTR* pdwAdviseCookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE AdvisePeriodicSignal(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                                         IQmClockSignal* pSignal, DWORD_PTR* pdwAdviseCookie) = 0;

 protected:
  ~IQmClockAdvise() = default;
};

// What a renderer has rendered: the start time (stream time) of the newest
// sample rendered since the last Stop or flush. S_FALSE and 0 when none was.
// IMediaSeeking::GetCurrentPosition of the renderer cannot tell this apart:
// with nothing rendered it answers the upstream filter's position, which is
// media time.
struct IQmRenderedTime : IUnknown {
  // S_FALSE passes SUCCEEDED, and 0 is also a valid start time, so compare the result with S_OK to
  // know whether a sample has been rendered.
  virtual HRESULT STDMETHODCALLTYPE GetRenderedTime(REFERENCE_TIME* pStart) = 0;

 protected:
  ~IQmRenderedTime() = default;
};

struct IEnumPins : IUnknown {
  // Returns S_FALSE when fewer pins than requested were left, so a loop must test for S_OK. Each
  // pin comes with a reference for the caller to release. pcFetched may be null only when a single
  // pin is asked for.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cPins) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumPins** ppEnum) = 0;

 protected:
  ~IEnumPins() = default;
};

struct IEnumMediaTypes : IUnknown {
  // Each entry is an allocated AM_MEDIA_TYPE that now belongs to the caller, who must free the
  // format block as well as the struct.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cMediaTypes) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** ppEnum) = 0;

 protected:
  ~IEnumMediaTypes() = default;
};

struct IEnumFilters : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cFilters) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumFilters** ppEnum) = 0;

 protected:
  ~IEnumFilters() = default;
};

struct IPin : IUnknown {
  // Called on the output pin, which settles a type and then calls ReceiveConnection on the input
  // pin. A null or partial pmt lets the pins search for a type both accept.
  virtual HRESULT STDMETHODCALLTYPE Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) = 0;
  // Breaks one side only. The other pin still believes it is connected until its own Disconnect is
  // called, so both must be called.
  virtual HRESULT STDMETHODCALLTYPE Disconnect() = 0;
  virtual HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pPin) = 0;
  // Fills a struct owned by the caller with a copy. The caller frees the contents, the format
  // block and pUnk, but not the struct itself.
  virtual HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* pInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* pPinDir) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* Id) = 0;
  // Refusal is normally S_FALSE, which is a success code, so the test has to be for S_OK and not
  // SUCCEEDED.
  virtual HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** ppEnum) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** apPin, ULONG* nPin) = 0;
  // Must follow the last sample in order, so it is called from the streaming thread after Receive
  // has returned. NewSegment belongs to that same sequence.
  virtual HRESULT STDMETHODCALLTYPE EndOfStream() = 0;
  // Comes from outside the streaming thread and can overtake a Receive that is blocked, which it
  // is meant to release. Until EndFlush the pin refuses samples.
  virtual HRESULT STDMETHODCALLTYPE BeginFlush() = 0;
  virtual HRESULT STDMETHODCALLTYPE EndFlush() = 0;
  // Time stamps of the samples that follow count from the segment start. After a seek to 50000000,
  // the first sample is stamped near 0, and its position in the file is the sum of both.
  virtual HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) = 0;

 protected:
  ~IPin() = default;
};

struct IMediaSample : IUnknown {
  // The address belongs to the sample and is good only while a reference to the sample is held.
  virtual HRESULT STDMETHODCALLTYPE GetPointer(BYTE** ppBuffer) = 0;
  // The capacity of the buffer, returned directly and not as an HRESULT. The bytes in use are in
  // GetActualDataLength, and a reader must stop there.
  virtual LONG STDMETHODCALLTYPE GetSize() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) = 0;
  // The yes/no questions of a sample answer S_OK for yes and S_FALSE for no. S_OK is 0, so using
  // the result directly as a condition would invert the answer.
  virtual HRESULT STDMETHODCALLTYPE IsSyncPoint() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL bIsSyncPoint) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsPreroll() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPreroll(BOOL bIsPreroll) = 0;
  virtual LONG STDMETHODCALLTYPE GetActualDataLength() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) = 0;
  // S_FALSE and null when the type did not change; the caller frees the copy
  // with DeleteMediaType.
  virtual HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** ppMediaType) = 0;
  // Attaches a type to announce a format change that starts with this sample; the receiver must
  // check for it before interpreting the data.
  virtual HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* pMediaType) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsDiscontinuity() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL bDiscontinuity) = 0;
  // A separate pair from GetTime: media times are positions in the source, for example frame
  // numbers, and play no part in scheduling.
  virtual HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;

 protected:
  ~IMediaSample() = default;
};

struct IMemAllocator : IUnknown {
  // Works only while the allocator is decommitted and its samples are back; otherwise it answers
  // with VFW_E_ALREADY_COMMITTED or VFW_E_BUFFERS_OUTSTANDING. Read pActual afterwards, since it
  // may differ from the request.
  virtual HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* pProps) = 0;
  virtual HRESULT STDMETHODCALLTYPE Commit() = 0;
  // Wakes threads that are blocked in GetBuffer and makes them fail. Samples still held by filters
  // stay valid until their last release.
  virtual HRESULT STDMETHODCALLTYPE Decommit() = 0;
  // Blocks until a sample is free unless AM_GBF_NOWAIT is set. A filter that keeps all the samples
  // itself while asking for another one would wait forever.
  virtual HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                                              REFERENCE_TIME* pEndTime, DWORD dwFlags) = 0;
  // Called by the sample on its final Release; a filter gives a sample back with Release and does
  // not call this.
  virtual HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* pBuffer) = 0;

 protected:
  ~IMemAllocator() = default;
};

// The connecting output pin asks for an allocator and for requirements, decides, and reports the
// choice through NotifyAllocator. Samples flow through Receive after that.
struct IMemInputPin : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** ppAllocator) = 0;
  // When bReadOnly is true, the samples are shared with someone upstream, so the receiver must
  // copy the data before changing it.
  virtual HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) = 0;
  // S_FALSE means that no more samples are wanted, for example during a flush, so the sender must
  // test for S_OK to go on. A receiver that keeps the sample after returning must add its own
  // reference.
  virtual HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                                                    LONG* nSamplesProcessed) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReceiveCanBlock() = 0;

 protected:
  ~IMemInputPin() = default;
};

struct IMediaEventSink : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) = 0;

 protected:
  ~IMediaEventSink() = default;
};

struct IFilterGraph : IUnknown {
  // Success may also be VFW_S_DUPLICATE_NAME, in which case FindFilterByName with the requested
  // name finds the other filter.
  virtual HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* pFilter, LPCWSTR pName) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* pFilter) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** ppEnum) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) = 0;
  // Joins exactly these two pins, whereas IGraphBuilder::Connect may insert further filters
  // between them.
  virtual HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reconnect(IPin* ppin) = 0;
  virtual HRESULT STDMETHODCALLTYPE Disconnect(IPin* ppin) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() = 0;

 protected:
  ~IFilterGraph() = default;
};

// Extends the table of IFilterGraph, so one pointer serves both: the eight methods there fill
// slots 3 to 10 and Connect is slot 11.
struct IGraphBuilder : IFilterGraph {
  virtual HRESULT STDMETHODCALLTYPE Connect(IPin* ppinOut, IPin* ppinIn) = 0;
  virtual HRESULT STDMETHODCALLTYPE Render(IPin* ppinOut) = 0;
  virtual HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName,
                                                    IBaseFilter** ppFilter) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetLogFile(DWORD_PTR hFile) = 0;
  virtual HRESULT STDMETHODCALLTYPE Abort() = 0;
  virtual HRESULT STDMETHODCALLTYPE ShouldOperationContinue() = 0;

 protected:
  ~IGraphBuilder() = default;
};

struct ICaptureGraphBuilder2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetFiltergraph(IGraphBuilder* pfg) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFiltergraph(IGraphBuilder** ppfg) = 0;
  // pCategory and pType narrow the search and may be null. The result arrives as the interface
  // named by riid, with a reference for the caller.
  virtual HRESULT STDMETHODCALLTYPE FindInterface(const GUID* pCategory, const GUID* pType, IBaseFilter* pf,
                                                  REFIID riid, void** ppint) = 0;

 protected:
  ~ICaptureGraphBuilder2() = default;
};

struct ICreateDevEnum : IUnknown {
  // An empty category answers S_FALSE and a null enumerator, so a caller that tests SUCCEEDED
  // alone would go on to use a null pointer.
  virtual HRESULT STDMETHODCALLTYPE CreateClassEnumerator(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker,
                                                          DWORD dwFlags) = 0;

 protected:
  ~ICreateDevEnum() = default;
};

struct IAMFilterMiscFlags : IUnknown {
  // Returns the bits themselves and not an HRESULT, so SUCCEEDED and FAILED do not apply.
  virtual ULONG STDMETHODCALLTYPE GetMiscFlags() = 0;

 protected:
  ~IAMFilterMiscFlags() = default;
};

struct IDMOWrapperFilter : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Init(REFCLSID clsidDMO, REFCLSID catDMO) = 0;

 protected:
  ~IDMOWrapperFilter() = default;
};

struct IMediaControl : IUnknown {
  // May return S_FALSE while filters are still changing state; GetState with a timeout then waits
  // for the outcome.
  virtual HRESULT STDMETHODCALLTYPE Run() = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetState(LONG msTimeout, OAFilterState* pfs) = 0;
  // Pauses first so that the renderer can show the frame at the current position, and then stops.
  // This is how a seek in a stopped graph becomes visible.
  virtual HRESULT STDMETHODCALLTYPE StopWhenReady() = 0;

 protected:
  ~IMediaControl() = default;
};

struct IMediaEvent : IUnknown {
  // The handle stays the property of the graph: wait on it, but do not close it.
  virtual HRESULT STDMETHODCALLTYPE GetEventHandle(OAEVENT* hEvent) = 0;
  // Each event taken here must go back to FreeEventParams with the same three values, since some
  // codes carry strings or references in the parameters.
  virtual HRESULT STDMETHODCALLTYPE GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2,
                                             LONG msTimeout) = 0;
  virtual HRESULT STDMETHODCALLTYPE WaitForCompletion(LONG msTimeout, LONG* pEvCode) = 0;
  virtual HRESULT STDMETHODCALLTYPE CancelDefaultHandling(LONG lEvCode) = 0;
  virtual HRESULT STDMETHODCALLTYPE RestoreDefaultHandling(LONG lEvCode) = 0;
  virtual HRESULT STDMETHODCALLTYPE FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) = 0;

 protected:
  ~IMediaEvent() = default;
};

struct IMediaEventEx : IMediaEvent {
  // The message only says that events are waiting, and one message may stand for several, so the
  // handler should call GetEvent until it fails. Clear the window before it is destroyed.
  virtual HRESULT STDMETHODCALLTYPE SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetNotifyFlags(LONG lNoNotifyFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNotifyFlags(LONG* lplNoNotifyFlags) = 0;

 protected:
  ~IMediaEventEx() = default;
};

struct IMediaSeeking : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* pCapabilities) = 0;
  virtual HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* pCapabilities) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* pFormat) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* pFormat) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* pFormat) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* pFormat) = 0;
  // Changes the unit of the positions that are read and set afterwards, so values kept from before
  // need ConvertTimeFormat.
  virtual HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* pFormat) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* pDuration) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* pStop) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* pCurrent) = 0;
  virtual HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                                      const GUID* pSourceFormat) = 0;
  // Each position has its own flags. With the media-time format, 50000000 and absolute positioning
  // seeks to 5 s, while AM_SEEKING_NoPositioning for the stop position leaves that one as it is.
  virtual HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                                 DWORD dwStopFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRate(double dRate) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRate(double* pdRate) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* pllPreroll) = 0;

 protected:
  ~IMediaSeeking() = default;
};

struct IBasicVideo : IUnknown {
  // In seconds and not in 100-ns units: an AvgTimePerFrame of 400000 in the format block appears
  // here as 0.04.
  virtual HRESULT STDMETHODCALLTYPE get_AvgTimePerFrame(REFTIME* pAvgTimePerFrame) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SourceWidth(LONG* pSourceWidth) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SourceHeight(LONG* pSourceHeight) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVideoSize(LONG* pWidth, LONG* pHeight) = 0;
  // Called twice: with a null image it stores the needed size, and with a buffer of that size it
  // copies a bitmap that begins with a BITMAPINFOHEADER.
  virtual HRESULT STDMETHODCALLTYPE GetCurrentImage(LONG* pBufferSize, LONG* pDIBImage) = 0;

 protected:
  ~IBasicVideo() = default;
};

struct IBasicAudio : IUnknown {
  // In hundredths of a decibel, from -10000 for silence to 0 for full volume, so -600 is 6 dB
  // down. A linear slider needs a logarithmic conversion.
  virtual HRESULT STDMETHODCALLTYPE put_Volume(LONG lVolume) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Volume(LONG* plVolume) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Balance(LONG lBalance) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Balance(LONG* plBalance) = 0;

 protected:
  ~IBasicAudio() = default;
};

struct IVideoWindow : IUnknown {
  // An automation boolean: true is -1 and false is 0, so test for non-zero and do not compare with
  // 1.
  virtual HRESULT STDMETHODCALLTYPE put_Visible(LONG Visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Visible(LONG* pVisible) = 0;
  // Set the owner back to null before the owner window or the graph goes away, so that no messages
  // are sent to a parent that no longer exists.
  virtual HRESULT STDMETHODCALLTYPE put_Owner(OAHWND Owner) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_MessageDrain(OAHWND Drain) = 0;
  // Sets all four values in one step, where separate put_ calls would show the window at
  // intermediate positions.
  virtual HRESULT STDMETHODCALLTYPE SetWindowPosition(LONG Left, LONG Top, LONG Width, LONG Height) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_WindowStyle(LONG WindowStyle) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_FullScreenMode(LONG FullScreenMode) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FullScreenMode(LONG* FullScreenMode) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Left(LONG Left) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Left(LONG* pLeft) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Top(LONG Top) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Top(LONG* pTop) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Width(LONG Width) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Width(LONG* pWidth) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Height(LONG Height) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Height(LONG* pHeight) = 0;

 protected:
  ~IVideoWindow() = default;
};

struct IKsPropertySet : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Set(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData,
                                        DWORD cbInstanceData, LPVOID pPropData, DWORD cbPropData) = 0;
  // cbPropData is the room in the buffer and pcbReturned the number of bytes written, which may be
  // smaller.
  virtual HRESULT STDMETHODCALLTYPE Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData,
                                        DWORD cbInstanceData, LPVOID pPropData, DWORD cbPropData,
                                        DWORD* pcbReturned) = 0;
  virtual HRESULT STDMETHODCALLTYPE QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) = 0;

 protected:
  ~IKsPropertySet() = default;
};

struct IFileSourceFilter : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) = 0;
  // The file name and the format block in pmt are allocated for the caller, who frees both.
  virtual HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) = 0;

 protected:
  ~IFileSourceFilter() = default;
};

struct IFileSinkFilter : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) = 0;

 protected:
  ~IFileSinkFilter() = default;
};

// The pull side of a byte stream: the downstream filter chooses the positions and the order of
// reads, either queued with Request and WaitForNext or directly with the SyncRead calls.
struct IAsyncReader : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                                     IMemAllocator** ppActual) = 0;
  // The sample's start and stop times carry the byte range, multiplied by UNITS: a read from byte
  // 2048 has a start time of 20480000000. Both ends must keep to the alignment agreed in
  // RequestAllocator.
  virtual HRESULT STDMETHODCALLTYPE Request(IMediaSample* pSample, DWORD_PTR dwUser) = 0;
  // dwUser from the Request comes back here, so the caller can match answers that arrive in
  // another order. A timeout gives no sample.
  virtual HRESULT STDMETHODCALLTYPE WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) = 0;
  virtual HRESULT STDMETHODCALLTYPE SyncReadAligned(IMediaSample* pSample) = 0;
  // Takes plain byte values and needs no alignment, unlike SyncReadAligned. S_FALSE tells of a
  // read cut short at the end of the stream, so test for S_OK when all the bytes are needed.
  virtual HRESULT STDMETHODCALLTYPE SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) = 0;
  // The two differ while a file is still arriving: pTotal is the final size and pAvailable what
  // can be read now.
  virtual HRESULT STDMETHODCALLTYPE Length(LONGLONG* pTotal, LONGLONG* pAvailable) = 0;
  virtual HRESULT STDMETHODCALLTYPE BeginFlush() = 0;
  virtual HRESULT STDMETHODCALLTYPE EndFlush() = 0;

 protected:
  ~IAsyncReader() = default;
};

struct IAMStreamConfig : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetFormat(AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE** ppmt) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNumberOfCapabilities(int* piCount, int* piSize) = 0;
  // pSCC must point to at least as many bytes as GetNumberOfCapabilities stored in piSize, and
  // iIndex must be below its piCount. The media type is the caller's to free.
  virtual HRESULT STDMETHODCALLTYPE GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) = 0;

 protected:
  ~IAMStreamConfig() = default;
};

// Kept for the capture-device graph's query; it declares no method.
struct IAMCrossbar : IUnknown {
 protected:
  ~IAMCrossbar() = default;
};

struct IConfigInterleaving : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE put_Mode(LONG mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Mode(LONG* pMode) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Interleaving(const REFERENCE_TIME* prtInterleave,
                                                     const REFERENCE_TIME* prtPreroll) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Interleaving(REFERENCE_TIME* prtInterleave, REFERENCE_TIME* prtPreroll) = 0;

 protected:
  ~IConfigInterleaving() = default;
};

// Only declared, so profile pointers can be passed along here; calling methods on one needs the
// full definition.
struct IWMProfile;

struct IConfigAsfWriter : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE ConfigureFilterUsingProfileId(DWORD dwProfileId) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentProfileId(DWORD* pdwProfileId) = 0;
  virtual HRESULT STDMETHODCALLTYPE ConfigureFilterUsingProfileGuid(REFGUID guidProfile) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentProfileGuid(GUID* pProfileGuid) = 0;
  virtual HRESULT STDMETHODCALLTYPE ConfigureFilterUsingProfile(IWMProfile* pProfile) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentProfile(IWMProfile** ppProfile) = 0;

 protected:
  ~IConfigAsfWriter() = default;
};

// Declared for the system's code; no filter of the layers implements it.
struct ISpecifyPropertyPages : IUnknown {
  // CAUUID is a counted array whose elements are allocated for the caller, who frees them.
  virtual HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pPages) = 0;

 protected:
  ~ISpecifyPropertyPages() = default;
};

struct IMpeg2Demultiplexer : IUnknown {
  // The name is input only, although LPWSTR is not const, so a string literal needs a writable
  // copy or a cast. The same name later selects the pin in SetOutputPinMediaType and
  // DeleteOutputPin.
  virtual HRESULT STDMETHODCALLTYPE CreateOutputPin(AM_MEDIA_TYPE* pMediaType, LPWSTR pszPinName,
                                                    IPin** ppIPin) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOutputPinMediaType(LPWSTR pszPinName, AM_MEDIA_TYPE* pMediaType) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteOutputPin(LPWSTR pszPinName) = 0;

 protected:
  ~IMpeg2Demultiplexer() = default;
};

enum MEDIA_SAMPLE_CONTENT : int32_t {
  MEDIA_TRANSPORT_PACKET = 0,
  MEDIA_ELEMENTARY_STREAM = 1,
  MEDIA_MPEG2_PSI = 2,
  MEDIA_TRANSPORT_PAYLOAD = 3
};

// An incomplete type here: EnumPIDMap can be declared with it, but the enumerator's methods cannot
// be called.
struct IEnumPIDMap;

struct IMPEG2PIDMap : IUnknown {
  // culPID counts the entries of pulPID, each a full ULONG although a transport PID has 13 bits.
  // MediaSampleContent applies to all PIDs of the call, so PIDs with different content need
  // separate calls.
  virtual HRESULT STDMETHODCALLTYPE MapPID(ULONG culPID, ULONG* pulPID, MEDIA_SAMPLE_CONTENT MediaSampleContent) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnmapPID(ULONG culPID, ULONG* pulPID) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumPIDMap(IEnumPIDMap** pIEnumPIDMap) = 0;

 protected:
  ~IMPEG2PIDMap() = default;
};
