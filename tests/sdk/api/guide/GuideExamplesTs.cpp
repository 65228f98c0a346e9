// The transport-stream examples of docs/using-the-sdk.md. Each region between
// "[guide:NAME]" and "[/guide:NAME]" appears word for word in the guide;
// check_guide.py fails the test run when the two differ.
#include "tests/sdk/api/guide/GuideExamplesTs.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "sdk/api/Qm4400ruzplay.h"

namespace guide {

// [guide:ts-out]
// Sends the card's output out of its ASI port as a transport stream of one
// program, MPEG-2 video and MPEG-1 Layer II sound, at 9,000,000 bit/s.
int StartTsOut(uint32_t serviceId, const wchar_t* serviceName, uint32_t card) {
  TsEncoderConfig config{};
  config.dwMode = 0;            // 0 applies the settings below
  config.dwValue1 = 1;          // transport_stream_id, 1 to 65,535
  config.dwValue2 = serviceId;  // the program number, 1 to 65,535
  config.dwValue3 = 1;          // original_network_id, 1 to 65,535
  config.dwPmtPid = 0x1000;     // PIDs 32 to 8,186, all different
  config.dwVideoPid = 0x100;
  config.dwAudioPid = 0x101;
  config.pszServiceName = serviceName;
  config.pszProviderName = L"Guide";
  config.dwVideoRate = 6000;    // kbit/s; with the sound's 224 below 9,000
  // A value out of range is refused (0, with a line in the log).
  if (!Norvane_Qm4400ruzplay_TsPlaybackEncoderConfig(&config, card)) return 0;
  return Norvane_Qm4400ruzplay_TsPlaybackEnable(card);
}

// Ends the stream: the card sends what it holds (waiting at most 2 s).
int StopTsOut(uint32_t card) {
  return Norvane_Qm4400ruzplay_TsPlaybackDisable(card);
}
// [/guide:ts-out]

// [guide:ts-udp]
// Copies the stream of the ASI port (StartTsOut) to address:port, seven
// 188-byte packets to a datagram; with rtp 1 behind a 12-byte RTP header.
int StartTsOverIp(const wchar_t* address, uint32_t port, uint32_t rtp, uint32_t card) {
  // The address (dotted IPv4 or a host name; a multicast group is joined),
  // the port (1 to 65,535), a value not read, the packet length (the card's,
  // 188 unless TsSetBoardPacketLengh chose 204), 1 for RTP or 0 for plain
  // UDP, a flag not read. Bad values are refused with a line in the log.
  if (!Norvane_Qm4400ruzplay_SetSendParameter(address, port, 0, 188, rtp, 0, card)) return 0;
  return Norvane_Qm4400ruzplay_UdpSendRun(card);  // 0 when it runs already
}

int StopTsOverIp(uint32_t card) {
  return Norvane_Qm4400ruzplay_UdpSendStop(card);  // 0 when it was not running
}
// [/guide:ts-udp]

// [guide:ts-in]
// Waits (at most 10 s) until the program table of the stream coming in is
// complete, copies it to `table` and prints its programs.
int FindPrograms(ProgramInformation* table, uint32_t card) {
  if (!Norvane_Qm4400ruzplay_TsCaptureEnable(card)) return 0;  // on from the open: 1
  uint32_t state = 1;  // 0 no input, 1 not complete yet, 2 complete
  for (int tries = 0; tries < 100; ++tries) {
    if (Norvane_Qm4400ruzplay_TsCaptureGetProgramInformation(table, &state, card)) break;
    if (state != 1) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (state != 2) return 0;
  std::printf("transport stream %u, %u programs\n", table->dwTransportStreamId, table->dwProgramCount);
  for (uint32_t i = 0; i < table->dwProgramCount && i < 60; ++i) {
    const TsProgramEntry& program = table->programs[i];
    std::printf("program %u \"%.32s\", PMT PID %u%s:", program.dwServiceId,
                reinterpret_cast<const char*>(program.serviceName), program.wPmtPid,
                program.dwScrambled ? ", scrambled" : "");
    for (int s = 0; s < program.nStreamCount && s < 32; ++s)
      std::printf(" PID %u type %u", program.streams[s].wPid, program.streams[s].nStreamType);
    std::printf("\n");
  }
  return 1;
}

// Chooses the program the card's output shows while its video source is the
// ASI input (0: the one the card remembers), takes the packets waiting (the
// whole stream, at most capacity / 188 packets) and stops the input.
int ReadPacketsAndStop(uint32_t serviceId, unsigned char* buffer, uint32_t capacity, uint32_t* packets,
                       uint32_t card) {
  if (!Norvane_Qm4400ruzplay_TsSelectProgram(serviceId, card)) return 0;
  uint32_t waiting = 0;
  if (!Norvane_Qm4400ruzplay_TsCaptureGetFillBufferNum(&waiting, card)) return 0;
  *packets = waiting < capacity / 188 ? waiting : capacity / 188;
  // Asking for more packets than wait reads nothing and answers 0.
  if (*packets && !Norvane_Qm4400ruzplay_TsCaptureReadPacketsFromBuffer(buffer, *packets, card)) return 0;
  return Norvane_Qm4400ruzplay_TsCaptureDisable(card);
}

// The input is the ASI port from the open on. Source 1 takes the UDP/RTP
// input instead (SetReceiveParameter, then UdpReceiveRun), 0 the ASI port
// again; choosing the source in use answers 0 and changes nothing.
int SwitchInput(uint32_t source, uint32_t card) {
  return Norvane_Qm4400ruzplay_TsSetInputSource(source, card);
}
// [/guide:ts-in]

}  // namespace guide
