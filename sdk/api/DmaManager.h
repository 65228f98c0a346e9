// The per-card DMA request scheduler. Built with every card from the card's
// bridge; its operations are added with the scheduler itself.
#pragma once

class CPciBridge;

class CDmaManager {
 public:
  explicit CDmaManager(CPciBridge* bridge);
  virtual ~CDmaManager();
  CDmaManager(const CDmaManager&) = delete;
  CDmaManager& operator=(const CDmaManager&) = delete;

  CPciBridge* m_pBridge;
};
