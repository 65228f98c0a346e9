/*
 * Opens and closes a card that several processes can share, and keeps count of who holds it. Open
 * takes a named mutex, creates or joins a named shared section, enters the process in the
 * section's holder table, raises the counts and only then opens the engine and switches the
 * relays; Close gives all this back. The process that creates or restarts the section sets up the
 * device, and the one whose close brings the open count to zero shuts it down. The section's
 * counts rely on the mutex, and entries of processes that ended are cleared at the next first open
 * or last close.
 */
#include "sdk/api/BaseCard.h"

#include <cstdarg>
#include <cstring>
#include <new>

#include "sdk/api/LogFile.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/hardware/Qm4400ruzioboardsupport.h"

namespace {

void LogLine(const wchar_t* format, ...) {
  CString text;
  va_list args;
  va_start(args, format);
  text.FormatV(format, args);
  va_end(args);
  g_LogFile.Write(text.GetString());
}

// Mode 0 holds both roles, 1 the owner's alone and 2 the graphics client's alone; any other mode
// holds neither.
bool HasOwnerRole(int mode) { return mode == 0 || mode == 1; }
bool HasClientRole(int mode) { return mode == 0 || mode == 2; }

uint32_t RolesOf(int mode) {
  return (HasOwnerRole(mode) ? QM_ROLE_OWNER : 0) | (HasClientRole(mode) ? QM_ROLE_CLIENT : 0);
}

const wchar_t* RolesText(uint32_t roles) {
  switch (roles & (QM_ROLE_OWNER | QM_ROLE_CLIENT)) {
    case QM_ROLE_OWNER: return L"owner";
    case QM_ROLE_CLIENT: return L"graphics client";
    case QM_ROLE_OWNER | QM_ROLE_CLIENT: return L"owner and graphics client";
    default: return L"no role";
  }
}

}  // namespace

CBaseCard::CBaseCard(int cardIndex)
    : m_nCardIndex(cardIndex),
      m_nOpenMode(0),
      m_pEngine(nullptr),
      m_pBoardSupport(nullptr),
      m_nCardType(0),
      m_nHostChipsetClass(0),
      m_bNoHardware(0),
      m_bKeepRelays(0),
      m_bCreator(1),
      m_bFirstInProcess(1),
      m_bLastInSystem(0),
      m_bLastInProcess(0),
      m_hSection(nullptr),
      m_pSection(nullptr),
      m_pSystemMutex(nullptr),
      m_nProcessCount(0),
      m_bCountRaised(0),
      m_bRolesHeld(0),
      m_bPciOpen(0),
      m_bEngineOpen(0) {}

// Frees only the mutex object. The section, the holder entry and the device are given back by
// Close, which has to run once for each successful Open before this.
CBaseCard::~CBaseCard() { delete m_pSystemMutex; }

int CBaseCard::Reserved0() { return 1; }
int CBaseCard::Reserved1() { return 1; }

int CBaseCard::SetCardIndex(int cardIndex) {
  m_nCardIndex = cardIndex;
  return 1;
}

// The base class sets no limits on who opens the card; CPlayCard puts its rules on owner and
// graphics client into these three steps.
int CBaseCard::ReleaseUsers() { return 1; }
int CBaseCard::AcquireUsers() { return 1; }
int CBaseCard::CheckUsers() { return 1; }

