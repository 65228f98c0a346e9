// Topology queries over filters and pins.
#include "platform/dshow/graph/FilterGraphPins.h"

namespace qmdshow::graph {

IUnknown* IdentityOf(IUnknown* object) {
  if (!object) return nullptr;
  IUnknown* identity = nullptr;
  // An object that does not answer for IUnknown is identified by the pointer passed in.
  if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))) || !identity) return object;
  // The result lives on the caller's reference alone, so it may be compared only while the object
  // is held elsewhere.
  identity->Release();
  return identity;
}

std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter) {
  std::vector<ComPtr<IPin>> pins;
  ComPtr<IEnumPins> pinEnum;
  if (!filter || FAILED(filter->EnumPins(pinEnum.out())) || !pinEnum) return pins;
  for (;;) {
    IPin* pin = nullptr;
    ULONG fetched = 0;
    if (pinEnum->Next(1, &pin, &fetched) != S_OK || fetched != 1 || !pin) break;
    // Takes over the reference that Next returned, so there is no AddRef here.
    pins.emplace_back(pin);
  }
  return pins;
}

PIN_DIRECTION DirectionOf(IPin* pin) {
  PIN_DIRECTION dir = PINDIR_INPUT;
  if (pin) pin->QueryDirection(&dir);
  return dir;
}

ComPtr<IPin> PeerOf(IPin* pin) {
  ComPtr<IPin> peer;
  // A failed ConnectedTo is read as unconnected, which is also how IsConnected and FreePins judge
  // a pin.
  if (!pin || FAILED(pin->ConnectedTo(peer.out()))) peer.Reset();
  return peer;
}

bool IsConnected(IPin* pin) { return static_cast<bool>(PeerOf(pin)); }

ComPtr<IBaseFilter> OwnerOf(IPin* pin) {
  ComPtr<IBaseFilter> owner;
  PIN_INFO info{};
  // QueryPinInfo returns pFilter with a reference; the ComPtr takes it over and releases it.
  if (pin && SUCCEEDED(pin->QueryPinInfo(&info))) owner = ComPtr<IBaseFilter>(info.pFilter);
  return owner;
}

std::vector<ComPtr<IPin>> FreePins(IBaseFilter* filter, PIN_DIRECTION dir) {
  std::vector<ComPtr<IPin>> free;
  for (auto& pin : PinsOf(filter))
    if (DirectionOf(pin.get()) == dir && !IsConnected(pin.get())) free.push_back(pin);
  return free;
}

std::vector<CMediaType> TypesOf(IPin* pin) {
  std::vector<CMediaType> types;
  ComPtr<IEnumMediaTypes> typeEnum;
  if (!pin || FAILED(pin->EnumMediaTypes(typeEnum.out())) || !typeEnum) return types;
  for (;;) {
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG fetched = 0;
    if (typeEnum->Next(1, &mt, &fetched) != S_OK || fetched != 1 || !mt) break;
    CMediaType copy;
    // The copy keeps its own format block, so the enumerator's type can be freed at once. A type
    // that cannot be copied is left out.
    HRESULT hr = copy.Set(*mt);
    DeleteMediaType(mt);
    if (SUCCEEDED(hr)) types.push_back(std::move(copy));
  }
  return types;
}

void DisconnectBoth(IPin* pin) {
  // The peer has to be read first, because ConnectedTo no longer gives it once the pin is
  // disconnected. `pin` must not be null; an unconnected one is allowed.
  ComPtr<IPin> peer = PeerOf(pin);
  if (peer) peer->Disconnect();
  pin->Disconnect();
}

}  // namespace qmdshow::graph
