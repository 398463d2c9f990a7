// FireWire card assignment: for every pair of machines, each direction of each link gets a card of
// either machine on one bus, dedicated pairs on small buses first, shared (multipoint) cards last.
#include <arpa/inet.h>
#include <stdio.h>

#include "executive/TavoPrint.h"
#include "links/firewire/CommRtOhciMaps.h"

namespace {
#define AS_INFO(level, ...) TAVO_PRINT_LEVEL(level, TAVO_TRACE_INFO, __VA_ARGS__)
#define AS_ERROR(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, __VA_ARGS__)

struct Ip {
    char text[20];
    explicit Ip(uint32_t ip)
    {
        struct in_addr a;
        a.s_addr = ip;
        inet_ntop(AF_INET, &a, text, sizeof text);
    }
};

struct Pair {
    int ia = -1, k = -1, ib = -1, l = -1;
};

// An entry is done once every requested direction is assigned; one-way entries are then complete.
bool pending(const OHCI_REMOTE_NODE& e)
{
    return ((e.rnFlags & sendToRemote) && !(e.rnFlags & sendAssigned)) ||
           ((e.rnFlags & recvFromRemote) && !(e.rnFlags & recvAssigned));
}

struct Assigner {
    COMMRT_OHCI_BOSS_MAP* m;
    int A1 = -1, B1 = -1, A2 = -1, B2 = -1;

    COMMRT_OHCI_LOCAL_MAP* map(int b) { return m->boss[b].pMap; }
    COMMRT_OHCI_CARDS* cards(int b) { return m->boss[b].pCards; }
    int elements(int b) { return map(b) ? map(b)->numLocalSubsys : 0; }
    COMMRT_OHCI_LOCAL_MAP_ELEMENT& el(int b, int i) { return map(b)->localSubsys[i]; }
    int conns(int b, int i)
    {
        int n = el(b, i).numConnections;
        return n > OHCI_MAP_MAX_CONNECTIONS ? OHCI_MAP_MAX_CONNECTIONS : n;
    }
    int numCards(int b)
    {
        int n = cards(b) ? cards(b)->numCards : 0;
        return n > OHCI_CARDS_PER_MACHINE ? OHCI_CARDS_PER_MACHINE : n;
    }
    COMMRT_OHCI_CARD& card(int b, int c) { return cards(b)->card[c]; }
    int busLen(int b, int c)
    {
        int n = card(b, c).numCardsOnFwBus;
        return n > OHCI_CARDS_ON_BUS ? OHCI_CARDS_ON_BUS : n;
    }
    bool cardFree(int b, int c) { return c >= 0 && c < numCards(b) && card(b, c).assignedLogicalNode == 0; }
    bool reaches(int a, int c, int b, int d)
    {
        for (int r = 0; r < busLen(a, c); ++r)
            if (card(a, c).remoteCard[r].ip == m->boss[b].ip && card(a, c).remoteCard[r].cardNumber == d) return true;
        return false;
    }

    Pair firstPair(int A, int B)
    {
        for (int ia = 0; ia < elements(A); ++ia)
            for (int ib = 0; ib < elements(B); ++ib)
                for (int k = 0; k < conns(A, ia); ++k) {
                    const OHCI_REMOTE_NODE& ek = el(A, ia).ohciRemoteNode[k];
                    if (!pending(ek) || ek.remoteLogicalNode != el(B, ib).localLogicalNode) continue;
                    for (int l = 0; l < conns(B, ib); ++l) {
                        const OHCI_REMOTE_NODE& el_ = el(B, ib).ohciRemoteNode[l];
                        if (pending(el_) && el_.remoteLogicalNode == el(A, ia).localLogicalNode) return {ia, k, ib, l};
                    }
                }
        return {};
    }

    // Gives the pair (cA of A, cB of B) to b's send (send = true) or receive direction.
    void give(int A, int B, const Pair& p, int cA, int cB, bool send)
    {
        OHCI_REMOTE_NODE& k = el(A, p.ia).ohciRemoteNode[p.k];
        OHCI_REMOTE_NODE& l = el(B, p.ib).ohciRemoteNode[p.l];
        if (cA >= 0 && cA < numCards(A)) card(A, cA).assignedLogicalNode = el(A, p.ia).localLogicalNode;
        if (cB >= 0 && cB < numCards(B)) card(B, cB).assignedLogicalNode = el(B, p.ib).localLogicalNode;
        if (send) {
            l.rnFlags |= sendAssigned;
            l.localSendCardNumber = static_cast<uint8_t>(cB);
            l.remSendCardNumber = static_cast<uint8_t>(cA);
            k.rnFlags |= recvAssigned;
            k.localRecvCardNumber = static_cast<uint8_t>(cA);
            k.remRecvCardNumber = static_cast<uint8_t>(cB);
        } else {
            l.rnFlags |= recvAssigned;
            l.localRecvCardNumber = static_cast<uint8_t>(cB);
            l.remRecvCardNumber = static_cast<uint8_t>(cA);
            k.rnFlags |= sendAssigned;
            k.localSendCardNumber = static_cast<uint8_t>(cA);
            k.remSendCardNumber = static_cast<uint8_t>(cB);
        }
    }

