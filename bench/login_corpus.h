// The bytes a server sends during a login of n contacts (stream header,
// features, bind and session results, a roster result of n items, n
// presences), shared by the framing and parser benches so that both read
// the same corpus.
#pragma once

#include <string>

namespace bench_corpus {

inline std::string RosterItems(int n, int from = 0) {
  std::string s;
  for (int i = from; i < from + n; ++i) {
    std::string id = std::to_string(i);
    s += "<item jid='user" + id + "@users.example.org' name='Contact No. " + id +
         "' subscription='both'>";
    if (i % 13 != 12) s += "<group>Group " + std::to_string(i % 13) + "</group>";
    s += "</item>";
  }
  return s;
}

inline std::string RosterResult(int n) {
  return "<iq type='result' id='Tavik_rost_req' to='me@example.org/Tavik'>"
         "<query xmlns='jabber:iq:roster'>" +
         RosterItems(n) + "</query></iq>";
}

// Without the stream's end: the caller adds it where it wants one.
inline std::string LoginBytes(int n) {
  static const char* const shows[] = {"", "away", "dnd", "xa", "chat"};
  std::string s =
      "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
      "xmlns:stream='http://etherx.jabber.org/streams' id='4071530925' from='example.org' "
      "version='1.0' xml:lang='en'><stream:features><bind "
      "xmlns='urn:ietf:params:xml:ns:xmpp-bind'/><session "
      "xmlns='urn:ietf:params:xml:ns:xmpp-session'/></stream:features>"
      "<iq type='result' id='Tavik_bind'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
      "<jid>me@example.org/Tavik</jid></bind></iq><iq type='result' id='Tavik_sess'/>";
  s += RosterResult(n);
  for (int i = 0; i < n; ++i) {
    std::string id = std::to_string(i);
    s += "<presence from='user" + id + "@users.example.org/phone' to='me@example.org/Tavik'>";
    if (*shows[i % 5]) s += std::string("<show>") + shows[i % 5] + "</show>";
    s += "<status>status of " + id + " &amp; more</status><priority>5</priority>"
         "<c xmlns='http://jabber.org/protocol/caps' node='http://example.org/caps' ver='1.0'/>"
         "</presence>";
  }
  return s;
}

}  // namespace bench_corpus
