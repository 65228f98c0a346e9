// The render hand-over: the renderer filters borrow a free frame of a media
// channel, fill it and hand it back; the engine rebases its time stamp from
// the graph's media time to card time and queues it for the write-to-card
// threads. The auxiliary channels queue their frames unchanged.
#include <cstring>

#include "sdk/api/LogFile.h"
#include "sdk/engine/PlayCardMainFunc.h"

namespace {

// Lends the head of a free queue: polls every millisecond until a frame is
// free or the engine closes; 1 with the frame, 0 when closing (the record
// copied out is then empty). An engine without render pools (not an owner,
// or never opened) has no frame to lend and nobody who would free one: 0 at
// once, with an empty record.
int LendFreeFrame(CPlayCardMainFunc& engine, CKvQueue<MediaFrame>& freeQueue, MediaFrame* pFrame) {
  MediaFrame frame;
  memset(&frame, 0, sizeof frame);
  if (!engine.HasRenderPools()) {
    if (engine.FirstRenderRefusal())
      g_LogFile.WriteFormat("Render hand-over: card %d has no render frames in open mode %d, no frame lent",
                            engine.m_nCardIndex, engine.m_nOpenMode);
    if (pFrame) *pFrame = frame;
    return 0;
  }
  while (!engine.IsClosing()) {
    Sleep(1);
    if (freeQueue.Front(&frame, 0)) break;
  }
  if (pFrame) *pFrame = frame;
  return engine.IsClosing() ? 0 : 1;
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
  engine.m_rtLastQueuedTime[element] = frame.rtTimeStamp;
  LeaveCriticalSection(&engine.m_csRender);
  freeQueue.Pop();
  readyQueue.Push(frame);
  return 1;
}

}  // namespace

int CPlayCardMainFunc::Render0GetVideoFrameBuffer(MediaFrame* pFrame) {
  return LendFreeFrame(*this, m_qRender0VideoFree, pFrame);
}

int CPlayCardMainFunc::Render1GetVideoFrameBuffer(MediaFrame* pFrame) {
  return LendFreeFrame(*this, m_qRender1VideoFree, pFrame);
}

int CPlayCardMainFunc::Render0RenderOneVideoFrame(MediaFrame frame) {
  return QueueRebasedFrame(*this, 3, m_qRender0VideoFree, m_qRender0VideoReady, frame);
}

int CPlayCardMainFunc::Render1RenderOneVideoFrame(MediaFrame frame) {
  return QueueRebasedFrame(*this, 4, m_qRender1VideoFree, m_qRender1VideoReady, frame);
}

int CPlayCardMainFunc::Render0GetAudioFrameBuffer(MediaFrame* pFrame) {
  return LendFreeFrame(*this, m_qRender0AudioFree, pFrame);
}

int CPlayCardMainFunc::Render1GetAudioFrameBuffer(MediaFrame* pFrame) {
  return LendFreeFrame(*this, m_qRender1AudioFree, pFrame);
}

int CPlayCardMainFunc::Render0RenderOneAudioFrame(MediaFrame frame) {
  return QueueRebasedFrame(*this, 1, m_qRender0AudioFree, m_qRender0AudioReady, frame);
}

int CPlayCardMainFunc::Render1RenderOneAudioFrame(MediaFrame frame) {
  return QueueRebasedFrame(*this, 2, m_qRender1AudioFree, m_qRender1AudioReady, frame);
}

int CPlayCardMainFunc::AuxGetVideoFrameBuffer(MediaFrame* pFrame) {
  return LendFreeFrame(*this, m_qAuxVideoFree, pFrame);
}

int CPlayCardMainFunc::AuxRenderOneVideoFrame(MediaFrame frame) {
  m_qAuxVideoFree.Pop();
  m_qAuxVideoReady.Push(frame);
  return 1;
}

int CPlayCardMainFunc::AuxGetAudioFrameBuffer(MediaFrame* pFrame) {
  return LendFreeFrame(*this, m_qAuxAudioFree, pFrame);
}

int CPlayCardMainFunc::AuxRenderOneAudioFrame(MediaFrame frame) {
  m_qAuxAudioFree.Pop();
  m_qAuxAudioReady.Push(frame);
  return 1;
}
