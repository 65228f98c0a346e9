// Media types, objects and aggregation, enumerators.
#include <cstring>

#include "tests/platform/dshow/DShowTest.h"

namespace qmdshow_test {
namespace {

// An IUnknown that counts its references (a codec object on pUnk).
class RefCounted final : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown) return GetInterface(this, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Does not delete at zero, because the tests keep this object on the stack and read the count
  // afterwards.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  // Starts at 1 for the test's own reference, so a balanced test ends at 1 again.
  std::atomic<ULONG> refs{1};
};

using TypesTest = DShowTest;

// Writes values at fixed byte offsets and reads them through the structures, so a change in
// packing or field size shows up as a wrong value.
TEST_F(TypesTest, FormatBlocksAreReadThroughTheirOffsets) {
  // The card renderer reads biWidth behind the VIDEOINFOHEADER2 fields of a raw block.
  alignas(8) uint8_t block[sizeof(VIDEOINFOHEADER2)] = {};
  int32_t width = 720, height = -576;
  // The bitmap header starts at 72: 48 bytes up to the end of the frame time, then six fields of
  // four bytes. Its own size field takes the first four, which puts the width at 76 and the height
  // at 80.
  std::memcpy(block + 72 + 4, &width, 4);
  std::memcpy(block + 72 + 8, &height, 4);
  REFERENCE_TIME avg = 400000;
  // Two rectangles of 16 bytes and two four-byte rates come before the frame time: 16 + 16 + 4 + 4
  // = 40.
  std::memcpy(block + 40, &avg, 8);
  auto* vih2 = reinterpret_cast<const VIDEOINFOHEADER2*>(block);
  EXPECT_EQ(vih2->bmiHeader.biWidth, 720);
  EXPECT_EQ(vih2->bmiHeader.biHeight, -576);
  EXPECT_EQ(vih2->AvgTimePerFrame, 400000);
  // MPEG2VIDEOINFO's sequence header bytes start at 132.
  alignas(8) uint8_t mpeg[SIZE_MPEG2VIDEOINFO(4)] = {};
  const uint8_t start[4] = {0x00, 0x00, 0x01, 0xB3};
  // The VIDEOINFOHEADER2 part takes 72 + 40 = 112 bytes and five four-byte fields follow, so the
  // sequence header begins at 132.
  std::memcpy(mpeg + 132, start, 4);
  EXPECT_EQ(std::memcmp(MPEG2_SEQUENCE_INFO(reinterpret_cast<const MPEG2VIDEOINFO*>(mpeg)), start, 4), 0);
  EXPECT_EQ(MEDIASUBTYPE_YUY2, FourccGuid('YUY2'));
  EXPECT_EQ(MEDIATYPE_Video, MakeGuid("{73646976-0000-0010-8000-00AA00389B71}"));
}

// Follows the reference count of one shared object to see which operations take a reference and
// which give one back.
TEST_F(TypesTest, CopiesAreDeepAndReferencePUnk) {
  RefCounted codec;
  {
    CMediaType original = VideoType(352, 288);
    original.pUnk = &codec;
    // Writing to pUnk directly takes no reference, so the one that the destructor of the original
    // gives back is added by hand.
    codec.AddRef();
    CMediaType copy(original);
    // One reference each for the test, the original and the copy.
    EXPECT_EQ(codec.refs, 3u);
    EXPECT_NE(copy.pbFormat, original.pbFormat);
    EXPECT_EQ(copy.cbFormat, original.cbFormat);
    // The block pointers differ, yet the types are equal, so equality goes by the contents of the
    // block.
    EXPECT_TRUE(copy == original);
    // The copy's block is its own.
    reinterpret_cast<VIDEOINFOHEADER*>(copy.pbFormat)->bmiHeader.biWidth = 720;
    EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(original.pbFormat)->bmiHeader.biWidth, 352);
    EXPECT_FALSE(copy == original);

    AM_MEDIA_TYPE* created = CreateMediaType(&original);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(codec.refs, 4u);
    EXPECT_NE(created->pbFormat, original.pbFormat);
    DeleteMediaType(created);
    EXPECT_EQ(codec.refs, 3u);

    // Assigning over a type frees its block and releases its pUnk.
    copy = AudioType();
    // The copy has given up its reference, which leaves those of the test and the original.
    EXPECT_EQ(codec.refs, 2u);
    EXPECT_EQ(copy.formattype, FORMAT_WaveFormatEx);
    EXPECT_EQ(copy.pUnk, nullptr);
  }
  // The end of the scope has destroyed the original, leaving the test's own reference.
  EXPECT_EQ(codec.refs, 1u);

