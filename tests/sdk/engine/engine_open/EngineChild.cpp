// A process that opens cards for the engine tests: runs the commands it
// reads from standard input, one a line, through the card table, and answers
// each with one line.
//   open ARGUMENT INDEX  -> the result of OpenCard
//   close INDEX          -> the result of CloseCard and its duration in ms
//   process              -> threads, handles, mapped views, resident kB
//   engine INDEX         -> the engine's state (see EngineState)
//   render INDEX         -> each render-frame getter's result and whether it
//                           lent a buffer; "hang NAME" and exit code 3 when a
//                           getter has not returned within 5 s
//   log                  -> the process log's file
//   quit                 -> ends
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/win/Kernel.h"
#include "sdk/api/CardTable.h"
#include "sdk/api/LogFile.h"
#include "sdk/api/Qm4400ruzplayCard.h"
#include "sdk/engine/FFMServer.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/ts/TsDemultiplexer.h"
#include "sdk/ts/TsMultiplexer.h"
#include "tests/sdk/engine/common/RenderGetters.h"

namespace {

int Threads() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

long ResidentKb() {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmRSS:", 0) == 0) return strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

void Process() {
  printf("threads=%d handles=%zu views=%zu rss=%ld\n", Threads(), qmwin::OpenHandleCount(), qmwin::MappedViewCount(),
         ResidentKb());
}

void EngineState(unsigned index) {
  CQm4400ruzplayCard* card = qm::api::FindCard(index);
  CQm4400ruzplayMainFunc* e = card ? card->m_pMainFunc : nullptr;
  if (!e) {
    printf("none\n");
    return;
  }
  const auto dma = [](auto* channel) { return channel ? channel->m_nDmaChannel : -1; };
  printf(
      "creator=%d channels=%d frameDma=%d vp=%d vc=%d ap=%d ac=%d demux=%d demuxDma=%d mux=%d muxDma=%d out=%dx%d "
      "in=%dx%d preview=%dx%d view=%d asiFree=%d encoderFree=%d command=%d player=%d threads=%d\n",
      card->m_bCreator, e->m_pVideoPlayback[0] != nullptr, e->m_nFrameDmaChannel, dma(e->m_pVideoPlayback[0]),
      dma(e->m_pVideoCapture[0]), dma(e->m_pAudioPlayback[0]), dma(e->m_pAudioCapture[0]),
      e->m_pTsDemultiplexer != nullptr, e->m_pTsDemultiplexer ? e->m_pTsDemultiplexer->m_nDmaChannel : -1,
      e->m_pTsMultiplexer != nullptr, e->m_pTsMultiplexer ? e->m_pTsMultiplexer->m_nDmaChannel : -1,
      e->m_OutputSize.nWidth, e->m_OutputSize.nHeight, e->m_InputSize.nWidth, e->m_InputSize.nHeight,
      e->m_PreviewSize.nWidth, e->m_PreviewSize.nHeight, e->m_pOverlayView != nullptr, e->m_qAsiVideoFree.GetCount(),
      e->m_qEncoderVideoFree.GetCount(), e->m_pCommandChannel != nullptr && e->m_pCommandChannel->IsCreated(),
      e->m_pMediaFilePlayer != nullptr, Threads());
}

void RenderGetters(unsigned index) {
  CQm4400ruzplayCard* card = qm::api::FindCard(index);
  CQm4400ruzplayMainFunc* e = card ? card->m_pMainFunc : nullptr;
  if (!e) {
    printf("none\n");
    return;
  }
  std::string answer;
  for (const enginetest::RenderGetter& getter : enginetest::kRenderGetters) {
    const enginetest::GetterCall call = enginetest::CallGetterWithin(*e, getter, std::chrono::seconds(5));
    if (!call.returned) {
      // The getter's thread is still inside the engine: end here.
      printf("hang %s\n", getter.name);
      fflush(stdout);
      _exit(3);
    }
    answer += std::string(getter.name) + "=" + std::to_string(call.result) + " " + getter.name +
              "Buffer=" + (call.frame.pBuffer ? "1" : "0") + " ";
  }
  printf("%s\n", answer.c_str());
}

}  // namespace

int main() {
  char line[256];
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // A sanitizer may start a thread of its own with the first thread of the
  // process: start one before anything is counted.
  std::thread([] {}).join();
  while (fgets(line, sizeof line, stdin)) {
    unsigned argument = 0, index = 0;
    if (sscanf(line, "open %i %u", &argument, &index) == 2) {
      printf("%d\n", qm::api::OpenCard(argument, index));
    } else if (sscanf(line, "close %u", &index) == 1) {
      const auto start = std::chrono::steady_clock::now();
      const int result = qm::api::CloseCard(index);
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      printf("%d %lld\n", result, static_cast<long long>(ms));
    } else if (strncmp(line, "process", 7) == 0) {
      Process();
    } else if (sscanf(line, "engine %u", &index) == 1) {
      EngineState(index);
    } else if (sscanf(line, "render %u", &index) == 1) {
      RenderGetters(index);
    } else if (strncmp(line, "log", 3) == 0) {
      printf("%s\n", qmwin::ToUtf8(g_LogFile.GetFileName().GetString()).c_str());
    } else if (strncmp(line, "quit", 4) == 0) {
      return 0;
    } else {
      printf("?\n");
    }
    fflush(stdout);
  }
  return 0;
}
