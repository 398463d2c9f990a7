// The FireWire start-up rules that need no bus: boss election, card assignment and the map packet.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "links/firewire/CommRtOhci.h"
#include "links/firewire/CommRtOhciMaps.h"

TEST(OhciBoss, LowestNodeOfAMachineNotRemovedIsItsBoss)
{
    const int removed1[] = {1};
    struct Case {
        const char* map;
        int node;
        const int* removed;
        int numRemoved;
        int boss;
    } cases[] = {
        {nullptr, 3, nullptr, 0, 1},                 // no map: every node is a boss
        {"1 rt1 2 rt2", 5, nullptr, 0, 1},           // a node the map does not list
        {"1 rt1 2 rt1", 1, nullptr, 0, 1},
        {"1 rt1 2 rt1", 2, nullptr, 0, 0},           // the higher node of one machine
        {"1 rt1 2 rt1", 1, removed1, 1, 0},          // a removed node is never a boss ...
        {"1 rt1 2 rt1", 2, removed1, 1, 1},          // ... and does not hide the next one
        {"2 rt10 3 rt1", 3, nullptr, 0, 0},          // rt10 begins with rt1
        {"2 rt1 3 rt10", 3, nullptr, 0, 1},
        {"2 rt1 3 rt10", 2, nullptr, 0, 1},
        {"1 a 0 a 2 a", 2, nullptr, 0, 1},           // reading stops at a 0: node 2 is not listed
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsBossOfOhciIn(c.node, c.map, c.removed, c.numRemoved), c.boss) << (c.map ? c.map : "(unset)") << " node " << c.node;
}

namespace {
uint32_t ip(const char* text) { return inet_addr(text); }

// A boss map of machines whose cards sit on buses given as lists of (machine, card) pairs.
struct Model {
    COMMRT_OHCI_BOSS_MAP map{};
    std::vector<COMMRT_OHCI_CARDS> cards;
    std::vector<std::vector<uint8_t>> maps;

    explicit Model(int machines) : cards(machines), maps(machines)
    {
        memset(cards.data(), 0, sizeof(COMMRT_OHCI_CARDS) * machines);
        map.numBosses = machines;
        for (int m = 0; m < machines; ++m) {
            char text[20];
            snprintf(text, sizeof text, "127.0.0.%d", m + 1);
            map.boss[m].ip = ip(text);
            maps[m].assign(OhciLocalMapBytes(4), 0);
        }
    }
    void bus(std::vector<std::pair<int, int>> members)
    {
        for (auto [m, c] : members) {
            COMMRT_OHCI_CARD& card = cards[m].card[c];
            if (cards[m].numCards < c + 1) cards[m].numCards = static_cast<uint8_t>(c + 1);
            for (auto [m2, c2] : members) {
                COMMRT_OHCI_CONNECTED_CARD& e = card.remoteCard[card.numCardsOnFwBus++];
                e.guid = {static_cast<uint32_t>(m2 + 1), static_cast<uint32_t>(c2)};
                e.ip = map.boss[m2].ip;
                e.cardNumber = static_cast<uint8_t>(c2);
            }
        }
    }
    COMMRT_OHCI_LOCAL_MAP* lmap(int m) { return reinterpret_cast<COMMRT_OHCI_LOCAL_MAP*>(maps[m].data()); }
    // Process `node` on machine m sends to and receives from each of `peers`.
    void process(int m, int node, std::vector<int> peers)
    {
        COMMRT_OHCI_LOCAL_MAP_ELEMENT& e = lmap(m)->localSubsys[lmap(m)->numLocalSubsys++];
        e.localLogicalNode = static_cast<uint8_t>(node);
        for (int p : peers) {
            OHCI_REMOTE_NODE& r = e.ohciRemoteNode[e.numConnections++];
            r.remoteLogicalNode = static_cast<uint8_t>(p);
            r.rnFlags = sendToRemote | recvFromRemote;
        }
    }
    int assign()
    {
        for (int m = 0; m < map.numBosses; ++m) {
            map.boss[m].pCards = &cards[m];
            map.boss[m].pMap = lmap(m);
        }
        return AssignOhciCardsIn(&map);
    }
    const OHCI_REMOTE_NODE& entry(int m, int element, int k) { return lmap(m)->localSubsys[element].ohciRemoteNode[k]; }
};

bool complete(const OHCI_REMOTE_NODE& e) { return (e.rnFlags & 0xF) == 0xF; }
}  // namespace

