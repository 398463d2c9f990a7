// The records of the FireWire start-up shared by its steps: the local map (shared memory of one
// machine, fixed layout), the cards blocks, the boss map of the master's boss, the map packet codec
// and the card assignment. Internal to the FireWire links.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "links/firewire/Ohci.h"

#define OHCI_MAP_MAX_CONNECTIONS 64
#define OHCI_MAP_ELEMENT_SIZE 387
#define OHCI_CARDS_PER_MACHINE 4
#define OHCI_CARDS_ON_BUS 63
#define OHCI_MAX_BOSSES 64

enum { sendToRemote = 1, recvFromRemote = 2, sendAssigned = 4, recvAssigned = 8 };
enum { LS_INITIALIZED = 1, LS_ASSIGNED = 2 };

#pragma pack(push, 1)
typedef struct OHCI_REMOTE_NODE {
    uint8_t remoteLogicalNode;
    uint8_t rnFlags;
    uint8_t localSendCardNumber;
    uint8_t localRecvCardNumber;
    uint8_t remSendCardNumber;
    uint8_t remRecvCardNumber;
} OHCI_REMOTE_NODE;

typedef struct COMMRT_OHCI_LOCAL_MAP_ELEMENT {
    uint8_t localLogicalNode;
    uint8_t lsFlags;
    uint8_t numConnections;
    OHCI_REMOTE_NODE ohciRemoteNode[OHCI_MAP_MAX_CONNECTIONS];
} COMMRT_OHCI_LOCAL_MAP_ELEMENT;

typedef struct COMMRT_OHCI_LOCAL_MAP {
    uint8_t numLocalSubsys;
    COMMRT_OHCI_LOCAL_MAP_ELEMENT localSubsys[1];
} COMMRT_OHCI_LOCAL_MAP;
#pragma pack(pop)

typedef struct COMMRT_OHCI_CONNECTED_CARD {
    GUID_T guid;
    uint32_t ip;
    uint8_t cardNumber;
} COMMRT_OHCI_CONNECTED_CARD;

typedef struct COMMRT_OHCI_CARD {
    uint8_t assignedLogicalNode;
    uint8_t numCardsOnFwBus;
    COMMRT_OHCI_CONNECTED_CARD remoteCard[OHCI_CARDS_ON_BUS];
} COMMRT_OHCI_CARD;

typedef struct COMMRT_OHCI_CARD_LOCAL_INFO {
    void* OhciHandle;
    uint16_t opened;
    uint16_t localMapsDoneSent;
    uint16_t lastSendComplete;
} COMMRT_OHCI_CARD_LOCAL_INFO;

typedef struct COMMRT_OHCI_CARDS {
    uint8_t numCards;
    COMMRT_OHCI_CARD card[OHCI_CARDS_PER_MACHINE];
    COMMRT_OHCI_CARD_LOCAL_INFO cardLocal[OHCI_CARDS_PER_MACHINE];
} COMMRT_OHCI_CARDS;

typedef struct COMMRT_OHCI_BOSS {
    int cardNumber;
    uint32_t ip;
    COMMRT_OHCI_CARDS* pCards;
    COMMRT_OHCI_LOCAL_MAP* pMap;
    OHCI_DESCRIPTOR recvRequest;
} COMMRT_OHCI_BOSS;

typedef struct COMMRT_OHCI_BOSS_MAP {
    int numBosses;
    COMMRT_OHCI_BOSS boss[OHCI_MAX_BOSSES];
} COMMRT_OHCI_BOSS_MAP;

#ifdef __cplusplus
extern "C" {
#endif

// Bytes of a local map of n elements.
size_t OhciLocalMapBytes(int n);
// The compressed cards block of `cards` (malloc'ed) and its length. 0 or COMMRT_E_NOMEM.
int OhciCompressCards(const COMMRT_OHCI_CARDS* cards, char** out, unsigned* len);
// Rebuilds the cards block and the map of a packet given as two pieces. 0; COMMRT_E_NOMEM no memory; COMMRT_E_INVALID a
// packet whose counts exceed the bytes received or the layout (nothing is returned then).
int DecompressLocalMap(COMMRT_OHCI_CARDS** cards, unsigned* cardsLen, COMMRT_OHCI_LOCAL_MAP** map, unsigned* mapLen,
                       const char* piece1, int len1, const char* piece2, int len2);
// The card assignment over a boss map (the master's `bossMap` in the start-up). 0, 22 or 5.
int AssignOhciCardsIn(COMMRT_OHCI_BOSS_MAP* bossMap);

#ifdef __cplusplus
}
static_assert(sizeof(OHCI_REMOTE_NODE) == 6, "connection entry");
static_assert(sizeof(COMMRT_OHCI_LOCAL_MAP_ELEMENT) == OHCI_MAP_ELEMENT_SIZE, "local map element");
static_assert(offsetof(COMMRT_OHCI_LOCAL_MAP, localSubsys) == 1, "local map head");
#endif

#ifdef __cplusplus
// ---- Process-wide start-up state, shared by the FireWire start-up files ----
#include "links/CommRt.h"
#include "links/CommRtRecords.h"
extern COMMRT_OHCI_CARDS ohciCards;
extern COMMRT_OHCI_BOSS_MAP bossMap;
extern COMMRT_OHCI_LOCAL_MAP* pOhciLocalMap;  // NULL while not mapped
extern int ohciInternalError;
extern uint64_t maxTime;  // milliseconds
extern COMMRT_COMMON_EXTRA_INFO* pGuidList;
extern size_t guidListLen;

// Capacity (elements) of this machine's local map.
int OhciLocalMapCapacity(void);
// The address of a node's machine whose GUID list holds `guid`, 0 when none.
uint32_t OhciIpOfGuid(const GUID_T* guid);
// Card handle of a local card slot, NULL when the card is not opened.
void* OhciCardHandle(int card);
// Copies a received packet (two pieces) into the blocks in list order; only the bytes that arrived
// are taken, so a short packet leaves the rest of the blocks as they were.
void OhciScatterPieces(const COMMRT_DATA_BLOCK_LIST* blocks, const char* piece1, int len1, const char* piece2, int len2);
// One event pass on a card with a wait time; -1 on failure.
int OhciPass(void* handle, long wait);

extern "C" {
int InitBossInfo(void);
int GetAllLocalMaps(void);
int AssignOhciCards(void);
int SendAllLocalMaps(void);
int ExchangeLocalMap(void);
int SendDataBlock(int cardNumber, GUID_T* guid, char* data, unsigned length, TxTransaction* txd, int timeout);
int SendOneLocalMap(int cardNumber, GUID_T* guid, const char* cards, unsigned cardLen, COMMRT_OHCI_LOCAL_MAP* map,
                    unsigned mapLen, TxTransaction* txd, int timeout);
}
#endif
