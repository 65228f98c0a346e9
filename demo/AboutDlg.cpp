// The about box.
#include "demo/AboutDlg.h"

#include "demo/DemoResources.h"

CAboutDlg::CAboutDlg() : CDialog(cgdemo::IDD_ABOUTBOX) {}
