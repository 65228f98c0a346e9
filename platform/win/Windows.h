// Everything of the Windows-style platform layer.
#pragma once

#include "platform/win/WinTypes.h"
#include "platform/win/Kernel.h"
#include "platform/win/Afx.h"
#include "platform/win/Gdi.h"
#include "platform/win/Registry.h"
#include "platform/win/Library.h"
#include "platform/win/Device.h"
#include "platform/win/Security.h"
#include "platform/win/Sinks.h"
