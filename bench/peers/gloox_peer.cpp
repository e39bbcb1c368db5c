// A minimal client on gloox for the login benchmark: logs in (its roster
// manager asks for the roster), counts the roster items and presences and
// lets its service discovery answer the version query that ends the
// server's script.
//   gloox_peer HOST PORT JID PASSWORD
#include <gloox/client.h>
#include <gloox/connectionlistener.h>
#include <gloox/disco.h>
#include <gloox/rostermanager.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace gloox;

namespace {

class Peer : public ConnectionListener, public RosterListener {
 public:
  long items = 0, presences = 0;
  void onConnect() override {}
  void onDisconnect(ConnectionError) override {}
  bool onTLSConnect(const CertInfo&) override { return true; }
  void handleItemAdded(const JID&) override {}
  void handleItemSubscribed(const JID&) override {}
  void handleItemRemoved(const JID&) override {}
  void handleItemUpdated(const JID&) override {}
  void handleItemUnsubscribed(const JID&) override {}
  void handleRoster(const Roster& roster) override { items = static_cast<long>(roster.size()); }
  void handleRosterPresence(const RosterItem&, const std::string&, Presence::PresenceType,
                            const std::string&) override {
    presences++;
  }
  void handleSelfPresence(const RosterItem&, const std::string&, Presence::PresenceType,
                          const std::string&) override {}
  bool handleSubscriptionRequest(const JID&, const std::string&) override { return false; }
  bool handleUnsubscriptionRequest(const JID&, const std::string&) override { return false; }
  void handleNonrosterPresence(const Presence&) override { presences++; }
  void handleRosterError(const IQ&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: gloox_peer HOST PORT JID PASSWORD\n");
    return 2;
  }
  Peer peer;
  Client client(JID(argv[3]), argv[4], std::atoi(argv[2]));
  client.setServer(argv[1]);
  client.setTls(TLSDisabled);
  client.setCompression(false);
  client.setSASLMechanisms(SaslMechPlain);
  client.disco()->setVersion("gloox-peer", "1");
  client.registerConnectionListener(&peer);
  client.rosterManager()->registerRosterListener(&peer, false);
  client.connect(true);
  return 0;
}
