// The n-th pin of a direction on a filter, for tests that wire graphs by hand.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/dshow/DShow.h"

namespace qmdshow_test {

inline qmcom::ComPtr<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION dir, int n = 0) {
  qmcom::ComPtr<IEnumPins> pins;
  qmcom::ComPtr<IPin> pin;
  if (!filter || FAILED(filter->EnumPins(pins.out()))) return pin;
  ULONG fetched = 0;
  while (pins->Next(1, pin.out(), &fetched) == S_OK) {
    PIN_DIRECTION d;
    pin->QueryDirection(&d);
    if (d == dir && n-- == 0) return pin;
  }
  pin.Reset();
  return pin;
}

}  // namespace qmdshow_test
