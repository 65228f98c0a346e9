// Media types: CheckMediaType and SetMediaType as tables, the connection's
// size check and a second connection to the running pin.
#include "tests/filters/video/VideoTestUtil.h"

namespace qmfilters_test {
namespace {

using ConnectionTest = VideoRendererTest;

// Each refused video type is an accepted one with a single GUID changed, so a failure points at
// the check that let it through.
TEST_F(ConnectionTest, CheckMediaTypeAcceptsYuy2VideoInfoAndVideoInfo2Only) {
  struct Case {
    const char* name;
    CMediaType mt;
    HRESULT expected;
  };
  CMediaType uyvy = Yuy2Type(720, 576, k25);
  uyvy.SetSubtype(&MEDIASUBTYPE_UYVY);
  CMediaType audio = qmdshow_test::AudioType();
  CMediaType mpeg = Yuy2Type(720, 576, k25);
  mpeg.SetFormatType(&FORMAT_MPEGVideo);
  CMediaType stream = Yuy2Type(720, 576, k25);
  stream.SetType(&MEDIATYPE_Stream);
  const Case cases[] = {
      {"YUY2 VideoInfo", Yuy2Type(720, 576, k25), S_OK},
      {"YUY2 VideoInfo2", Yuy2Type(720, 576, k25, true), S_OK},
      {"a large picture (checked at connection)", Yuy2Type(4000, 4000, k25), S_OK},
      {"UYVY", uyvy, E_INVALIDARG},
      {"audio", audio, E_INVALIDARG},
      {"another format type", mpeg, E_INVALIDARG},
      {"not video", stream, E_INVALIDARG},
  };
  Ptr<CCardVideoRenderer> renderer(NewRenderer());
  for (const Case& c : cases) EXPECT_EQ(renderer->CheckMediaType(&c.mt), c.expected) << c.name;
  // A null type has its own code, distinct from the E_INVALIDARG of an unsuitable one.
  EXPECT_EQ(renderer->CheckMediaType(nullptr), E_POINTER);
}

// Frame durations count 100 ns units, so 400,000 is 40 ms or 25 frames a second. The table probes
// the limits: 330,000 to 340,000 gives 29.97 and 417,082 still gives 24.0, while values just
// outside leave the rate as it was.
TEST_F(ConnectionTest, SetMediaTypeReadsSizeAndRate) {
  struct Case {
    const char* name;
    CMediaType mt;
    int width, height;
    float rate;  // from 25.0 before
  };
  const Case cases[] = {
      {"VideoInfo2, header behind its fields", Yuy2Type(704, 480, k2997, true), 704, 480, 29.97f},
      {"negative biHeight", Yuy2Type(352, -288, k25, true), 352, 288, 25.0f},
      {"333,667", Yuy2Type(720, 480, 333667), 720, 480, 29.97f},
      {"330,000", Yuy2Type(720, 480, 330000), 720, 480, 29.97f},
      {"340,000", Yuy2Type(720, 480, 340000), 720, 480, 29.97f},
      {"340,001 keeps the rate", Yuy2Type(720, 480, 340001), 720, 480, 25.0f},
      {"329,999 keeps the rate", Yuy2Type(720, 480, 329999), 720, 480, 25.0f},
      {"417,082", Yuy2Type(720, 576, 417082), 720, 576, 24.0f},
      {"417,083 keeps the rate", Yuy2Type(720, 576, 417083), 720, 576, 25.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ptr<CCardVideoRenderer> renderer(NewRenderer());
    CardVideoRendererPeek peek(renderer.get());
    renderer->SetFrameRate(29.97f);  // a rate that 400,000 must replace
    // The case's type is set twice. In between, the 25 fps type brings the rate to a known 25.0,
    // so a "keeps the rate" row such as 340,001 can expect exactly that after the second call.
    EXPECT_EQ(renderer->SetMediaType(&c.mt), S_OK);
    CMediaType at25 = Yuy2Type(c.width, c.height, k25);
    EXPECT_EQ(renderer->SetMediaType(&at25), S_OK);
    EXPECT_EQ(peek.FrameRate(), 25.0f) << "400,000 selects 25";
    EXPECT_EQ(renderer->SetMediaType(&c.mt), S_OK);
    EXPECT_EQ(peek.Width(), c.width);
    EXPECT_EQ(peek.Height(), c.height);
    EXPECT_EQ(peek.FrameRate(), c.rate);
    // The source rectangle follows each new type and covers the whole picture; for a biHeight of
    // -288 its bottom is 288.
    EXPECT_EQ(peek.SourceRect().right, c.width);
    EXPECT_EQ(peek.SourceRect().bottom, c.height);
    CMediaType connected;
    EXPECT_EQ(renderer->GetMediaType(&connected), S_OK);
    // The type is handed back as it was given, so the negative height is made positive only in the
    // derived size.
    EXPECT_TRUE(connected == c.mt);
  }
}

TEST_F(ConnectionTest, SetMediaTypeResetRequestsAndRefusals) {
  Ptr<CCardVideoRenderer> renderer(NewRenderer());
  CardVideoRendererPeek peek(renderer.get());
  CMediaType unknownRate = Yuy2Type(720, 576, 0), pal = Yuy2Type(720, 576, k25), cif = Yuy2Type(352, 288, k25);
  // A reset hangs on the frame duration, not on the size: 0 asks for none, the step from 0 to 25
  // fps asks for one, and going from 720 x 576 to 352 x 288 at the same duration asks for none.
  EXPECT_EQ(renderer->SetMediaType(&unknownRate), S_OK);
  EXPECT_EQ(peek.ResetRequest(), 0) << "a frame duration of 0 asks no restart";
  EXPECT_EQ(renderer->SetMediaType(&pal), S_OK);
  EXPECT_EQ(peek.ResetRequest(), 1);
  peek.ClearResetRequest();
  EXPECT_EQ(renderer->SetMediaType(&cif), S_OK);
  EXPECT_EQ(peek.ResetRequest(), 0) << "the same frame duration";

  CMediaType noBlock = Yuy2Type(720, 576, k25);
  noBlock.ResetFormatBuffer();
  EXPECT_EQ(renderer->SetMediaType(&noBlock), E_UNEXPECTED);
  CMediaType shortBlock = Yuy2Type(720, 576, k25, true);
  // Only the stated length shrinks; the allocated block keeps its size. The length is put back
  // after the call so that the type describes its real block again.
  shortBlock.cbFormat = sizeof(VIDEOINFOHEADER);  // a VideoInfo2 type with a VideoInfo's block
  EXPECT_EQ(renderer->SetMediaType(&shortBlock), E_UNEXPECTED);
  shortBlock.cbFormat = sizeof(VIDEOINFOHEADER2);
  CMediaType other = Yuy2Type(720, 576, k25);
  other.SetFormatType(&FORMAT_None);
  EXPECT_EQ(renderer->SetMediaType(&other), S_OK);
  EXPECT_EQ(peek.Width(), 0) << "another format type gives zeros";
  EXPECT_EQ(renderer->SetMediaType(nullptr), E_POINTER);
}

// The fault: a picture that does not fit the engine's 4,177,920-byte frame
// buffer is refused at connection.
TEST_F(ConnectionTest, AConnectionRefusesAPictureLargerThanTheEnginesFrameBuffer) {
  struct Case {
    int width, height;
    HRESULT expected;
  };
  // At 2 bytes per pixel 1920 x 1088 fills the 4,177,920 bytes exactly, and one more column or
  // line exceeds them. 65536 x 65536 is 2^32 pixels, which a 32-bit product would turn into 0, and
  // INT32_MIN has no positive counterpart in 32 bits. A negative height is otherwise fine, a
  // negative or zero width is not.
  for (const Case& c : {Case{1920, 1088, S_OK}, Case{1920, -1088, S_OK}, Case{1921, 1088, VFW_E_TYPE_NOT_ACCEPTED},
                        Case{1920, 1089, VFW_E_TYPE_NOT_ACCEPTED}, Case{65536, 65536, VFW_E_TYPE_NOT_ACCEPTED},
                        Case{0, 576, VFW_E_TYPE_NOT_ACCEPTED}, Case{-720, 576, VFW_E_TYPE_NOT_ACCEPTED},
                        Case{720, INT32_MIN, VFW_E_TYPE_NOT_ACCEPTED}}) {
    SCOPED_TRACE(c.width);
    SCOPED_TRACE(c.height);
    CardBench bench({Yuy2Type(c.width, c.height, k25)}, 64);
    CMediaType mt = Yuy2Type(c.width, c.height, k25);
    // Calls the input pin directly, without the source's negotiation, so the result is the
    // renderer's own answer.
    EXPECT_EQ(bench.Pin()->ReceiveConnection(bench.source->Pin(), &mt), c.expected);
    Ptr<IPin> peer;
    // The pin's state must agree with the result: a refused connection may leave no peer behind.
    EXPECT_EQ(bench.Pin()->ConnectedTo(peer.out()), c.expected == S_OK ? S_OK : VFW_E_NOT_CONNECTED);
    bench.Pin()->Disconnect();
  }
  CardBench bench({Yuy2Type(1921, 1088, k25)}, 64);
  EXPECT_TRUE(FAILED(bench.Connect())) << "the source's connection fails as well";
}

TEST_F(ConnectionTest, ASecondConnectionReplacesTheFirstWhileRunning) {
  CardBench bench({Yuy2Type(352, 288, k25)});
  // Holds the source's script at this point, so the first source is still active when the second
  // one connects.
  bench.source->SetScript({ScriptItem::HoldHere()});
  ASSERT_EQ(bench.Connect(), S_OK);
  ASSERT_EQ(bench.Pause(), S_OK);
  ASSERT_EQ(bench.Run(), S_OK);
  Ptr<ScriptedSource> second(ScriptedSource::Create({Yuy2Type(720, 576, k25)}));
  second->Filter()->JoinFilterGraph(bench.graph, L"Second source");
  // Nothing disconnects the first source beforehand; the running input pin itself has to give up
  // its old peer and take the new size.
  EXPECT_EQ(second->Pin()->Connect(bench.Pin(), nullptr), S_OK);
  Ptr<IPin> peer;
  ASSERT_EQ(bench.Pin()->ConnectedTo(peer.out()), S_OK);
  EXPECT_EQ(peer.get(), second->Pin());
  EXPECT_EQ(bench.peek.Width(), 720);
  // Gives back the test's own reference to the second source's pin before the teardown. The hold
  // is then released ahead of Stop, so the first source is not left waiting in its script.
  peer.Reset();
  bench.source->ReleaseHold();
  bench.Stop();
  bench.Pin()->Disconnect();  // before the second source goes: our pin holds it
  second->Pin()->Disconnect();
  // Detaches the second filter from the bench's graph, which it joined by hand above.
  second->Filter()->JoinFilterGraph(nullptr, nullptr);
}

}  // namespace
}  // namespace qmfilters_test
