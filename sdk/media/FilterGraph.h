// CFilterGraph: the DirectShow graph that plays one media file onto the card
// (the current or the next channel of the media-file player). OpenFile puts
// the card video renderer and the system file source into the graph,
// recognises the file by the media subtype the source reports and else by
// its extension, and hands the rest to one format builder; the builders add
// the outside demultiplexers, splitters and decoders by CLSID and the audio
// branch completes the sound side.
//
// Every filter the graph adds is kept in a member of its own (a filter
// slot) and removed with RemoveFilter; ResetState removes the slots in a
// fixed order and then whatever else is in the graph. The graph has no lock
// of its own: the player serialises its calls.
//
// The static MPEG probes need no graph and can be called without one.
#pragma once

#include <cstdint>
#include <string>

#include "filters/audio/CardAudioRendererConfig.h"
#include "filters/video/CardVideoRendererConfig.h"
#include "platform/dshow/DShow.h"
#include "platform/dshow/Outside.h"
#include "platform/dshow/Streams.h"
#include "platform/dshow/wmf/Wmf.h"
#include "platform/win/Afx.h"
#include "platform/win/WinTypes.h"
#include "sdk/api/ApiRecords.h"
#include "sdk/api/Qm4400ruzplayTypes.h"
#include "sdk/media/BitReader.h"
#include "sdk/media/DXGraph.h"

// The recorder's configuration record as the record graph reads it: seven
// 32-bit words, the recorder's settings record.
struct RecordStreamFormat {
  int32_t nMode;
  int32_t nVideoBitRate;  // kbit/s
  int32_t nPixelFormat;
  int32_t nAspect;        // 1: 4:3; anything else 16:9
  int32_t nValue[3];
};
static_assert(sizeof(RecordStreamFormat) == 28, "the recorder's configuration record is seven 32-bit words");

class CCreateTSGraph;
class CLogFile;

class CFilterGraph : public CDXGraph {
 public:
  // Levels of the volume and colour controls: 0 to 255, higher ones clamped.
  // Contrast and saturation: 128 leaves the picture unchanged (factor 1.0),
  // 255 gives 10.0. The volume goes to the audio renderer as it is, and the
  // card's sound plays at its own level at 255.
  static constexpr unsigned kMaxLevel = 255;
  static constexpr unsigned kNeutralLevel = 128;
  // Graph flags (m_dwGraphFlags).
  static constexpr DWORD kFlagSourceMediaType = 0x1;    // the file source reported a media type
  static constexpr DWORD kFlagDemuxAudio = 0x10;        // audio from the file's own demultiplexer
  static constexpr DWORD kFlagCompanionAudio = 0x20;    // audio from a companion file
  static constexpr DWORD kFlagRealMediaSource = 0x100;  // RealMedia source
  // m_nOutputMode: pictures and sound for the computer (system audio renderer).
  static constexpr int kOutputToComputer = 4096;

  // nGraphValue: 0 for every graph of the player; nRenderTarget: 0 or 1, the
  // render target of both card renderers.
  CFilterGraph(int nGraphValue, int nRenderTarget);
  ~CFilterGraph() override;

  // ---- virtual operations after the base's (Create, ReleaseInterfaces,
  // AttachGraph), in this order ----
  // Does nothing; 0.
  virtual int ReservedOperation(int nValue);
  // Opens the file: renderer, file source, recognition, one format builder,
  // the file information record, stop time and source kind. 1 or 0.
  virtual int OpenFile(CString strFileName);
  // Graph control of an opened graph (FilterGraphControl.cpp).
  virtual int Run();
  virtual int Seek(MediaTimeCode tcStart, MediaTimeCode tcStop);
  // Whether a seek may start at tcStart: not beyond the end of the file when
  // its duration is known (a start at the end itself is taken).
  int StartWithinFile(const MediaTimeCode& tcStart) const;
  virtual int Stop();
  virtual int GetCurrentFrame(int32_t* pnFrame);
  virtual int GetCurrentPosition(LONGLONG* pllPosition);

