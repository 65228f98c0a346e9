/* The card library's flat interface. Every function that concerns a card
   takes the card index (0 to 15) as its last argument and returns 1 for
   success and 0 for failure. */
#ifndef QM4400RUZPLAY_H
#define QM4400RUZPLAY_H

#include <stdint.h>

#define QM4400RUZPLAY_API __attribute__((visibility("default")))

#define QM4400RUZPLAY_OPEN_OWNER_AND_CLIENT 0u
#define QM4400RUZPLAY_OPEN_OWNER 1u
#define QM4400RUZPLAY_OPEN_CLIENT 2u
#define QM4400RUZPLAY_OPEN_KEEP_RELAYS 0x4000u
#define QM4400RUZPLAY_OPEN_NO_HARDWARE 0x8000u

#ifdef __cplusplus
extern "C" {
#endif

/* Opens a card: the open mode in bits 0-7 (0 owner and graphics client,
   1 owner, 2 graphics client), 0x4000 keeps the relays, 0x8000 opens the card
   without touching the device. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_OpenCard(uint32_t openArgument, uint32_t cardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CloseCard(uint32_t cardIndex);
/* Number of cards present; needs no open card. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetTotalCardNumber(int* count);
/* The library's version, 0x40000. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetSdkVersion(uint32_t* version);

#ifdef __cplusplus
}
#endif

#endif
