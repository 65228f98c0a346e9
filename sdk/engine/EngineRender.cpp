// The render hand-over: the renderer filters borrow a free frame of a media
// channel, fill it and hand it back; the engine rebases its time stamp from
// the graph's media time to card time and queues it for the write-to-card
// threads. The auxiliary channels queue their frames unchanged.
#include <cstring>

#include "sdk/api/LogFile.h"
#include "sdk/engine/PlayCardMainFunc.h"

namespace {

// Lends the head of a free queue: polls every millisecond until a frame is
// free, the engine closes or the hand-over bound runs out; 1 with the frame,
// 0 when closing or out of time (the record copied out then means nothing,
// and the renderer drops its picture). The bound counts while the card's
// clock stands still (a card that holds every frame); a running card frees
// its frames as their times come.
int LendFreeFrame(CPlayCardMainFunc& engine, CKvQueue<MediaFrame>& freeQueue, MediaFrame* pFrame,
                  const char* operation) {
  MediaFrame frame;
  memset(&frame, 0, sizeof frame);
  const DWORD bound = engine.m_dwHandOverWaitMs;
  const DWORD begin = GetTickCount();
  DWORD still = begin, lastRead = begin;
  LONGLONG firstCardTime = 0, lastCardTime = 0;
  const bool clocked = engine.GetNextFieldTime(0, &firstCardTime) != 0;
  lastCardTime = firstCardTime;
  bool lent = false, late = false;
  while (!engine.IsClosing()) {
    Sleep(1);
    if (freeQueue.Front(&frame, 0)) {
      lent = true;
      break;
    }
    // The card's clock is read only in a long wait, every 100 ms.
    const DWORD tick = GetTickCount();
    LONGLONG now = 0;
    if (clocked && tick - begin >= 500 && tick - lastRead >= 100) {
      lastRead = tick;
      if (engine.GetNextFieldTime(0, &now) && now != lastCardTime) {
        lastCardTime = now;
        still = tick;
      }
    }
    if (tick - still >= bound) {
      late = true;
      break;
    }
  }
  if (pFrame) *pFrame = frame;
  if (late)
    g_LogFile.WriteFormat("CPlayCardMainFunc::%s card %d: no free frame within %u ms, the frame is lost", operation,
                          engine.m_nCardIndex, static_cast<unsigned>(bound));
  return lent && !engine.IsClosing() ? 1 : 0;
}

// Element k of the time bases is latched from element 0 by a frame that
// starts its stream; every frame of the channel is rebased by the latched pair.
int QueueRebasedFrame(CPlayCardMainFunc& engine, int element, CKvQueue<MediaFrame>& freeQueue,
                             CKvQueue<MediaFrame>& readyQueue, MediaFrame frame) {
  EnterCriticalSection(&engine.m_csRender);
  if (frame.bStreamStart) {
    engine.m_rtCardTimeBase[element] = engine.m_rtCardTimeBase[0];
    engine.m_rtMediaTimeBase[element] = engine.m_rtMediaTimeBase[0];
  }
  // Two's-complement arithmetic, as the stamps may lie on either side of the bases.
  frame.rtTimeStamp = static_cast<LONGLONG>(static_cast<ULONGLONG>(frame.rtTimeStamp) +
                                            static_cast<ULONGLONG>(engine.m_rtCardTimeBase[element]) -
                                            static_cast<ULONGLONG>(engine.m_rtMediaTimeBase[element]));
  LeaveCriticalSection(&engine.m_csRender);
  freeQueue.Pop();
  readyQueue.Push(frame);
  return 1;
}

}  // namespace

int CPlayCardMainFunc::Render0GetVideoFrameBuffer(MediaFrame* pFrame) {
  return LendFreeFrame(*this, m_qRender0VideoFree, pFrame, "Render0GetVideoFrameBuffer");
}

int CPlayCardMainFunc::Render1GetVideoFrameBuffer(MediaFrame* pFrame) {
  return LendFreeFrame(*this, m_qRender1VideoFree, pFrame, "Render1GetVideoFrameBuffer");
}

int CPlayCardMainFunc::Render0RenderOneVideoFrame(MediaFrame frame) {
  return QueueRebasedFrame(*this, 3, m_qRender0VideoFree, m_qRender0VideoReady, frame);
}

int CPlayCardMainFunc::Render1RenderOneVideoFrame(MediaFrame frame) {
  return QueueRebasedFrame(*this, 4, m_qRender1VideoFree, m_qRender1VideoReady, frame);
}

int CPlayCardMainFunc::Render0GetAudioFrameBuffer(MediaFrame* pFrame) {
  return LendFreeFrame(*this, m_qRender0AudioFree, pFrame, "Render0GetAudioFrameBuffer");
}

int CPlayCardMainFunc::Render1GetAudioFrameBuffer(MediaFrame* pFrame) {
  return LendFreeFrame(*this, m_qRender1AudioFree, pFrame, "Render1GetAudioFrameBuffer");
}

int CPlayCardMainFunc::Render0RenderOneAudioFrame(MediaFrame frame) {
  return QueueRebasedFrame(*this, 1, m_qRender0AudioFree, m_qRender0AudioReady, frame);
}

int CPlayCardMainFunc::Render1RenderOneAudioFrame(MediaFrame frame) {
  return QueueRebasedFrame(*this, 2, m_qRender1AudioFree, m_qRender1AudioReady, frame);
}

int CPlayCardMainFunc::AuxGetVideoFrameBuffer(MediaFrame* pFrame) {
  return LendFreeFrame(*this, m_qAuxVideoFree, pFrame, "AuxGetVideoFrameBuffer");
}

int CPlayCardMainFunc::AuxRenderOneVideoFrame(MediaFrame frame) {
  m_qAuxVideoFree.Pop();
  m_qAuxVideoReady.Push(frame);
  return 1;
}

int CPlayCardMainFunc::AuxGetAudioFrameBuffer(MediaFrame* pFrame) {
  return LendFreeFrame(*this, m_qAuxAudioFree, pFrame, "AuxGetAudioFrameBuffer");
}

int CPlayCardMainFunc::AuxRenderOneAudioFrame(MediaFrame frame) {
  m_qAuxAudioFree.Pop();
  m_qAuxAudioReady.Push(frame);
  return 1;
}