  // ---- control of an opened graph (1 success, 0 failure unless noted) ----
  // Run after a seek to the position Stop kept.
  int Resume();
  int SeekForward(MediaTimeCode tcStep);
  int PauseUnlessPaused();
  int StepFrame();
  int SeekToTime(LONGLONG rtPosition);
  int GetPositions(LONGLONG* prtStart, LONGLONG* prtStop);
  int GetPositionsAsTimeCodes(MediaTimeCode* ptcStart, MediaTimeCode* ptcStop);
  int SetStartReference(LONGLONG rtReference);
  // The video renderer's answer (S_FALSE, 1, from the card renderer).
  int GetLastFrameTime(int* pbStreaming, LONGLONG* prtStamp);
  // Levels 0 to 255 (higher ones clamped) as floats to the MPEG decoder.
  int SetBrightness(unsigned nLevel);
  int SetContrast(unsigned nLevel);
  int SetHue(unsigned nLevel);
  int SetSaturation(unsigned nLevel);
  int SetVolume(unsigned nLevel);
  int SetAudioChannel(int nMode);
  int SetDvdAudioIndex(unsigned nIndex);
  int SetDvdSubPictureIndex(unsigned nIndex);
  int SetDemultiplexerNumber(unsigned nNumber);
  int SetDveDestWindow(int x, int y, int nWidth, int nHeight);
  int SetDveSourceWindow(int x, int y, int nWidth, int nHeight);
  int SetMosaicRectangles(const MosaicRectangle* pRects, unsigned nCount);
  int SetTimestampMode(int nMode);
  int SuspendRendering(int bSuspend);
  int IsVideoRendering(int* pbRendering);
  int IsAudioRendering(int* pbRendering);
  int SetReservedFlag(int bFlag);
  int SetAutoComplete(int bAutoComplete);
  int SetSubpicturePalette(unsigned y1, unsigned u1, unsigned v1, unsigned y2, unsigned u2, unsigned v2);
  int GetCurrentImage(LONG* pnSize, LONG* pBuffer, LONG nBufferBytes);
  int SeekAudioRenderer(LONGLONG rtStart, LONGLONG rtStop);
  int ReservedSetting(int nValue);
  // Time code <-> position (100-ns units) with the current frame length.
  LONGLONG TimeCodeToPosition(const MediaTimeCode& tc) const;
  MediaTimeCode PositionToTimeCode(LONGLONG rtPosition) const;
  // How long Stop waits for the graph to report stopped.
  static constexpr DWORD kStopWaitMs = 3000;

  // ---- the object ----
  // Stores the three values, allocates the two media-type records and
  // creates the DirectShow graph (the virtual Create). 1 or 0.
  int Initialize(int nCardIndex, int nValue2, void* pValue3);
  // Frees the media-type records, stops the graph, waits until it reports
  // stopped and empties it; 1.
  int Uninitialize();
  // 0 or 1 (others refused with 0); applies at the next OpenFile.
  int SetRateConversion(int bEnable);
  // Rebuilds source, demultiplexer and decoders of an MPEG file while the
  // renderers and their settings stay. 1 or 0.
  int ReopenFile(CString strFileName);
  // ResetState, then the capture-device graph. 1 or 0.
  int OpenDevice(CString strDeviceName, int nValue2, int nValue3);
  // Closes the file and empties the graph; 0 when a filter cannot be removed.
  int ResetState();
  // Removes everything upstream of the renderers (the renderers, the VOB
  // filters, the colour converter and the capture device stay). 1 or 0.
  int ReleaseSourceFilters();
  // With a file open: the record, 1. Without: the record zeroed but for
  // nMediaKind, nAudioKind and nReserved1, 0.
  int GetFileInformation(GraphFileInformation* pInfo);
  int GetGraphFlags(int* pnFlags);