// Returns 1 once the calling thread owns the mutex, else 0; the mutex object is made on first use.
// Its name has no card index, so cards with the same name prefix take turns on one mutex, while
// each index has a section of its own.
int CBaseCard::LockSystemMutex(const wchar_t* where) {
  if (!m_pSystemMutex) {
    m_strMutexName = m_strNamePrefix + L"CardBoardInfMutex";
    m_pSystemMutex = new (std::nothrow) CMutex(FALSE, m_strMutexName.GetString());
    if (!m_pSystemMutex || !m_pSystemMutex->m_hObject) {
      delete m_pSystemMutex;
      m_pSystemMutex = nullptr;
      LogLine(L"%s card %d: the card mutex %s cannot be made", where, m_nCardIndex, m_strMutexName.GetString());
      return 0;
    }
  }
  DWORD wait = WaitForSingleObject(m_pSystemMutex->m_hObject, INFINITE);
  if (wait == WAIT_ABANDONED) {
    // A process ended while it held the mutex: the mutex is ours now.
    LogLine(L"%s card %d: the card mutex was abandoned by a process that ended; taken over", where, m_nCardIndex);
    return 1;
  }
  if (wait != WAIT_OBJECT_0) {
    LogLine(L"%s card %d: waiting for the card mutex failed (%u)", where, m_nCardIndex, wait);
    return 0;
  }
  return 1;
}

void CBaseCard::UnlockSystemMutex() {
  if (m_pSystemMutex) ReleaseMutex(m_pSystemMutex->m_hObject);
}

// Only the process's first open deals with the section, the device and the roles, under the mutex;
// a later one raises m_nProcessCount and goes on to the engine and the relays. Each open that
// returned 1 needs its own Close.
int CBaseCard::Open(DWORD boardId, DWORD openArgument, CQm4400ruzplayMainFunc* engine,
                    CQm4400ruzplayBoardSupport* boardSupport, CDmaManager* /*dmaManager*/) {
  m_pEngine = engine;
  m_pBoardSupport = boardSupport;
  if (!engine || !boardSupport) return 0;
  if (openArgument & QM_OPEN_NO_HARDWARE) {
    m_bNoHardware = 1;
    boardSupport->SetNoHardwareMode();
    engine->SetNoHardwareMode();
  }
  if (openArgument & QM_OPEN_KEEP_RELAYS) {
    m_bKeepRelays = 1;
    boardSupport->m_bKeepRelays = 1;
  }
  m_nOpenMode = static_cast<int>(openArgument & 0xFF);
  g_LogFile.Enable(1);
  boardSupport->m_nOpenMode = m_nOpenMode;
  engine->m_nOpenMode = m_nOpenMode;
  engine->m_nBoardId = static_cast<int>(boardId);
  boardSupport->SetNamePrefix(m_strNamePrefix);
  boardSupport->m_nBoardId = static_cast<int>(boardId);

  if (!LockSystemMutex(L"OpenCard")) return 0;
  m_bFirstInProcess = (m_nProcessCount == 0);
  m_nProcessCount += 1;
  if (m_bFirstInProcess) {
    if (!CreateSharedSection() || !MapSharedSection()) {
      AbortFirstOpen();
      UnlockSystemMutex();
      return 0;
    }
    // The process's entry comes before its count, so that a process that
    // ends between the two leaves nothing that the next open cannot undo.
    if (!EnterHolder()) {
      LogLine(L"OpenCard card %d: %d processes hold the card already", m_nCardIndex, QM_SECTION_HOLDERS);
      AbortFirstOpen();
      UnlockSystemMutex();
      return 0;
    }
    // The section counts processes: only a process's first open raises it,
    // as only its last close lowers it.
    m_pSection->nOpenCount = m_bCreator ? 1 : m_pSection->nOpenCount + 1;
    // Tells the undo paths that the open count includes this process; an abort before this point
    // leaves nOpenCount alone. With process A open and then B, the count is 1, then 2.
    m_bCountRaised = 1;
    if (m_bCreator) {
      // Only the creator, which may also be a process that restarted a left-over section, sets up
      // the device; others join it as it runs.
      if (!boardSupport->InitDevice()) {
        LogLine(L"OpenCard card %d: device initialisation failed", m_nCardIndex);
        AbortFirstOpen();
        UnlockSystemMutex();
        return 0;
      }
      // Saving is off while the stored settings are applied. The old flag comes back before the
      // result is looked at, so a failed load restores it too.
      int save = boardSupport->m_bSaveSettings;
      boardSupport->m_bSaveSettings = 0;
      int loaded = boardSupport->LoadSettings();
      boardSupport->m_bSaveSettings = save;
      if (!loaded) {
        LogLine(L"OpenCard card %d: the stored settings could not be applied", m_nCardIndex);
        AbortFirstOpen();
        UnlockSystemMutex();
        return 0;
      }
    }
    // The roles are in the holder entry before the counts go up. If the process ends in between,
    // FreeEndedHolders recounts from the entries and the two agree again.
    MarkRoles(1);
    if (!AcquireUsers()) {
      AbortFirstOpen();
      UnlockSystemMutex();
      return 0;
    }
    m_bRolesHeld = 1;
    // An owner after one that ended may find that owner's overlay still
    // held by its graphics client.
    engine->m_bTakeOverOverlay = HasOwnerRole(m_nOpenMode) && m_pSection->nOwnerEnded ? 1 : 0;
  }
  UnlockSystemMutex();

  // A failure from here on undoes the whole open, so that no role or count
  // of a card that is not open stays registered.
  engine->m_nCardType = m_nCardType;
  engine->m_nHostChipsetClass = m_nHostChipsetClass;
  if (!engine->Open(m_bCreator, m_bFirstInProcess)) {
    LogLine(L"OpenCard card %d: the engine could not be opened in mode %d", m_nCardIndex, m_nOpenMode);
    // Close lowers the process count by one, so when this was a later open the earlier ones keep
    // their section and roles.
    CBaseCard::Close();
    return 0;
  }
  m_bEngineOpen = 1;
  if (!m_bKeepRelays) {
    for (int relay = 0; relay < 4; ++relay) {
      if (!boardSupport->SetVideoRelayMode(relay, 1)) {
        LogLine(L"OpenCard card %d: video relay %d could not be switched on", m_nCardIndex, relay);
        CBaseCard::Close();
        return 0;
      }
    }
    for (int relay = 0; relay < 4; ++relay) {
      if (!boardSupport->SetAudioRelayMode(relay, 1)) {
        LogLine(L"OpenCard card %d: audio relay %d could not be switched on", m_nCardIndex, relay);
        CBaseCard::Close();
        return 0;
      }
    }
  }
  DWORD syncSource = 0;
  if (boardSupport->GetSyncSource(&syncSource)) boardSupport->SetSyncSource(syncSource);
  return 1;
}