    // Assigns b's pending directions of the first pair: send with (sA, sB), receive with (rA, rB).
    int assignPair(const char* who, int A, int B, int sA, int sB, int rA, int rB)
    {
        Pair p = firstPair(A, B);
        if (p.ia < 0) {
            AS_INFO(2, "%s: no unassigned connection between IPs %s and %s", who, Ip(m->boss[A].ip).text, Ip(m->boss[B].ip).text);
            return COMMRT_E_INVALID;
        }
        const OHCI_REMOTE_NODE& l = el(B, p.ib).ohciRemoteNode[p.l];
        int bNode = el(B, p.ib).localLogicalNode, aNode = el(A, p.ia).localLogicalNode;
        if ((l.rnFlags & sendToRemote) && !(l.rnFlags & sendAssigned)) {
            give(A, B, p, sA, sB, true);
            AS_INFO(2, "%s: log node %d card # %d sending to log node %d card # %d", who, bNode, sB, aNode, sA);
        }
        if ((l.rnFlags & recvFromRemote) && !(l.rnFlags & recvAssigned)) {
            give(A, B, p, rA, rB, false);
            AS_INFO(2, "%s: log node %d card # %d receiving from log node %d card # %d", who, bNode, rB, aNode, rA);
        }
        return 0;
    }

    // A card of machine X for process element ix, reaching card `remote` of machine Y: one already
    // given to the process first, else a free one; -1 when none.
    int completeCard(int X, int ix, int Y, int remote)
    {
        int node = el(X, ix).localLogicalNode;
        for (int pass = 0; pass < 2; ++pass)
            for (int c = 0; c < numCards(X); ++c) {
                bool fits = pass == 0 ? card(X, c).assignedLogicalNode == node : cardFree(X, c);
                if (fits && busLen(X, c) > 0 && reaches(X, c, Y, remote)) return c;
            }
        AS_INFO(2, "FindReuseableCard: could not find card to connect logical node %d on IP %s to IP %s", node,
                Ip(m->boss[X].ip).text, Ip(m->boss[Y].ip).text);
        return -1;
    }

    int findReuseable(int A, int B, int ia, int ib, int* c1, int* c2)
    {
        AS_INFO(1, "FindReuseableCards: iBoss1 %d  iBoss2 %d  iSubsys1 %d  iSubsys2 %d", A, B, ia, ib);
        int aNode = el(A, ia).localLogicalNode, bNode = el(B, ib).localLogicalNode;
        auto mine = [&](int X, int c, int node) { return card(X, c).assignedLogicalNode == node; };
        for (int rule = 0; rule < 4; ++rule)
            for (int c = 0; c < numCards(A); ++c) {
                bool aOk = rule == 0 || rule == 1 ? mine(A, c, aNode) : cardFree(A, c);
                if (!aOk || (rule != 1 && busLen(A, c) == 0)) continue;
                for (int d = 0; d < numCards(B); ++d) {
                    bool bOk = rule == 0 || rule == 2 ? mine(B, d, bNode) : cardFree(B, d);
                    if (!bOk || !reaches(A, c, B, d)) continue;
                    if (rule == 2 && busLen(B, d) == 0) continue;
                    *c1 = c;
                    *c2 = d;
                    AS_INFO(1, "FindReuseableCards: found card pair %d for boss %d,  %d for boss %d (rule %d)", c, A, d, B, rule + 1);
                    return 0;
                }
            }
        AS_ERROR("FindReuseableCards: could not find card to connect logical node %d on IP %s to logical node %d on IP %s",
                 aNode, Ip(m->boss[A].ip).text, bNode, Ip(m->boss[B].ip).text);
        return COMMRT_E_MEDIUM;
    }

    int multipoint(int A, int B, int c1, int c2, int n1, int n2, int k1, int k2)
    {
        AS_INFO(1, "AssignMultipointConn: iBoss1 %d  iBoss2 %d  cardNum1 %d  cardNum2 %d", A, B, c1, c2);
        AS_INFO(1, "AssignMultipointConn: numCards1 %d  numCards2 %d  numConn1 %d  numConn2 %d", n1, n2, k1, k2);
        Pair p = firstPair(A, B);
        if (p.ia < 0) {
            AS_INFO(2, "AssignMultipointConn: no unassigned connection between IPs %s and %s", Ip(m->boss[A].ip).text,
                    Ip(m->boss[B].ip).text);
            return COMMRT_E_INVALID;
        }
        if (c1 == -1 && c2 != -1) {
            c1 = completeCard(A, p.ia, B, c2);
            if (c1 < 0) c2 = -1;
        } else if (c1 != -1 && c2 == -1) {
            c2 = completeCard(B, p.ib, A, c1);
            if (c2 < 0) c1 = -1;
        }
        if (c1 == -1 && c2 == -1) {
            int r = findReuseable(A, B, p.ia, p.ib, &c1, &c2);
            if (r != 0) return r;
        }
        return assignPair("AssignMultipointConn", A, B, c1, c2, c1, c2);
    }