  // ---- format builders: 1 when the graph is complete, 0 when a step
  // fails (nothing added is removed; OpenFile empties the graph) ----
  // nMpegKind 1 (MPEG-1), 2 (MPEG-2) or 3 (VOB); bCreateAudioRenderer 0 when
  // ReopenFile rebuilds the upstream part and the audio renderer stays.
  int BuildMpegGraph(CString strFileName, IBaseFilter** ppSource, IBaseFilter** ppSplitter,
                     IBaseFilter** ppVideoDecoder, IBaseFilter** ppAudioDecoder, IBaseFilter** ppVideoRenderer,
                     IBaseFilter** ppAudioRenderer, CMediaType* pmtVideo, CMediaType* pmtAudio, int nMpegKind,
                     int bCreateAudioRenderer);
  // The second file source on the same VOB file and the VOB demultiplexer
  // that exposes the sub-picture streams.
  int BuildVobGraph(CString strFileName, IBaseFilter** ppVobSource, IBaseFilter** ppVobDemux);
  // The sound side: audio pins of ppDemultiplexer (or of a companion file),
  // audio renderer by output mode, decoder by subtype. 1 also without sound.
  int BuildAudioBranch(CString strFileName, IBaseFilter** ppCompanionSource, IBaseFilter** ppDemultiplexer,
                       IBaseFilter** ppCompanionParser, IBaseFilter** ppAudioDecoder, IBaseFilter** ppAudioRenderer,
                       int bCreateAudioRenderer);
  // nUnused: OpenFile passes 0; the build does not read it.
  int BuildAviGraph(CString strFileName, IBaseFilter** ppSource, IBaseFilter** ppSplitter,
                    IBaseFilter** ppVideoDecoder, IBaseFilter** ppAudioDecoder, IBaseFilter** ppVideoRenderer,
                    IBaseFilter** ppAudioRenderer, CMediaType* pmtVideo, CMediaType* pmtAudio, int nUnused);
  int BuildMxfGraph(CString strFileName, IBaseFilter** ppSource, IBaseFilter** ppSplitter,
                    IBaseFilter** ppVideoDecoder, IBaseFilter** ppAudioDecoder, IBaseFilter** ppVideoRenderer,
                    IBaseFilter** ppAudioRenderer, CMediaType* pmtVideo);
  // The file is already loaded into the RealMedia source.
  int BuildRealMediaGraph(CString strFileName, IBaseFilter** ppRealMediaSource, IBaseFilter** ppVideoDecoder,
                          IBaseFilter** ppAudioDecoder, IBaseFilter** ppVideoRenderer,
                          IBaseFilter** ppAudioRenderer, CMediaType* pmtVideo, CMediaType* pmtAudio);
  // ASF and WMV; the reader goes into m_pSource. pUnused: OpenFile passes
  // null; the build does not read it.
  int BuildAsfGraph(CString strFileName, IBaseFilter* pUnused, IBaseFilter** ppVideoDecoder,
                    IBaseFilter** ppAudioDecoder, IBaseFilter** ppVideoRenderer, IBaseFilter** ppAudioRenderer);
  int BuildFlvGraph(CString strFileName, IBaseFilter** ppSource, IBaseFilter** ppSplitter,
                    IBaseFilter** ppVideoDecoder, IBaseFilter** ppAudioDecoder, IBaseFilter** ppVideoRenderer,
                    IBaseFilter** ppAudioRenderer, CMediaType* pmtVideo);
  // MKV, MP4 and transport-stream files; the generic source goes into
  // m_pSource. pUnused: OpenFile passes null; the build does not read it.
  int BuildGenericGraph(CString strFileName, IBaseFilter* pUnused, IBaseFilter** ppVideoDecoder,
                        IBaseFilter** ppAudioDecoder, IBaseFilter** ppVideoRenderer, IBaseFilter** ppAudioRenderer);
  // mp3, mpa, wav and wma files: ppSource and ppParser are the companion
  // source and parser slots.
  int BuildAudioFileGraph(CString strFileName, IBaseFilter** ppSource, IBaseFilter** ppParser,
                          IBaseFilter** ppAudioDecoder, IBaseFilter** ppAudioRenderer);