// Undoes a first open that failed at any stage, while the caller holds the mutex. Each step looks
// at what was reached: the count, the roles, the PCI device, the view and the handle. It must not
// serve a later open, as it sets m_nProcessCount to 0.
void CBaseCard::AbortFirstOpen() {
  if (m_bRolesHeld && m_pSection) ReleaseUsers();
  m_bRolesHeld = 0;
  LeaveHolder();
  int lastInSystem = 0;
  if (m_bCountRaised && m_pSection) {
    if (m_pSection->nOpenCount > 0) m_pSection->nOpenCount -= 1;
    lastInSystem = (m_pSection->nOpenCount == 0);
  }
  m_bCountRaised = 0;
  if (lastInSystem) {
    m_bCreator = 1;
    if (m_pBoardSupport) m_pBoardSupport->UninitDevice();
  }
  if (m_bPciOpen && m_pBoardSupport) m_pBoardSupport->ClosePci(lastInSystem);
  m_bPciOpen = 0;
  if (m_pSection) UnmapViewOfFile(m_pSection);
  m_pSection = nullptr;
  if (m_hSection) CloseHandle(m_hSection);
  m_hSection = nullptr;
  m_nProcessCount = 0;
  m_bFirstInProcess = 1;
}

// Gives back all that the process holds at its last close. A failed step does not stop the later
// ones; it only turns the result to 0. lastInSystem decides whether the device is shut down as
// well.
int CBaseCard::ReleaseProcessHoldings(int lastInSystem) {
  int ok = 1;
  if (m_bRolesHeld && m_pSection) {
    if (!ReleaseUsers()) ok = 0;
    // An owner that ran gives the card back as any owner does: the overlay
    // of the owner that ended before it is gone or is its own now.
    if (HasOwnerRole(m_nOpenMode) && m_bEngineOpen) m_pSection->nOwnerEnded = 0;
  }
  m_bRolesHeld = 0;
  m_bEngineOpen = 0;
  // The entry lies in the section, so it has to be cleared before the view is unmapped.
  LeaveHolder();
  if (m_pSection && !UnmapViewOfFile(m_pSection)) ok = 0;
  m_pSection = nullptr;
  if (m_hSection && !CloseHandle(m_hSection)) ok = 0;
  m_hSection = nullptr;
  if (lastInSystem) {
    m_bCreator = 1;
    if (m_pBoardSupport && !m_pBoardSupport->UninitDevice()) {
      LogLine(L"CloseCard card %d: the device could not be shut down", m_nCardIndex);
      ok = 0;
    }
  }
  if (m_bPciOpen && m_pBoardSupport && !m_pBoardSupport->ClosePci(lastInSystem)) {
    LogLine(L"CloseCard card %d: the PCI device could not be closed", m_nCardIndex);
    ok = 0;
  }
  m_bPciOpen = 0;
  m_bCountRaised = 0;
  m_bFirstInProcess = 1;
  m_nProcessCount = 0;
  return ok;
}

