// The about box (template 137).
#pragma once

#include "platform/gui/AfxDialog.h"

class CAboutDlg : public CDialog {
 public:
  CAboutDlg();
};
