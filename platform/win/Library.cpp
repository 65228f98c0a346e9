#include "platform/win/Windows.h"
