// CoInitialize and friends: no apartments exist, the calls only keep the
// per-thread count and model so that their results come out as callers
// expect (S_OK, S_FALSE, RPC_E_CHANGED_MODE).
#include "platform/com/Com.h"

namespace {

enum class Model { kNone, kSingle, kMulti };

struct ThreadState {
  int count = 0;
  Model model = Model::kNone;
};

thread_local ThreadState t_state;

}  // namespace

HRESULT CoInitializeEx(LPVOID, DWORD coInit) {
  Model wanted = (coInit & COINIT_APARTMENTTHREADED) ? Model::kSingle : Model::kMulti;
  ThreadState& s = t_state;
  if (s.count == 0) {
    s.count = 1;
    s.model = wanted;
    return S_OK;
  }
  if (s.model != wanted) return RPC_E_CHANGED_MODE;
  ++s.count;
  return S_FALSE;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

HRESULT OleInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  ThreadState& s = t_state;
  if (s.count == 0) return;
  if (--s.count == 0) s.model = Model::kNone;
}

void OleUninitialize() { CoUninitialize(); }

int qmcom::ThreadInitCount() { return t_state.count; }