int CBaseCard::Close() {
  if (m_nProcessCount <= 0) return 1;  // nothing of this card is open in the process
  // Without the mutex the close still releases what this process holds.
  int locked = LockSystemMutex(L"CloseCard");
  m_nProcessCount -= 1;
  if (m_nProcessCount == 0) {
    m_bLastInProcess = 1;
    m_bLastInSystem = 0;
    if (m_bCountRaised && m_pSection) {
      // Opens of processes that ended without closing do not keep the card
      // from being shut down by the last process that closes it.
      if (locked) FreeEndedHolders(L"CloseCard");
      // Suppose A and B hold the card and B ended without closing: the recount above takes
      // nOpenCount from 2 to 1, this step takes it to 0, and A shuts the device down.
      if (m_pSection->nOpenCount > 0) m_pSection->nOpenCount -= 1;
      m_bLastInSystem = (m_pSection->nOpenCount == 0);
    }
  } else {
    m_bLastInProcess = 0;
    m_bLastInSystem = 0;
  }
  int lastInSystem = m_bLastInSystem;
  int lastInProcess = m_bLastInProcess;
  int ok = 1;
  if (m_pEngine && !m_pEngine->Close(lastInSystem, lastInProcess)) {
    LogLine(L"CloseCard card %d: the engine could not be closed", m_nCardIndex);
    ok = 0;
  }
  // A failed engine close still gives back the roles, the section and the
  // device, or no process could open the card again.
  if (lastInProcess && !ReleaseProcessHoldings(lastInSystem)) ok = 0;
  if (locked) UnlockSystemMutex();
  if (lastInProcess) {
    delete m_pSystemMutex;
    m_pSystemMutex = nullptr;
  }
  return ok;
}

int CBaseCard::CreateSharedSection() {
  m_strSectionName.Format(L"%sCardFileMappingObject%d", m_strNamePrefix.GetString(), m_nCardIndex);
  HANDLE handle = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(CardSharedSection),
                                    m_strSectionName.GetString());
  if (!handle) {
    LogLine(L"OpenCard card %d: the shared section %s cannot be made", m_nCardIndex, m_strSectionName.GetString());
    return 0;
  }
  // The error is read right after the creation, as another call in between could change it. If the
  // section exists already, this handle is closed and MapSharedSection opens the section by name.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    m_bCreator = 0;
    return CloseHandle(handle) ? 1 : 0;
  }
  m_hSection = handle;
  m_bCreator = 1;
  return 1;
}

