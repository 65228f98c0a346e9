/*
 * Reports outcomes to the view and the user: a hand-over result goes out as a window message, a
 * refused picture as a message box.
 */
#include "demo/ViewReports.h"

#include "sdk/engine/TgaReader.h"

namespace cgdemo {

void ReportHandOverResult(CWnd* pView, bool bTaken) {
  if (!pView || !pView->GetSafeHwnd()) return;
  ::SendMessage(pView->GetSafeHwnd(), kHandOverResultMessage, bTaken ? 1 : 0, 0);
}

CString RefusedPictureText(int nReaderResult, const CString& strPath) {
  // Stays empty for a result without a branch below, which ReportRefusedPicture takes as no
  // refusal; a new refusal code therefore needs its own branch.
  CString text;
  if (nReaderResult == 0)
    text.Format(L"The picture file %s cannot be read.", strPath.GetString());
  else if (nReaderResult == CTgaReader::kResultUnsupportedType)
    text.Format(L"The file %s is not a true-colour TGA picture (image type 2 or 10).", strPath.GetString());
  return text;
}

bool ReportRefusedPicture(int nReaderResult, const CString& strPath) {
  const CString text = RefusedPictureText(nReaderResult, strPath);
  if (text.IsEmpty()) return false;
  AfxMessageBox(text.GetString(), MB_OK | MB_ICONEXCLAMATION);
  return true;
}

}  // namespace cgdemo
