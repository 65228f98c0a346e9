// libdvbpsi, the reference encoder and decoder of the table tests. Its
// headers expect the C basics to be there already.
#pragma once

#include <cstdbool>
#include <cstddef>
#include <cstdint>

#include <sys/types.h>

extern "C" {
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/demux.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/pmt.h>
#include <dvbpsi/sdt.h>
#include <dvbpsi/nit.h>
#include <dvbpsi/cat.h>
#include <dvbpsi/eit.h>
}