int CBaseCard::MapSharedSection() {
  if (!m_bCreator) {
    m_hSection = OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, m_strSectionName.GetString());
    if (!m_hSection) {
      LogLine(L"OpenCard card %d: the shared section %s cannot be opened", m_nCardIndex, m_strSectionName.GetString());
      return 0;
    }
  }
  void* view = MapViewOfFile(m_hSection, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(CardSharedSection));
  if (!view) {
    LogLine(L"OpenCard card %d: the shared section cannot be mapped", m_nCardIndex);
    return 0;
  }
  m_pSection = static_cast<CardSharedSection*>(view);
  if (m_bCreator) {
    memset(m_pSection, 0, sizeof(CardSharedSection));
  } else if (FreeEndedHolders(L"OpenCard") && m_pSection->nOpenCount == 0) {
    // Every process that had the card open ended without closing it: this
    // open starts the card afresh, as the creator of the section would.
    LogLine(L"OpenCard card %d: no process that opened the card runs; the card is started afresh", m_nCardIndex);
    memset(m_pSection, 0, sizeof(CardSharedSection));
    m_bCreator = 1;
  }
  // The roles are checked before the PCI device is touched, so a refused open leaves the hardware
  // as it is.
  if (!CheckUsers()) {
    LogLine(L"OpenCard card %d: open mode %d refused (owner %u, graphics client %u)", m_nCardIndex, m_nOpenMode,
            m_pSection->nOwnerCount, m_pSection->nClientCount);
    m_nProcessCount -= 1;
    UnmapViewOfFile(m_pSection);
    m_pSection = nullptr;
    CloseHandle(m_hSection);
    m_hSection = nullptr;
    return 0;
  }
  // A partly opened device is closed again when the open is undone.
  m_bPciOpen = 1;
  if (!m_pBoardSupport->OpenPci(m_bCreator)) return 0;
  m_nCardType = m_pBoardSupport->GetSelectedCardType();
  if (!m_pBoardSupport->MapBars()) return 0;
  if (!m_pBoardSupport->GetHostChipsetClass(&m_nHostChipsetClass)) return 0;
  DWORD version = 0;
  if (!m_pBoardSupport->GetCardVersion(&version)) {
    g_LogFile.Write(L"getcard version err");
    return 0;
  }
  if (!m_pBoardSupport->GetBoardVersion(&version)) {
    g_LogFile.Write(L"getboard version err");
    return 0;
  }
  if (!m_pBoardSupport->GetFPGAVersion(&version)) {
    g_LogFile.Write(L"getfpga version err");
    return 0;
  }
  if (!m_pBoardSupport->GetDriverVersion(&version)) {
    g_LogFile.Write(L"getdriver version err");
    return 0;
  }
  return 1;
}

// Clears the entries of ended processes and, if there were any, rebuilds the three counts from the
// entries that remain. Returns the number cleared. It rewrites shared data, so the caller must
// hold the mutex.
int CBaseCard::FreeEndedHolders(const wchar_t* where) {
  if (!m_pSection) return 0;
  int freed = 0;
  int ownerEnded = 0;
  for (CardSectionHolder& holder : m_pSection->holders) {
    // The start time goes with the id because systems reuse process ids; the id alone could name a
    // newer process.
    if (holder.nProcessId == 0 || qmwin::ProcessAlive(holder.nProcessId, holder.nStartTime)) continue;
    LogLine(L"%s card %d: process %u ended without closing the card; its open (%s) is given back", where,
            m_nCardIndex, holder.nProcessId, RolesText(holder.nRoles));
    if (holder.nRoles & QM_ROLE_OWNER) ownerEnded = 1;
    holder = CardSectionHolder{};
    ++freed;
  }
  if (!freed) return 0;
  // If an owner ended while a graphics client still runs, this gives opens 1, owners 0, clients 1
  // and sets nOwnerEnded, so a new owner can enter and is told to take over the overlay.
  uint32_t opens = 0, owners = 0, clients = 0;
  for (const CardSectionHolder& holder : m_pSection->holders) {
    if (holder.nProcessId == 0) continue;
    ++opens;
    if (holder.nRoles & QM_ROLE_OWNER) ++owners;
    if (holder.nRoles & QM_ROLE_CLIENT) ++clients;
  }
  m_pSection->nOpenCount = opens;
  m_pSection->nOwnerCount = owners;
  m_pSection->nClientCount = clients;
  if (ownerEnded) m_pSection->nOwnerEnded = 1;
  LogLine(L"%s card %d: open count %u, owner %u, graphics client %u", where, m_nCardIndex, opens, owners, clients);
  return freed;
}