  // ---- builder variants without a caller in this system ----
  int BuildRealMediaSplitterGraph(CString strFileName, IBaseFilter** ppSource, IBaseFilter** ppSplitter,
                                  IBaseFilter** ppVideoDecoder, IBaseFilter** ppAudioDecoder,
                                  IBaseFilter** ppVideoRenderer, IBaseFilter** ppAudioRenderer,
                                  CMediaType* pmtVideo, CMediaType* pmtAudio);
  int BuildRenderedGraph(CString strFileName, IBaseFilter** ppVideoRenderer);
  int BuildRenderedGraphWithTransform(CString strFileName, IBaseFilter** ppTransform, IBaseFilter** ppVideoRenderer,
                                      IBaseFilter** ppAudioRenderer);
  int BuildRenderedGraphWithAudio(CString strFileName, IBaseFilter** ppVideoRenderer, IBaseFilter** ppAudioRenderer);
  int BuildH264ProbeGraph(CString strFileName, IBaseFilter** ppSource, IBaseFilter** ppSplitter,
                          IBaseFilter** ppVideoRenderer, IBaseFilter** ppAudioRenderer);
  // ---- capture-device graph (FilterGraphDevice.cpp) ----
  // The video input device whose friendly name is exactly strDeviceName,
  // formatted to nWidth x nHeight, through "Avi Decompressor" into the card
  // video renderer (timestamp mode 2); "YUV Transform" is added for the
  // connection to use. 1 or 0; what was added stays until the next reset.
  int BuildCaptureDeviceGraph(CString strDeviceName, int nWidth, int nHeight);
  // Finds the device, adds it to the graph under its name, keeps its capture
  // pin's IAMStreamConfig (after setting the format) and its IAMCrossbar, and
  // stores it in *ppDevice. 1 or 0.
  int AddCaptureDevice(CString strDeviceName, IBaseFilter** ppDevice, int nWidth, int nHeight);
  // Asks the device for nWidth x nHeight in its current format, with the
  // image size of that bitmap (rows of width x bit count bits rounded up to
  // 32 bits, times the absolute height). Whether the device takes it is its
  // own affair; a format without a bitmap header, or a picture too large for
  // one, is left as it is.
  static void RequestCaptureSize(IAMStreamConfig* pConfig, int nWidth, int nHeight);

  // ---- the record graph (FilterGraphRecord.cpp) ----
  // Record modes of BuildRecordGraph.
  static constexpr int kRecordMpeg = 1;  // MPEG encoder that writes the file
  static constexpr int kRecordAvi = 2;   // AVI multiplexer and file writer
  static constexpr int kRecordAsf = 3;   // ASF writer with the generated profile
  // Pictures of this many lines and more go to the high-definition encoder.
  static constexpr int kHighDefinitionLines = 720;
  // The push sources, then the mode's writer, connected. 1 when built; 0 on
  // any failure (what was added stays until the next build) and for a mode
  // other than 1, 2 and 3.
  int BuildRecordGraph(CString strFileName, int nMode, int nWidth, int nHeight);
  // Removes the push sources and the file writer, and the encoder or writer
  // when bRemoveRecordFilter is set. 1; 0 when a filter cannot be removed.
  int ClearRecordGraph(int bRemoveRecordFilter);
  // Stop, wait until stopped, then ClearRecordGraph(1). 1.
  int CloseRecordGraph();
  // The recorder's settings record applied to the record filter's video
  // input: bit rate (second word, kbit/s), one PAL frame, aspect 4:3 when the
  // fourth word is 1 and 16:9 otherwise. 1 without a record filter; 0 when
  // it has no connected input or no stream configuration.
  int SetRecordVideoFormat(RecordStreamFormat format, int nValue1, int nValue2);
  // The ASF profile of the card: one audio and one video stream, named and
  // described. The profile goes to *ppProfile with its own reference.
  HRESULT CreateAsfProfile(IWMProfile** ppProfile);
  HRESULT AddAsfStreams(IWMProfile* pProfile);
  HRESULT SetAsfDescription(IWMProfile* pProfile);
  HRESULT AddBitrateMutualExclusion(IWMProfile* pProfile);
  // Loads system profile nIndex into *ppProfile and saves it as the profile
  // file of card 0.
  HRESULT MapProfile(DWORD nIndex, IWMProfile** ppProfile);
  // The profile text written as "Card_<card>.prx" into the profile folder
  // (the host program's folder, or QM_PROFILE_FOLDER when it is set).
  HRESULT SaveProfileFile(IWMProfileManager* pManager, IWMProfile* pProfile, int nCardIndex);
  static std::wstring ProfileFilePath(int nCardIndex);

