"""The program finds its server through DNS SRV records when the host
setting names no host of its own: a responder of the test bed's own says
where the server's clients go, and the port setting points nowhere."""

import unittest

import bed
import testbed
from dns_responder import DnsResponder


class SrvProsody(unittest.TestCase):
    def test_login_through_the_srv_target(self):
        bed.need_program(self)
        p = testbed.Prosody()
        p.register("alice", "pw-alice")
        srv = p.start()
        self.addCleanup(p.stop)
        dns = DnsResponder({"_xmpp-client._tcp." + srv.domain: [(10, 0, srv.port, "localhost")]})
        self.addCleanup(dns.close)
        closed = testbed.free_port()  # nothing listens there
        client = bed.start_client(self, srv, "alice", port=closed,
                                  env={"TAVIK_DNS_SERVER": dns.address},
                                  **{"Host": srv.domain, "Host type": "Host name"})
        self.assertTrue(client.until_state("Jabber_state", "12", 20000),
                        "%s\n%s" % (client.state(), client.log_tail()))
        names = [n for n, _ in dns.asked]
        self.assertIn("_xmpps-client._tcp." + srv.domain, names)
        self.assertIn("_xmpp-client._tcp." + srv.domain, names)


if __name__ == "__main__":
    unittest.main()
