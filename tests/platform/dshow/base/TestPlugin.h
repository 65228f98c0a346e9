// What the tests know of the filter plug-in qmdshowtestplugin: a recording
// renderer and a manual clock, each with a private interface for the tests.
#pragma once

#include "platform/dshow/DShow.h"

inline constexpr CLSID CLSID_QmDShowTestRenderer = MakeGuid("{73248D14-B37B-476A-9804-C726856E92CB}");
inline constexpr CLSID CLSID_QmDShowTestClock = MakeGuid("{CC0B1169-48E0-40EC-BBE1-4A3F807D466C}");
inline constexpr IID IID_IQmTestRendererProbe = MakeGuid("{9AE7078F-32D0-4311-9345-9B4E90F15F24}");
inline constexpr IID IID_IQmTestClockControl = MakeGuid("{5B91CD02-D433-4A77-A6FE-2CC6422D9359}");
// Classes whose creation fails: the object's constructor reports E_ACCESSDENIED;
// the creation routine throws std::bad_alloc.
inline constexpr CLSID CLSID_QmDShowTestRefused = MakeGuid("{1749B4BE-BF21-4420-9058-F0A11FED7090}");
inline constexpr CLSID CLSID_QmDShowTestThrowing = MakeGuid("{97B25361-5831-47AC-8080-9B03348172D4}");
inline constexpr wchar_t kTestRendererName[] = L"Qm DShow Test Renderer";
inline constexpr wchar_t kTestClockName[] = L"Qm DShow Test Clock";

struct IQmTestRendererProbe : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetRenderCount(LONG* count) = 0;
  // The i-th rendered sample's start time and the clock's time when it was rendered.
  virtual HRESULT STDMETHODCALLTYPE GetRender(LONG index, REFERENCE_TIME* start, REFERENCE_TIME* clockTime) = 0;
  // How often DllEntryPoint ran the templates' initialisation routines.
  virtual HRESULT STDMETHODCALLTYPE GetInitCalls(LONG* count) = 0;
  // The path of g_hInst's module, in task memory.
  virtual HRESULT STDMETHODCALLTYPE GetInstancePath(LPOLESTR* path) = 0;

 protected:
  ~IQmTestRendererProbe() = default;
};

struct IQmTestClockControl : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME time) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAdviseCounts(LONG* handleForm, LONG* signalForm) = 0;

 protected:
  ~IQmTestClockControl() = default;
};