CardSectionHolder* CBaseCard::OwnHolder() {
  if (!m_pSection) return nullptr;
  const uint32_t pid = GetCurrentProcessId();
  const uint64_t start = qmwin::CurrentProcessStartTime();
  for (CardSectionHolder& holder : m_pSection->holders)
    if (holder.nProcessId == pid && holder.nStartTime == start) return &holder;
  return nullptr;
}

// A process that is in the table already keeps its one entry. The result is 0 when the table is
// full or no section is mapped.
int CBaseCard::EnterHolder() {
  if (!m_pSection) return 0;
  if (OwnHolder()) return 1;
  for (CardSectionHolder& holder : m_pSection->holders) {
    if (holder.nProcessId != 0) continue;
    // The process id last: an entry is taken once it names its process.
    holder.nStartTime = qmwin::CurrentProcessStartTime();
    holder.nRoles = 0;
    holder.nProcessId = GetCurrentProcessId();
    return 1;
  }
  return 0;
}

void CBaseCard::LeaveHolder() {
  if (CardSectionHolder* holder = OwnHolder()) *holder = CardSectionHolder{};
}

void CBaseCard::MarkRoles(int held) {
  if (CardSectionHolder* holder = OwnHolder()) holder->nRoles = held ? RolesOf(m_nOpenMode) : 0;
}

CIoCard::CIoCard(int cardIndex) : CBaseCard(cardIndex) {}

CPlayCard::CPlayCard(int cardIndex) : CIoCard(cardIndex), m_nOwnerCount(0), m_nClientCount(0) { m_nOpenMode = 0; }

// With owner 1 and client 0 in the section, mode 2 may enter while modes 0 and 1 are refused. With
// owner 0 and client 1, as after an owner that ended, mode 1 may enter while 0 and 2 are refused.
int CPlayCard::CheckUsers() {
  if (!CBaseCard::CheckUsers() || !m_pSection) return 0;
  m_nOwnerCount = static_cast<int>(m_pSection->nOwnerCount);
  m_nClientCount = static_cast<int>(m_pSection->nClientCount);
  if (HasOwnerRole(m_nOpenMode) && m_nOwnerCount) return 0;
  if (HasClientRole(m_nOpenMode) && m_nClientCount) return 0;
  if (m_nOpenMode == 2 && !m_nOwnerCount) return 0;
  return 1;
}

// Counts up from the copies CheckUsers took, not from the section, so CheckUsers has to run first
// under the same hold of the mutex. A free owner role goes from 0 to 1.
int CPlayCard::AcquireUsers() {
  if (!CBaseCard::AcquireUsers() || !m_pSection) return 0;
  if (HasOwnerRole(m_nOpenMode)) m_pSection->nOwnerCount = static_cast<uint32_t>(++m_nOwnerCount);
  if (HasClientRole(m_nOpenMode)) m_pSection->nClientCount = static_cast<uint32_t>(++m_nClientCount);
  return 1;
}

// The new counts come from the object's own copies as well: the 1 left by AcquireUsers goes to 0
// and is written to the section, so the section must still be mapped.
int CPlayCard::ReleaseUsers() {
  if (!m_pSection) return 0;
  if (HasOwnerRole(m_nOpenMode)) m_pSection->nOwnerCount = static_cast<uint32_t>(--m_nOwnerCount);
  if (HasClientRole(m_nOpenMode)) m_pSection->nClientCount = static_cast<uint32_t>(--m_nClientCount);
  return CBaseCard::ReleaseUsers();
}