  AM_MEDIA_TYPE target;
  CMediaType source = AudioType(44100, 1);
  ASSERT_EQ(CopyMediaType(&target, &source), S_OK);
  EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(target.pbFormat)->nSamplesPerSec, 44100u);
  // The structure is on the stack, so FreeMediaType is the right call: it releases what the
  // structure points to, whereas DeleteMediaType would free the structure as well.
  FreeMediaType(target);
  EXPECT_EQ(target.pbFormat, nullptr);
  EXPECT_EQ(target.cbFormat, 0u);
}

TEST_F(TypesTest, FormatBufferHelpers) {
  CMediaType mt;
  EXPECT_FALSE(mt.IsValid());
  BYTE* block = mt.AllocFormatBuffer(8);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xAB, 8);
  // Growing keeps the first 8 bytes and clears the rest, so byte 7 is still 0xAB and byte 8 is 0.
  // The block may move, so the old pointer must not be used after this call.
  BYTE* grown = mt.ReallocFormatBuffer(16);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(mt.FormatLength(), 16u);
  EXPECT_EQ(grown[7], 0xAB);
  EXPECT_EQ(grown[8], 0);
  const BYTE bytes[3] = {1, 2, 3};
  EXPECT_TRUE(mt.SetFormat(bytes, 3));
  EXPECT_EQ(mt.FormatLength(), 3u);
  EXPECT_EQ(mt.Format()[2], 3);
  mt.ResetFormatBuffer();
  EXPECT_EQ(mt.Format(), nullptr);
  mt.SetSampleSize(0);
  EXPECT_FALSE(mt.IsFixedSize());
  // Setting the major type is enough to make the type valid; subtype and format are still unset
  // here.
  mt.SetType(&MEDIATYPE_Audio);
  EXPECT_TRUE(mt.IsValid());
  mt.InitMediaType();
  EXPECT_FALSE(mt.IsValid());
  // Initialising restores the fixed sample size of 1, in place of the 0 set above.
  EXPECT_EQ(mt.GetSampleSize(), 1u);
}

// In a partial type, GUID_NULL stands for anything. The format block counts only when a format
// type is given, and an empty block then matches any block of that type.
TEST_F(TypesTest, MatchesPartialWildcards) {
  const CMediaType full = VideoType(352, 288);
  CMediaType otherFormat = VideoType(720, 576);
  struct Row {
    const char* what;
    GUID major, sub, format;
    const CMediaType* formatBytes;  // the block of the partial type, or none
    bool matches;
  } rows[] = {
      {"all wildcards", GUID_NULL, GUID_NULL, GUID_NULL, nullptr, true},
      {"major only", MEDIATYPE_Video, GUID_NULL, GUID_NULL, nullptr, true},
      {"other major", MEDIATYPE_Audio, GUID_NULL, GUID_NULL, nullptr, false},
      {"subtype only", GUID_NULL, MEDIASUBTYPE_YUY2, GUID_NULL, nullptr, true},
      {"other subtype", MEDIATYPE_Video, MEDIASUBTYPE_UYVY, GUID_NULL, nullptr, false},
      {"format type, empty block", MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, nullptr, true},
      {"other format type", MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo2, nullptr, false},
      {"same block", MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, &full, true},
      {"other block", MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, &otherFormat, false},
      {"block ignored without format type", GUID_NULL, GUID_NULL, GUID_NULL, &otherFormat, true},
  };
  for (const Row& row : rows) {
    CMediaType partial;
    partial.majortype = row.major;
    partial.subtype = row.sub;
    partial.formattype = row.format;
    // In the last row a block is set although the format type is GUID_NULL, which must not affect
    // the match.
    if (row.formatBytes) partial.SetFormat(row.formatBytes->pbFormat, row.formatBytes->cbFormat);
    EXPECT_EQ(full.MatchesPartial(&partial), row.matches ? TRUE : FALSE) << row.what;
  }
}

