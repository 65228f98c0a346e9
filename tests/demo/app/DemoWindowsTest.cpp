// The shared steps of the program's GUI tests against a plain dialog from the
// program's own templates: a window is found by its caption only while shown,
// its controls are reached and driven through the messages a click posts,
// and a screenshot of it is kept.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "demo/DemoResources.h"
#include "platform/gui/AfxDialog.h"
#include "tests/common/WaitFor.h"
#include "tests/demo/common/DemoGuiTest.h"
#include "tests/demo/common/DemoWindows.h"

namespace {

// Records what reached its handlers, on the dialog's thread.
class RecordingDialog : public CDialog {
 public:
  explicit RecordingDialog(UINT id) : CDialog(id) {}
  // The test thread polls these fields while the dialog's thread writes them, hence the atomics.
  std::atomic<int> clicks1031{0};
  std::atomic<int> selChanges{0};
  // Stays -2 until a change arrives and becomes -3 if the handler finds no card list; otherwise it
  // is the index the list reported.
  std::atomic<int> selectedAtChange{-2};
  std::atomic<bool> radioCheckedAtClick{false};
  void OnRadio() {
    // The state is stored before the counter goes up, so a test that has seen the new count can
    // read the state without a further wait.
    radioCheckedAtClick = IsDlgButtonChecked(cgdemo::IDC_BARS_100_0_75_0) == BST_CHECKED;
    ++clicks1031;
  }
  void OnSelChange() {
    auto* list = static_cast<CComboBox*>(GetDlgItem(cgdemo::IDC_CARD_LIST));
    selectedAtChange = list ? list->GetCurSel() : -3;
    ++selChanges;
  }
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    // The same class also runs on the colour bar template, so the list is filled only if the
    // control is found.
    if (auto* list = static_cast<CComboBox*>(GetDlgItem(cgdemo::IDC_CARD_LIST))) {
      list->AddString(L"Card 0");
      list->AddString(L"Card 1");
      // Selecting from code sends no CBN_SELCHANGE, so selChanges is still 0 when a test makes its
      // first selection.
      list->SetCurSel(0);
    }
    return TRUE;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(RecordingDialog, CDialog)
ON_BN_CLICKED(cgdemo::IDC_BARS_100_0_75_0, OnRadio)
ON_CBN_SELCHANGE(cgdemo::IDC_CARD_LIST, OnSelChange)
END_MESSAGE_MAP()

// Runs the dialog modally on a user-interface thread of its own.
struct ModalThread {
  // The dialog is held by reference and must outlive the thread, so the tests declare it before
  // the ModalThread. The thread starts in the constructor body, when ended and result already have
  // their initial values, although they are declared after it.
  explicit ModalThread(RecordingDialog& dialog) {
    thread = std::thread([this, &dialog] {
      qmafx::EnsureMessageQueue();
      result = static_cast<int>(dialog.DoModal());
      // Set after result, so whoever sees true here can read the final dialog code.
      ended = true;
    });
  }
  ~ModalThread() {
    // A failed assertion can leave a test while its dialog is still open, and a plain join would
    // then block. Closing is repeated because one attempt may come before the window exists.
    while (!ended) {
      cgdemotest::CloseAllWindows();
      qmtest::WaitFor([this] { return ended.load(); }, 500);
    }
    thread.join();
  }
  std::thread thread;
  std::atomic<bool> ended{false};
  std::atomic<int> result{-2};
};

TEST(DemoWindows, FindsTheShownDialogByCaptionAndLosesItWhenItEnds) {
  EXPECT_EQ(cgdemotest::FindWindowByCaption("板卡选择(Card Select)"), nullptr);
  RecordingDialog dialog(cgdemo::IDD_CARD_SELECT);
  ModalThread run(dialog);
  const HWND hwnd = cgdemotest::WaitForWindow("板卡选择(Card Select)");
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(hwnd, dialog.GetSafeHwnd());
  EXPECT_EQ(cgdemotest::WindowCaption(hwnd), "板卡选择(Card Select)");
  EXPECT_EQ(cgdemotest::FindWindows("板卡选择(Card Select)").size(), 1u);
  // Controls are children: never found as windows of their own.
  EXPECT_EQ(cgdemotest::FindWindowByCaption("确定(OK)"), nullptr);
  EXPECT_NE(cgdemotest::ControlOf(hwnd, IDOK), nullptr);
  EXPECT_EQ(cgdemotest::ControlOf(hwnd, 4711), nullptr);
  EXPECT_FALSE(cgdemotest::PressButton(hwnd, 4711));
  EXPECT_TRUE(cgdemotest::ShotWindow(hwnd, "helpers_card_select"));

  ASSERT_TRUE(cgdemotest::PressButton(hwnd, IDCANCEL));
  EXPECT_TRUE(cgdemotest::WaitForWindowGone(hwnd));
  // The window can be gone before DoModal has returned on the other thread, so result is read
  // after ended.
  EXPECT_TRUE(qmtest::WaitFor([&] { return run.ended.load(); }));
  EXPECT_EQ(run.result, IDCANCEL);
  EXPECT_TRUE(cgdemotest::WaitForWindowGone("板卡选择(Card Select)", 100));
}

TEST(DemoWindows, DrivesListsEditsAndRadioButtonsAsAPersonWould) {
  {
    RecordingDialog dialog(cgdemo::IDD_CARD_SELECT);
    ModalThread run(dialog);
    const HWND hwnd = cgdemotest::WaitForWindow("板卡选择(Card Select)");
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(cgdemotest::ControlText(hwnd, cgdemo::IDC_CARD_LIST), "Card 0");
    // The list holds entries 0 and 1, so index 2 is refused. It must not count as a change either,
    // since exactly one is expected below.
    EXPECT_FALSE(cgdemotest::SelectComboEntry(hwnd, cgdemo::IDC_CARD_LIST, 2));
    ASSERT_TRUE(cgdemotest::SelectComboEntry(hwnd, cgdemo::IDC_CARD_LIST, 1));
    EXPECT_TRUE(qmtest::WaitFor([&] { return dialog.selChanges.load() == 1; }));
    EXPECT_EQ(dialog.selectedAtChange, 1);
    EXPECT_EQ(cgdemotest::ControlText(hwnd, cgdemo::IDC_CARD_LIST), "Card 1");
    ASSERT_TRUE(cgdemotest::SetControlText(hwnd, cgdemo::IDC_EVENT_NAME, "事件 A"));
    EXPECT_EQ(cgdemotest::ControlText(hwnd, cgdemo::IDC_EVENT_NAME), "事件 A");
    EXPECT_TRUE(cgdemotest::ControlEnabled(hwnd, IDOK));
    ASSERT_TRUE(cgdemotest::PressButton(hwnd, IDOK));
    EXPECT_TRUE(qmtest::WaitFor([&] { return run.ended.load(); }));
    EXPECT_EQ(run.result, IDOK);
  }
  {
    RecordingDialog dialog(cgdemo::IDD_COLOR_BAR);
    ModalThread run(dialog);
    const HWND hwnd = cgdemotest::WaitForWindow("彩条(Color bar)");
    ASSERT_NE(hwnd, nullptr);
    ASSERT_TRUE(cgdemotest::PressButton(hwnd, cgdemo::IDC_BARS_100_0_75_0));
    EXPECT_TRUE(qmtest::WaitFor([&] { return dialog.clicks1031.load() == 1; }));
    EXPECT_TRUE(dialog.radioCheckedAtClick);
    ASSERT_TRUE(cgdemotest::PressButton(hwnd, IDOK));
    EXPECT_TRUE(qmtest::WaitFor([&] { return run.ended.load(); }));
  }
}

TEST(DemoWindows, WaitsForTheScriptsMessageBoxes) {
  qmgui::testing::ResetScript();
  std::thread asker([] { AfxMessageBox("Not found any card"); });
  const auto calls = cgdemotest::WaitForMessageBoxes(1);
  asker.join();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, "Not found any card");
  // Asking for two boxes when one came must run into the short time limit and still return that
  // one.
  EXPECT_EQ(cgdemotest::WaitForMessageBoxes(2, 50).size(), 1u);
}

// An application object whose start-up records where it ran.
class ProbeApp : public CWinApp {
 public:
  ProbeApp() : CWinApp(L"Probe") {}
  BOOL InitInstance() override {
    initThread = GetCurrentThreadId();
    return answer;
  }
  // The exit code tells which answer InitInstance gave: 7 after TRUE, 3 after FALSE.
  int ExitInstance() override { return answer ? 7 : 3; }
  std::atomic<DWORD> initThread{0};
  BOOL answer = TRUE;
};
ProbeApp theApp;

TEST(DemoWindows, RunsTheApplicationsStartUpOnAThreadOfItsOwn) {
  for (BOOL answer : {TRUE, FALSE}) {
    // A plain BOOL is enough for answer because it is written before the runner that reads it is
    // constructed.
    theApp.answer = answer;
    cgdemotest::AppRunner run(theApp);
    ASSERT_TRUE(run.WaitEnded());
    EXPECT_EQ(run.InitResult(), answer ? 1 : 0);
    // Run without a main window ends at once through ExitInstance.
    EXPECT_EQ(run.ExitCode(), answer ? 7 : 3);
    EXPECT_EQ(theApp.initThread, run.ThreadId());
    EXPECT_NE(run.ThreadId(), GetCurrentThreadId());
  }
}

}  // namespace