    void countNeeds(int X, int* need, int* dirs)
    {
        *need = *dirs = 0;
        for (int i = 0; i < elements(X); ++i)
            for (int k = 0; k < conns(X, i); ++k) {
                const OHCI_REMOTE_NODE& e = el(X, i).ohciRemoteNode[k];
                int d = ((e.rnFlags & sendToRemote) && !(e.rnFlags & sendAssigned)) +
                        ((e.rnFlags & recvFromRemote) && !(e.rnFlags & recvAssigned));
                *dirs += d;
                *need += d > 0;
            }
    }

    // Free cards of X toward Y under the limit; with `candidates` the first two become the pairs.
    int freeToward(int X, int Y, int limit, bool candidates, bool nonEmpty, int* maxBus)
    {
        int n = 0;
        *maxBus = 0;
        for (int j = 0; j < numCards(X); ++j) {
            int L = busLen(X, j);
            if (L > *maxBus) *maxBus = L;
            if (L > limit || (nonEmpty && L == 0) || !cardFree(X, j)) continue;
            for (int r = 0; r < L; ++r) {
                const COMMRT_OHCI_CONNECTED_CARD& e = card(X, j).remoteCard[r];
                if (e.ip != m->boss[Y].ip) continue;
                if (!cardFree(Y, e.cardNumber)) break;
                AS_INFO(1, "AssignOhciCards: available: card # %d on IP %s connected to card # %d on IP %s (%d cards on FW bus)", j,
                        Ip(m->boss[X].ip).text, e.cardNumber, Ip(m->boss[Y].ip).text, L);
                ++n;
                if (candidates && n == 1) A1 = j, B1 = e.cardNumber;
                if (candidates && n == 2) A2 = j, B2 = e.cardNumber;
                break;
            }
        }
        return n;
    }

    int run()
    {
        for (int limit = 2; limit <= OHCI_CARDS_ON_BUS; ++limit) {
            if (m->numBosses < 1) return 0;
            for (int A = 0; A < m->numBosses && A < OHCI_MAX_BOSSES; ++A)
                for (int B = 0; B < m->numBosses && B < OHCI_MAX_BOSSES; ++B) {
                    if (A == B || map(A) == nullptr || map(B) == nullptr || cards(A) == nullptr || cards(B) == nullptr) continue;
                    if (firstPair(A, B).ia < 0) continue;
                    int needA, dirA, needB, dirB;
                    countNeeds(A, &needA, &dirA);
                    countNeeds(B, &needB, &dirB);
                    if (dirA == 0 || dirB == 0) continue;
                    int maxA, maxB;
                    int freeA = freeToward(A, B, limit, true, false, &maxA);
                    int freeB = freeToward(B, A, limit, false, true, &maxB);
                    AS_INFO(1, "AssignOhciCards: %d  unassigned connections (%d unidirectional)  on IP %s", needA, dirA, Ip(m->boss[A].ip).text);
                    AS_INFO(1, "AssignOhciCards: %d  unassigned connections (%d unidirectional)  on IP %s", needB, dirB, Ip(m->boss[B].ip).text);
                    AS_INFO(1, "AssignOhciCards: %d free cards at IP addr %s, and %d free cards at IP addr %s (with limit of %d cards on FW bus)",
                            freeA, Ip(m->boss[A].ip).text, freeB, Ip(m->boss[B].ip).text, limit);
                    int r = 0;
                    if (freeA >= dirA && freeB >= dirB) {
                        r = assignPair("AssignUnidirConn", A, B, A1, B1, A2, B2);
                    } else if (freeA >= needA && freeB >= needB) {
                        r = assignPair("AssignBidirConn", A, B, A1, B1, A1, B1);
                    } else if (maxA >= limit || maxB >= limit) {
                        continue;
                    } else {
                        if (freeA < needA) A1 = -1;
                        if (freeB < needB) B1 = -1;
                        r = multipoint(A, B, A1, B1, freeA, freeB, needA, needB);
                    }
                    if (r != 0) return r;
                }
        }
        return 0;
    }
};
}  // namespace

extern "C" int AssignOhciCardsIn(COMMRT_OHCI_BOSS_MAP* bossMap)
{
    if (bossMap == nullptr) return 0;
    Assigner a{bossMap};
    return a.run();
}