TEST(OhciAssign, TwoCablesGiveEachDirectionItsOwnCable)
{
    Model m(2);
    m.bus({{0, 0}, {1, 0}});
    m.bus({{0, 1}, {1, 1}});
    m.process(0, 1, {2});
    m.process(1, 2, {1});
    ASSERT_EQ(m.assign(), 0);
    const OHCI_REMOTE_NODE& a = m.entry(0, 0, 0);
    const OHCI_REMOTE_NODE& b = m.entry(1, 0, 0);
    ASSERT_TRUE(complete(a) && complete(b));
    EXPECT_NE(b.localSendCardNumber, b.localRecvCardNumber);
    // Both ends name the same cable for each direction.
    EXPECT_EQ(a.localRecvCardNumber, b.remSendCardNumber);
    EXPECT_EQ(a.remRecvCardNumber, b.localSendCardNumber);
    EXPECT_EQ(a.localSendCardNumber, b.remRecvCardNumber);
}

TEST(OhciAssign, OneCableCarriesBothDirections)
{
    Model m(2);
    m.bus({{0, 0}, {1, 0}});
    m.process(0, 1, {2});
    m.process(1, 2, {1});
    ASSERT_EQ(m.assign(), 0);
    const OHCI_REMOTE_NODE& b = m.entry(1, 0, 0);
    ASSERT_TRUE(complete(b) && complete(m.entry(0, 0, 0)));
    EXPECT_EQ(b.localSendCardNumber, 0);
    EXPECT_EQ(b.localRecvCardNumber, 0);
    EXPECT_EQ(m.cards[0].card[0].assignedLogicalNode, 1);
    EXPECT_EQ(m.cards[1].card[0].assignedLogicalNode, 2);
}

TEST(OhciAssign, ThreeMachinesOnOneBusShareEachMachinesCard)
{
    Model m(3);
    m.bus({{0, 0}, {1, 0}, {2, 0}});
    m.process(0, 1, {2, 3});
    m.process(1, 2, {1, 3});
    m.process(2, 3, {1, 2});
    ASSERT_EQ(m.assign(), 0);
    for (int mach = 0; mach < 3; ++mach) {
        EXPECT_EQ(m.cards[mach].card[0].assignedLogicalNode, mach + 1);
        for (int k = 0; k < 2; ++k) {
            const OHCI_REMOTE_NODE& e = m.entry(mach, 0, k);
            EXPECT_TRUE(complete(e)) << "machine " << mach << " entry " << k;
            EXPECT_EQ(e.localSendCardNumber, 0);
            EXPECT_EQ(e.localRecvCardNumber, 0);
        }
    }
}

TEST(OhciAssign, MachinesWithoutACommonBusFailWithNothingAssigned)
{
    Model m(2);
    m.bus({{0, 0}});
    m.bus({{1, 0}});
    m.process(0, 1, {2});
    m.process(1, 2, {1});
    EXPECT_EQ(m.assign(), COMMRT_E_MEDIUM);
    EXPECT_EQ(m.entry(0, 0, 0).rnFlags & (sendAssigned | recvAssigned), 0);
    EXPECT_EQ(m.cards[0].card[0].assignedLogicalNode, 0);
}

namespace {
struct Packet {
    std::vector<char> bytes;
    unsigned cardLen = 0;
};

Packet packetOf(Model& m, int machine)
{
    char* block = nullptr;
    Packet p;
    EXPECT_EQ(OhciCompressCards(&m.cards[machine], &block, &p.cardLen), 0);
    p.bytes.assign(block, block + p.cardLen);
    free(block);
    const char* map = reinterpret_cast<const char*>(m.lmap(machine));
    p.bytes.insert(p.bytes.end(), map, map + OhciLocalMapBytes(m.lmap(machine)->numLocalSubsys));
    return p;
}
}  // namespace

TEST(OhciMapPacket, SplitAnywhereRebuildsTheSameBlocks)
{
    Model m(3);
    m.bus({{0, 0}, {1, 0}, {2, 0}});
    m.bus({{0, 1}, {1, 1}});
    m.process(0, 1, {2, 3});
    m.process(0, 4, {3});
    Packet p = packetOf(m, 0);
    for (size_t cut = 0; cut <= p.bytes.size(); ++cut) {
        COMMRT_OHCI_CARDS* cards = nullptr;
        COMMRT_OHCI_LOCAL_MAP* map = nullptr;
        unsigned cl = 0, ml = 0;
        ASSERT_EQ(DecompressLocalMap(&cards, &cl, &map, &ml, p.bytes.data(), static_cast<int>(cut), p.bytes.data() + cut,
                                     static_cast<int>(p.bytes.size() - cut)),
                  0)
            << cut;
        ASSERT_EQ(cards->numCards, 2);
        EXPECT_EQ(cards->card[0].numCardsOnFwBus, 3);
        EXPECT_EQ(cards->card[1].remoteCard[1].ip, m.map.boss[1].ip);
        EXPECT_EQ(cards->card[0].remoteCard[2].guid.hi, 3u);
        ASSERT_EQ(ml, OhciLocalMapBytes(2));
        EXPECT_EQ(memcmp(map, m.lmap(0), ml), 0) << cut;
        free(cards);
        free(map);
    }
}