// A filter whose pins the test adds, with a clock aggregated into it as the
// card video renderer carries its card clock.
class PinBox : public CBaseFilter {
 public:
  class Pin : public CBasePin {
   public:
    Pin(PinBox* box, const wchar_t* name)
        : CBasePin(L"Pin box pin", box, &box->lock_, nullptr, name, PINDIR_INPUT), box_(box) {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT GetMediaType(int i, CMediaType* mt) override {
      // The type list has a mutex of its own, apart from the filter's lock, so SetTypes can
      // replace it from the test while the list is read here.
      std::lock_guard<std::mutex> lock(box_->typesMutex_);
      if (i < 0) return E_INVALIDARG;
      // Running past the end is reported by a success code, which ends an enumeration without
      // making it an error. With two types, index 2 is the first to return it.
      if (static_cast<size_t>(i) >= box_->types_.size()) return VFW_S_NO_MORE_ITEMS;
      *mt = box_->types_[static_cast<size_t>(i)];
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE BeginFlush() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EndFlush() override { return S_OK; }

   private:
    PinBox* box_;
  };

  class Clock : public CBaseReferenceClock {
   public:
    explicit Clock(LPUNKNOWN outer) : CBaseReferenceClock(L"Embedded clock", outer, nullptr) {}
  };

  // Without an outer object the owner is the filter itself, so the clock's references and queries
  // go to the filter. The base class is constructed first, which makes GetOwner usable here, but
  // lock_ does not exist yet at that point: the base may store its address but must not lock it.
  PinBox() : CBaseFilter(L"Pin box", nullptr, &lock_, GUID_NULL), clock_(GetOwner()) {}
  ~PinBox() override {
    // The box owns its pins through plain pointers. The destructor body runs before the members
    // are destroyed, so lock_, which the pins refer to, still exists.
    for (Pin* p : pins_) delete p;
  }
  static PinBox* Create() {
    auto* box = new PinBox;
    // A new object has no references; this takes the one that the caller must release.
    box->NonDelegatingAddRef();
    return box;
  }
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // The non-delegating form is required: the delegating one would hand the query to the owner,
    // which is this filter, and so come straight back here.
    if (riid == IID_IReferenceClock) return clock_.NonDelegatingQueryInterface(riid, ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  void AddPin(const wchar_t* name) {
    CAutoLock lock(&lock_);
    pins_.push_back(new Pin(this, name));
    // Marks the set of pins as changed. Adding the pin and raising the version happen under one
    // lock, so the two are not seen apart.
    IncrementPinVersion();
  }
  void SetTypes(std::vector<CMediaType> types) {
    std::lock_guard<std::mutex> lock(typesMutex_);
    types_ = std::move(types);
  }
  int GetPinCount() override {
    CAutoLock lock(&lock_);
    return static_cast<int>(pins_.size());
  }
  CBasePin* GetPin(int n) override {
    CAutoLock lock(&lock_);
    // An index out of range gives null. No reference is added, so the caller must not release the
    // pin.
    return n >= 0 && n < static_cast<int>(pins_.size()) ? pins_[static_cast<size_t>(n)] : nullptr;
  }
  ULONG Refs() { return static_cast<ULONG>(m_cRef.load()); }

 private:
  CCritSec lock_;
  std::vector<Pin*> pins_;
  std::mutex typesMutex_;
  std::vector<CMediaType> types_;
  Clock clock_;
};

// Reads from the enumerator's current position and moves it on, so calling it twice does not give
// the same names. At most ask pins are read in one batch.
std::vector<std::wstring> Names(IEnumPins* pins, ULONG ask = 16) {
  std::vector<IPin*> got(ask);
  ULONG fetched = 0;
  pins->Next(ask, got.data(), &fetched);
  std::vector<std::wstring> names;
  for (ULONG i = 0; i < fetched; ++i) {
    PIN_INFO info;
    got[i]->QueryPinInfo(&info);
    // QueryPinInfo adds a reference to the filter; without this release the box would never be
    // destroyed.
    info.pFilter->Release();
    names.emplace_back(info.achName);
    got[i]->Release();
  }
  return names;
}

// The embedded clock and the filter must look like one COM object: one reference count, the same
// IUnknown from either side, and a way back from the clock to the filter's interfaces.
TEST_F(TypesTest, AggregatedObjectSharesIdentityAndReferences) {
  PinBox* box = PinBox::Create();
  Ptr<IReferenceClock> clock;
  ASSERT_EQ(box->QueryInterface(IID_IReferenceClock, clock.outVoid()), S_OK);
  EXPECT_EQ(box->Refs(), 2u) << "the clock's reference is the filter's";
  Ptr<IUnknown> fromFilter, fromClock;
  box->QueryInterface(IID_IUnknown, fromFilter.outVoid());
  clock->QueryInterface(IID_IUnknown, fromClock.outVoid());
  EXPECT_EQ(fromFilter.get(), fromClock.get());
  Ptr<IBaseFilter> back;
  EXPECT_EQ(clock->QueryInterface(IID_IBaseFilter, back.outVoid()), S_OK);
  EXPECT_EQ(back.get(), static_cast<IBaseFilter*>(box));
  back.Reset();
  fromFilter.Reset();
  fromClock.Reset();
  clock.Reset();
  EXPECT_EQ(box->Refs(), 1u);
  // The other references were dropped above, so this one is the last and destroys the box; it must
  // not be used afterwards.
  EXPECT_EQ(static_cast<IBaseFilter*>(box)->Release(), 0u);
}

TEST_F(TypesTest, PinEnumeratorsAreSnapshots) {
  PinBox* box = PinBox::Create();
  box->AddPin(L"A");
  box->AddPin(L"B");
  Ptr<IEnumPins> first;
  ASSERT_EQ(box->EnumPins(first.out()), S_OK);
  // Added after the first enumerator was created, so that enumerator must not show it until it is
  // reset.
  box->AddPin(L"C");
  Ptr<IEnumPins> clone;
  IPin* one = nullptr;
  ASSERT_EQ(first->Next(1, &one, nullptr), S_OK);
  one->Release();
  // Cloned after A was read, so the clone also continues with B, and reading the first enumerator
  // to its end does not move it.
  ASSERT_EQ(first->Clone(clone.out()), S_OK);
  EXPECT_EQ(Names(first.get()), (std::vector<std::wstring>{L"B"})) << "the later pin is not in the old snapshot";
  EXPECT_EQ(Names(clone.get()), (std::vector<std::wstring>{L"B"})) << "a clone keeps snapshot and position";
  Ptr<IEnumPins> second;
  box->EnumPins(second.out());
  EXPECT_EQ(Names(second.get()), (std::vector<std::wstring>{L"A", L"B", L"C"}));
  EXPECT_EQ(first->Reset(), S_OK);
  EXPECT_EQ(Names(first.get()), (std::vector<std::wstring>{L"A", L"B", L"C"})) << "Reset takes a new snapshot";

  IPin* many[4];
  // Asking for more than one pin needs a place for the count, since the caller could not otherwise
  // tell how many arrived. For a single pin, as above, null is allowed.
  EXPECT_EQ(second->Next(2, many, nullptr), E_INVALIDARG);
  second->Reset();
  EXPECT_EQ(second->Skip(2), S_OK);
  // Of three pins, one is left after the first skip. The second skip cannot pass two, so it
  // reports S_FALSE and stops at the end.
  EXPECT_EQ(second->Skip(2), S_FALSE);
  // Starts at a value that cannot be right, so the zero below proves that the count is written
  // even when nothing is fetched.
  ULONG fetched = 7;
  EXPECT_EQ(second->Next(1, many, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);

  IPin* found = nullptr;
  EXPECT_EQ(box->FindPin(L"C", &found), S_OK);
  found->Release();
  EXPECT_EQ(box->FindPin(L"D", &found), VFW_E_NOT_FOUND);
  EXPECT_EQ(found, nullptr);
  first.Reset();
  second.Reset();
  clone.Reset();
  static_cast<IBaseFilter*>(box)->Release();
}

TEST_F(TypesTest, MediaTypeEnumeratorsAreSnapshotsOfCopies) {
  PinBox* box = PinBox::Create();
  box->AddPin(L"In");
  box->SetTypes({VideoType(352, 288), AudioType()});
  Ptr<IEnumMediaTypes> types;
  ASSERT_EQ(box->GetPin(0)->EnumMediaTypes(types.out()), S_OK);
  // Empties the pin's list while the enumerator exists; what it returns next must come from its
  // own copies.
  box->SetTypes({});
  AM_MEDIA_TYPE* got[3] = {};
  ULONG fetched = 0;
  // Three are asked for and two exist: S_FALSE, with both of them delivered.
  EXPECT_EQ(types->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(got[0]->majortype, MEDIATYPE_Video);
  EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(got[0]->pbFormat)->bmiHeader.biWidth, 352);
  EXPECT_EQ(got[1]->formattype, FORMAT_WaveFormatEx);
  // Next hands over types that the caller owns, structure and format block alike.
  DeleteMediaType(got[0]);
  DeleteMediaType(got[1]);
  // Reset asks the pin for its types again, and that list is empty by now.
  types->Reset();
  EXPECT_EQ(types->Next(1, got, &fetched), S_FALSE) << "the new snapshot is empty";
  types.Reset();
  static_cast<IBaseFilter*>(box)->Release();
}

}  // namespace
}  // namespace qmdshow_test
