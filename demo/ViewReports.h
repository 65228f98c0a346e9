// What the card view shows for its dialogs: the message through which a
// dialog tells the view whether the card's owner took a frame (the view's
// status line 1 then shows or blanks the failure text), and the texts of a
// TGA picture that the reader refused.
#pragma once

#include "platform/gui/AfxWin.h"

namespace cgdemo {

// The file-open dialog of the view's and the area-move dialog's Open File.
inline constexpr const wchar_t* kPictureFilter = L"Picture Files (*.tga) | *.tga | All Files (*.*) | *.* ||";
inline constexpr const wchar_t* kPictureDefaultName = L"*.tga";

// Sent by a dialog to its parent view after each hand-over with retry:
// wParam 1 when the owner took the frame, 0 when it did not; lParam 0.
inline constexpr UINT kHandOverResultMessage = WM_APP + 1;

// Tells the view (if it still has its window) how a hand-over ended. Runs
// the view's handler at once when called on the view's thread.
void ReportHandOverResult(CWnd* pView, bool bTaken);

// The message-box text for a picture file the TGA reader refused: result 0
// (cannot be read) or 255 (not a true-colour TGA picture); empty for any
// other result.
CString RefusedPictureText(int nReaderResult, const CString& strPath);

// Shows RefusedPictureText in a message box when the result is a refusal;
// true when it did (the caller then leaves its frame as it was).
bool ReportRefusedPicture(int nReaderResult, const CString& strPath);

}  // namespace cgdemo
