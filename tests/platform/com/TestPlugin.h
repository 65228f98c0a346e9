// What the COM tests know of the test plug-in qmcomtestplugin.
#pragma once

#include "platform/com/Com.h"

inline constexpr CLSID CLSID_QmComTestObject = MakeGuid("{6B0C3D2E-4F61-4B8A-9C1E-2D7A5E903F14}");
inline constexpr IID IID_IQmComTestObject = MakeGuid("{0E8F4A51-93B7-4C2D-A6E0-5B1C7D2F8A36}");
// The legacy filter category its class registers in.
inline constexpr CLSID kTestPluginCategory = MakeGuid("{083863F1-70DE-11D0-BD40-00A0C911CE86}");
inline constexpr wchar_t kTestPluginClassName[] = L"Qm COM Test Object";
inline constexpr DWORD kTestPluginMerit = 0x00200000;

struct IQmComTestObject : IUnknown {
  // The address the plug-in's import of Norvane_Qm4400ruzplay_GetSdkVersion resolved to.
  virtual HRESULT STDMETHODCALLTYPE GetLibraryFunction(void** function) = 0;
  // The plug-in's own path as it finds it, in task memory.
  virtual HRESULT STDMETHODCALLTYPE GetModulePath(LPOLESTR* path) = 0;

 protected:
  ~IQmComTestObject() = default;
};
