// The local-map exchange of a machine's boss with the master, over two cards of the fake bus: card 0
// is this machine's card, card 1 stands for the master's card.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FakeOhci.h"
#include "executive/TavoErrorStatus.h"
#include "executive/TavoInit.h"
#include "links/firewire/CommRtOhci.h"
#include "links/firewire/CommRtOhciMaps.h"
#include "links/firewire/Ohci.h"

TEST(OhciMapExchange, AMasterThatNeverAsksFailsTheExchangeByName)
{
    const std::string bus = "mex" + std::to_string(getpid());
    ASSERT_EQ(FakeOhci_AddCards(bus.c_str(), 2, 0x00A0B0C0u), 0);
    void* h[4] = {};
    int count = 0;
    ASSERT_EQ(OhciOpenAndInitAllCards(400, &count, h), 1);
    ASSERT_EQ(count, 2);
    ASSERT_EQ(OhciProbeAllConnectedCards(1, 5000, nullptr), 0);
    setenv("nODE_mAP_lOG_nAME", "1 hostA 2 hostB", 1);
    setenv("nODE_mAP_nAME_iPaDDR", "hostA 127.0.0.1 hostB 127.0.0.2", 1);
    TavoLogicalNode = 2;
    TavoErrorStatus = 0;
    // This machine's card 0 sees the master's card 0 (our card 1) on its bus.
    memset(&ohciCards, 0, sizeof ohciCards);
    ohciCards.numCards = 1;
    ohciCards.cardLocal[0].OhciHandle = h[0];
    ohciCards.cardLocal[0].opened = 1;
    COMMRT_OHCI_CONNECTED_CARD& master = ohciCards.card[0].remoteCard[ohciCards.card[0].numCardsOnFwBus++];
    FakeOhci_Guid(1, &master.guid.hi, &master.guid.lo);
    master.ip = inet_addr("127.0.0.1");
    master.cardNumber = 0;
    std::vector<uint8_t> local(OhciLocalMapBytes(1), 0);
    pOhciLocalMap = reinterpret_cast<COMMRT_OHCI_LOCAL_MAP*>(local.data());
    pOhciLocalMap->numLocalSubsys = 1;
    pOhciLocalMap->localSubsys[0].localLogicalNode = 2;
    const uint64_t savedMax = maxTime;
    maxTime = 300;

    EXPECT_EQ(ExchangeLocalMap(), COMMRT_E_TIMEOUT);
    EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_RT_COMM_TIMEOUT);

    maxTime = savedMax;
    pOhciLocalMap = nullptr;
    memset(&ohciCards, 0, sizeof ohciCards);
    TavoErrorStatus = 0;
    unsetenv("nODE_mAP_lOG_nAME");
    unsetenv("nODE_mAP_nAME_iPaDDR");
    for (void* c : h)
        if (c != nullptr) OhciClose(c);
    FakeOhci_Remove();
}
