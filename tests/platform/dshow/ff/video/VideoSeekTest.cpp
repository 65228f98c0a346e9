#include "tests/platform/dshow/ff/video/VideoBench.h"