  // ---- helpers shared by the builders ----
  // The audio renderer by the output mode into *ppAudioRenderer: the system
  // "Audio Renderer" for 4096, else the card "AudioRenderer", queried into
  // m_pAudioConfig and given SetSyncMode, SetCardIndex, SetRenderTarget and
  // SetLevel in this order; with bQuerySeeking its IMediaSeeking goes into
  // m_pAudioSeeking. A negative HRESULT when a step fails.
  HRESULT CreateAudioRenderer(IBaseFilter** ppAudioRenderer, int bQuerySeeking);
  // The card video renderer's configuration interface queried into
  // m_pVideoConfig and given, in this order, the sync mode, the rate
  // conversion (with bRateConversion), the card index, the render target, the
  // empty source rectangle, the DVE target and no suspension. 1, or 0 when
  // the renderer has no such interface.
  int ConfigureCardVideoRenderer(bool bRateConversion);
  // The neutral picture and the four options of the MPEG video decoder's
  // picture interface (m_pDecoderConfig); the result of the last call.
  HRESULT SetNeutralPicture(IMpegDecoderConfig* pConfig);
  // Loads the file into the source filter through its IFileSourceFilter,
  // which replaces m_pFileSource. With pSubtype, the media subtype that the
  // source then reports (its type is also copied into m_pmtSource). 1 when
  // every step succeeded.
  int LoadSourceFile(IBaseFilter* pSource, const wchar_t* pszFileName, GUID* pSubtype);
  // The MPEG kind of an "mpg", "dat" or "mpeg" file by the program-stream
  // scanner's version probe: 2 for MPEG-2, else 1.
  static int ProbeMpegKind(const wchar_t* pszFileName);
  // The text after the last "." of the name, lower-cased (the whole name
  // lower-cased when it holds no ".").
  static CString GetLowerExtension(const CString& strFileName);

  // ---- MPEG probes ----
  // The chroma_format (0 to 3) of the MPEG-2 sequence extension in the
  // sequence header that a free video output pin of the demultiplexer
  // announces in its MPEG2VIDEOINFO; 0 when there is none. The HRESULT of a
  // failed pin enumeration; VFW_E_TYPE_NOT_ACCEPTED for a sequence header
  // that does not begin with a start-code prefix.
  static HRESULT GetMpeg2ChromaFormat(IBaseFilter* pDemultiplexer);

  // The byte behind the next 00 00 01 prefix within nBudget bytes (see
  // ::FindStartCode).
  static int FindStartCode(CBitReader& reader, BYTE& code, uint64_t nBudget) {
    return ::FindStartCode(reader, code, nBudget);
  }

