#include "sdk/api/DmaManager.h"

CDmaManager::CDmaManager(CPciBridge* bridge) : m_pBridge(bridge) {}

CDmaManager::~CDmaManager() = default;
