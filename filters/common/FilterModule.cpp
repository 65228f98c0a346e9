// The module start and the registration entry points of a renderer plug-in.
// At load the base classes learn the module's instance (what the framework
// application object did at attach); registration writes the plug-in's
// factory templates to the registry store.
#include "platform/dshow/Streams.h"
#include "platform/win/Library.h"

namespace {

struct ModuleStart {
  ModuleStart() { DllEntryPoint(qmwin::ModuleOfAddress(this), DLL_PROCESS_ATTACH, nullptr); }
};
ModuleStart g_moduleStart;

}  // namespace

HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }

HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