  // The program-stream check (CMpegPsFile::CheckFile) of "mpg", "dat", "vob"
  // and "m2p" files, with the video duration in 100-ns units; 0 for other
  // files and for a depth above 100, without reading the file.
  static int CheckProgramStream(const wchar_t* pszPath, unsigned int nDepth, LONGLONG* pllVideoDuration);

  // The frame-accurate duration (100-ns units) of an MPEG program stream, and
  // its time code in the record (which is zeroed first). 1 when measured.
  static int ScanProgramStreamDuration(const wchar_t* pszPath, LONGLONG* pllDuration, GraphFileInformation* pInfo);

  // ---- members, in this order after the base's. COM pointers hold one
  // reference each and are null when absent; a filter slot is an
  // IBaseFilter that the graph owns and that is also in the graph ----
  IAMStreamConfig* m_pStreamConfig;
  IAMCrossbar* m_pCrossbar;
  IMediaEventEx* m_pGraphEvents;  // borrowed from the base
  int m_nSpareValue;
  HANDLE m_hEndOfFileEvent;
  HANDLE m_hChannelEvent1;
  HANDLE m_hChannelEvent2;
  LONGLONG m_rtStart;
  LONGLONG m_rtStop;
  LONGLONG m_rtDuration;
  int m_nOutputMode;
  int m_nBoardId;
  int m_bFileOpen;
  int m_bRecordGraphBuilt;
  int m_bAutoComplete;
  int m_bSubpictureEnable;
  int m_nRecordVbrQuality;
  int m_nRecordWidth;
  int m_nRecordHeight;
  int m_nRecordBitRate;
  int m_bRecordVbr;
  CLogFile* m_pLog;          // borrowed
  CCreateTSGraph* m_TsGB;    // owned
  int m_nCardIndex;
  int m_nInitValue2;
  void* m_nInitValue3;
  int m_nGraphValue;
  int m_nRenderTarget;
  int m_nSubpictureIndex;
  int m_nSubpictureCount;
  int m_nAudioIndex;
  int m_nAudioCount;
  int m_nVolume;
  DWORD m_dwGraphFlags;
  int m_nDemultiplexerNumber;
  int m_bRateConversion;
  IBaseFilter* m_pSource;
  IBaseFilter* m_pCompanionSource;
  IBaseFilter* m_pRealMediaSource;
  IFileSourceFilter* m_pFileSource;
  IFileSourceFilter* m_pCompanionFileSource;
  IBaseFilter* m_pSplitter;
  IBaseFilter* m_pCompanionParser;
  IPin* m_apSubpicturePins[kPinListCapacity];
  IPin* m_apAudioPins[kPinListCapacity];
  IBaseFilter* m_pVideoDecoder;
  IMpegDecoderConfig* m_pDecoderConfig;
  IBaseFilter* m_pYuvTransform;
  IBaseFilter* m_pVobDemux;
  IBaseFilter* m_pVobSource;
  IBaseFilter* m_pAudioDecoder;
  IBaseFilter* m_pVideoRenderer;
  ICardVideoRendererConfig* m_pVideoConfig;
  IBaseFilter* m_pAudioRenderer;
  ICardAudioRendererConfig* m_pAudioConfig;
  IMediaSeeking* m_pAudioSeeking;
  IVideoPushConfig* m_pVideoPushConfig;
  IBaseFilter* m_pVideoPushSource;
  IAudioPushConfig* m_pAudioPushConfig;
  IBaseFilter* m_pAudioPushSource;
  IBaseFilter* m_pRecordFilter;
  IBaseFilter* m_pFileWriter;
  int m_nRecordMode;
  IBaseFilter* m_pCaptureDevice;
  CMediaType* m_pmtOpened;
  CMediaType* m_pmtSource;
  double m_dPositionSeconds;
  RECT m_rcDveSource;
  RECT m_rcDveTarget;
  LONGLONG m_rtStartReference;
  GraphFileInformation m_FileInformation;
  CString m_strFileName;
  IWMProfileManager* m_pProfileManager;
};
