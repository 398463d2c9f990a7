// SessionRoot: the root every process runs. While it initialises it decides what the process is:
// the machine root (its web server takes the master port and it keeps the node session registry)
// or a node session (it registers with the machine root at "127.0.0.1:<master>/resources/root",
// receives its own port, binds its web server there, has the machine root validate the session
// and keeps its record as the child "remote_session"). Then the MasterRoot initialisation runs
// on the chosen port. Every remote call of the registration is bounded (kRegistrationTimeOutMs).
// Thread-safety: initialize runs on the thread that attaches the process, holding no Lock.
#pragma once

#include "framework/reflection/Link.h"
#include "infrastructure/roots/MasterRoot.h"

class SessionRoot : public MasterRoot {
public:
    typedef SessionRoot SelfType;
    typedef Empty OuterType;

    static constexpr int kRegistrationTimeOutMs = 5000;

    SessionRoot();
    ~SessionRoot() override {}
    SessionRoot& operator=(SessionRoot const& other);
    Descriptor const* getDescriptor() const override;
    static Descriptor const* getClassDescriptor();

    Status initialize(Integer port) override { return initialize(port, true); }
    Status initialize() override { return initialize(0, true); }
    // The decision, then the MasterRoot initialisation; -1 when neither road succeeds.
    virtual Status initialize(Integer port, bool mayBecomeRoot);

    bool isSessionMode() const { return sessionMode; }
    NodeSession const* getNodeSession() const { return nodeSession.get(); }
    Integer getHttpPort() const override { return httpPort; }

    static bool registrator;

protected:
    virtual bool registerAsTavoRoot();

private:
    void setupNodeSessions() override;
    Status determineSessionOrNode(NodeSession*& session, bool mayBecomeRoot);
    Status registerSessionOnMasterNode(ObjectPtr& remoteSession, NodeSession*& session);
    void setNodeSession(NodeSession* session);
    // Binds the web server to the port; a server left on another port by an abandoned
    // registration is moved.
    Status bindWebServer(Integer port);

    bool sessionMode;
    Integer httpPort;
    Link<NodeSession> nodeSession;
    Integer masterPort;
};
