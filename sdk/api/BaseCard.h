// Card objects: one per card index and process. A card object builds the
// card's parts and runs the open and close protocol that processes follow to
// share one card: one system-wide mutex serialises every open and close, and
// a 4096-byte shared section per card counts the opens in all processes and
// registers the card's owner and graphics client.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win/Afx.h"

class CQm4400ruzplayMainFunc;
class CQm4400ruzplayBoardSupport;
class CDmaManager;

// The shared section of a card, as every process maps it.
#pragma pack(push, 1)
// A process that has the card open: who it is, so that the processes still
// running can tell when it ended without closing, and the roles it holds.
struct CardSectionHolder {
  uint32_t nProcessId;   // 0: a free entry
  uint32_t nRoles;       // QM_ROLE_OWNER, QM_ROLE_CLIENT
  uint64_t nStartTime;   // the process's start time (qmwin::CurrentProcessStartTime)
};
inline constexpr uint32_t QM_ROLE_OWNER = 1;
inline constexpr uint32_t QM_ROLE_CLIENT = 2;
inline constexpr int QM_SECTION_HOLDERS = 128;  // as many processes as may hold a named object

struct CardSharedSection {
  uint32_t nOpenCount;        // opens of the card in all processes not yet closed
  uint32_t nReserved0[9];
  uint32_t nOwnerCount;       // processes registered in mode 0 or 1 (0 or 1)
  uint32_t nClientCount;      // processes registered in mode 0 or 2 (0 or 1)
  uint32_t nReserved1[499];
  // 1 from when the owner role of a process that ended is freed until an
  // owner that opened after it closes: the overlay mapping that a new owner
  // finds may be the ended owner's, kept by its graphics client.
  uint32_t nOwnerEnded;
  // One entry per process whose first open raised the open count; the counts
  // above always agree with the entries of running processes.
  CardSectionHolder holders[QM_SECTION_HOLDERS];
};
#pragma pack(pop)
static_assert(sizeof(CardSectionHolder) == 16);
static_assert(sizeof(CardSharedSection) == 4096);
static_assert(offsetof(CardSharedSection, nOpenCount) == 0);
static_assert(offsetof(CardSharedSection, nOwnerCount) == 40);
static_assert(offsetof(CardSharedSection, nClientCount) == 44);
static_assert(offsetof(CardSharedSection, nOwnerEnded) == 2044);
static_assert(offsetof(CardSharedSection, holders) == 2048);

inline constexpr const wchar_t* QM_CARD_NAME_PREFIX = L"NorvaneQm4400ruzplay";
inline constexpr unsigned int QM_OPEN_KEEP_RELAYS = 0x4000;
inline constexpr unsigned int QM_OPEN_NO_HARDWARE = 0x8000;

class CBaseCard {
 public:
  explicit CBaseCard(int cardIndex);
  virtual ~CBaseCard();
  CBaseCard(const CBaseCard&) = delete;
  CBaseCard& operator=(const CBaseCard&) = delete;

  virtual int Reserved0();
  virtual int Reserved1();
  virtual int Open(DWORD boardId, DWORD openArgument, CQm4400ruzplayMainFunc* engine,
                   CQm4400ruzplayBoardSupport* boardSupport, CDmaManager* dmaManager);
  virtual int Close();
  virtual int CreateSharedSection();
  virtual int MapSharedSection();
  virtual int ReleaseUsers();
  virtual int AcquireUsers();
  virtual int CheckUsers();
  virtual int SetCardIndex(int cardIndex);

  int GetProcessCount() const { return m_nProcessCount; }
  const CardSharedSection* GetSection() const { return m_pSection; }

  int m_nCardIndex;
  CString m_strNamePrefix;
  int m_nOpenMode;
  CQm4400ruzplayMainFunc* m_pEngine;
  CQm4400ruzplayBoardSupport* m_pBoardSupport;
  DWORD m_nCardType;
  int m_nHostChipsetClass;
  CString m_strSectionName;
  int m_bNoHardware;
  int m_bKeepRelays;
  int m_bCreator;
  int m_bFirstInProcess;
  int m_bLastInSystem;
  int m_bLastInProcess;
  HANDLE m_hSection;
  CardSharedSection* m_pSection;
  CString m_strMutexName;
  CMutex* m_pSystemMutex;
  int m_nProcessCount;

 protected:
  // Takes the system-wide mutex; an abandoned mutex counts as taken.
  int LockSystemMutex(const wchar_t* where);
  void UnlockSystemMutex();
  // Undoes, under the system-wide mutex, what a failed first open of the
  // process has raised, registered, mapped or opened.
  void AbortFirstOpen();
  // Releases what this process holds at its last close; 0 when a step failed.
  int ReleaseProcessHoldings(int lastInSystem);
  // Under the system-wide mutex: frees the entries, roles and opens of
  // processes that ended without closing the card and sets the counts from
  // the entries that remain. The number of entries freed.
  int FreeEndedHolders(const wchar_t* where);
  // This process's entry in the section (null when it has none); entering
  // fails only when every entry is taken.
  CardSectionHolder* OwnHolder();
  int EnterHolder();
  void LeaveHolder();
  // Marks the roles of this process's mode in its entry as held or not.
  void MarkRoles(int held);

  // What this process holds of the protocol.
  int m_bCountRaised;
  int m_bRolesHeld;
  int m_bPciOpen;
  int m_bEngineOpen;  // the engine's open succeeded
};

class CIoCard : public CBaseCard {
 public:
  explicit CIoCard(int cardIndex);
};

class CPlayCard : public CIoCard {
 public:
  explicit CPlayCard(int cardIndex);

  int ReleaseUsers() override;
  int AcquireUsers() override;
  int CheckUsers() override;

  int m_nOwnerCount;
  int m_nClientCount;
};
