// qmcomnoentryplugin: a library without DllGetClassObject.
#include "platform/com/Com.h"

HRESULT DllRegisterServer() { return S_OK; }