TEST(OhciMapPacket, PacketsClaimingMoreThanArrivedAreRejected)
{
    Model m(2);
    m.bus({{0, 0}, {1, 0}});
    m.process(0, 1, {2});
    Packet p = packetOf(m, 0);
    COMMRT_OHCI_CARDS* cards = nullptr;
    COMMRT_OHCI_LOCAL_MAP* map = nullptr;
    unsigned cl = 0, ml = 0;
    // Cut short anywhere: inside the cards, inside an entry, inside the map.
    for (size_t len : {size_t{0}, size_t{1}, size_t{5}, size_t{p.cardLen}, p.bytes.size() - 1}) {
        EXPECT_EQ(DecompressLocalMap(&cards, &cl, &map, &ml, p.bytes.data(), static_cast<int>(len), nullptr, 0), 22) << len;
        EXPECT_EQ(cards, nullptr);
        EXPECT_EQ(map, nullptr);
    }
    std::vector<char> bad = p.bytes;
    bad[0] = 9;  // more cards than a machine holds
    EXPECT_EQ(DecompressLocalMap(&cards, &cl, &map, &ml, bad.data(), static_cast<int>(bad.size()), nullptr, 0), 22);
    bad = p.bytes;
    bad[2] = 64;  // more entries on a bus than it holds
    EXPECT_EQ(DecompressLocalMap(&cards, &cl, &map, &ml, bad.data(), static_cast<int>(bad.size()), nullptr, 0), 22);
}

// The card count and the cards on a bus come from the peer: the most a machine and a bus hold pass,
// one more is refused before anything is read into the records.
TEST(OhciMapPacket, CardCountsAtTheLimitPassAndOneOverIsRefused)
{
    struct Case {
        int cards, onBus, rc;
    } cases[] = {
        {OHCI_CARDS_PER_MACHINE, OHCI_CARDS_ON_BUS, 0},
        {OHCI_CARDS_PER_MACHINE + 1, 1, 22},
        {1, OHCI_CARDS_ON_BUS + 1, 22},
        {0, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<char> b;
        b.push_back(static_cast<char>(c.cards));
        for (int k = 0; k < c.cards; ++k) {
            b.push_back(static_cast<char>(k + 1));
            b.push_back(static_cast<char>(c.onBus));
            for (int e = 0; e < c.onBus; ++e) {
                char entry[13] = {};
                entry[0] = static_cast<char>(e);
                entry[12] = static_cast<char>(k);
                b.insert(b.end(), entry, entry + sizeof entry);
            }
        }
        b.push_back(0);  // no local subsystems
        COMMRT_OHCI_CARDS* cards = nullptr;
        COMMRT_OHCI_LOCAL_MAP* map = nullptr;
        unsigned cl = 0, ml = 0;
        ASSERT_EQ(DecompressLocalMap(&cards, &cl, &map, &ml, b.data(), static_cast<int>(b.size()), nullptr, 0), c.rc)
            << c.cards << " cards, " << c.onBus << " on the bus";
        if (c.rc != 0) {
            EXPECT_EQ(cards, nullptr);
            continue;
        }
        ASSERT_NE(cards, nullptr);
        EXPECT_EQ(cards->numCards, c.cards);
        if (c.cards > 0) {
            EXPECT_EQ(cards->card[c.cards - 1].numCardsOnFwBus, c.onBus);
            EXPECT_EQ(cards->card[c.cards - 1].remoteCard[c.onBus - 1].cardNumber, c.cards - 1);
        }
        free(cards);
        free(map);
    }
}

TEST(OhciReceive, PacketPiecesScatterIntoTheBlocksWhereverTheySplit)
{
    char packet[12];
    for (int i = 0; i < 12; ++i) packet[i] = static_cast<char>('a' + i);
    // Blocks of 4, 5 and 3 bytes: splits inside a block, at a block boundary, and none at all.
    for (int split : {0, 2, 4, 9, 12}) {
        char a[4] = {}, b[5] = {}, c[3] = {};
        COMMRT_DATA_BLOCK_LIST* l = static_cast<COMMRT_DATA_BLOCK_LIST*>(calloc(1, sizeof(COMMRT_DATA_BLOCK_LIST) + 2 * sizeof(COMMRT_DATA_BLOCK_DESCR)));
        l->numDataBlocks = 3;
        l->dataBlock[0] = {a, 4};
        l->dataBlock[1] = {b, 5};
        l->dataBlock[2] = {c, 3};
        OhciScatterPieces(l, packet, split, split < 12 ? packet + split : nullptr, 12 - split);
        EXPECT_EQ(std::string(a, 4) + std::string(b, 5) + std::string(c, 3), std::string(packet, 12)) << split;
        // A short packet fills what it has and leaves the rest untouched.
        memset(c, 'z', 3);
        OhciScatterPieces(l, packet, 5, packet + 5, 4);
        EXPECT_EQ(std::string(c, 3), "zzz");
        free(l);
    }
}
