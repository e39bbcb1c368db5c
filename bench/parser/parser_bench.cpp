// Parser speed beside other XML parsers, in one run on the same bytes.
//
// Two corpora: the bytes of a login (stream header, features, bind and
// session results, a roster result of N items, N presences, the stream's
// end) and one roster result of many items, several megabytes in a single
// stanza. Each is read by:
//   memchr            a scan for '<' over the bytes: the floor;
//   Tavik framer      the framer, every packet cut and handed over (end to
//                     end in one block per receive, as the worker posts them);
//   Tavik framer+tree the framer, and XMLDecodeInPlace building the tree of
//                     every packet in the framer's run, then DestroyTree (as
//                     the program does);
//   Tavik tree alone  XMLDecode (which copies each packet first) and
//                     DestroyTree of the packets framed beforehand (outside
//                     the timing);
//   expat             XML_Parse with element handlers;
//   libxml2 SAX       the push parser with SAX2 element handlers;
//   libxml2 reader    xmlTextReader over the whole document;
//   pugixml DOM       load_buffer (it copies the bytes first);
//   pugixml in place  a copy into a kept buffer, then load_buffer_inplace.
// The framer and the two push parsers get the bytes in receives of the
// program's read size (1 KB, or --read); the reader and pugixml need the
// whole document. One framer serves every pass, as one serves a
// connection, so a large stanza meets the buffer the last one left.
//
// Rounds run the readers in turn (a different first one each round) so
// that load on the machine falls on all of them alike; the table gives
// the median and the minimum time of a pass, MB/s from the median, the
// speed relative to pugixml's DOM (above 1: faster) and the time relative
// to memchr, and the page faults of a pass. The allocator is set to keep
// its memory, so that no reader pays for faulting its blocks in again.
//
//   tavik_parser_bench [--contacts N] [--roster-items N] [--rounds N] [--read BYTES]
//                      [--only NAME]   (one reader alone, for a profiler)
#include <expat.h>
#include <libxml/parser.h>
#include <libxml/xmlreader.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "core/framing.h"
#include "xml/xml_parser.h"
#include "../login_corpus.h"

namespace {

size_t g_read = 1024;

// ---------------------------------------------------------------- corpora

using bench_corpus::RosterResult;

std::string LoginBytes(int n) { return bench_corpus::LoginBytes(n) + "</stream:stream>"; }

template <class F>
void Receives(const std::string& s, F&& f) {
  for (size_t at = 0; at < s.size(); at += g_read) f(s.data() + at, std::min(g_read, s.size() - at));
}

// ---------------------------------------------------------------- readers

size_t RunMemchr(const std::string& s) {
  size_t marks = 0;
  const char* p = s.data();
  const char* end = p + s.size();
  while ((p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p))))) {
    ++marks;
    ++p;
  }
  return marks;
}

Framer framer_only, framer_tree;
PacketRun packets;  // as the worker hands them over: end to end in one block

// keep: the corpus has no stream around it, so the framer keeps its
// buffer between passes (no fault to reset); else the stream's end is a
// fault that stays until the framer is reset.
size_t FramePackets(Framer& framer, const std::string& s, bool keep) {
  size_t n = 0;
  Receives(s, [&](const char* p, size_t len) {
    framer.Feed(p, len, &packets);
    n += packets.Count();
    packets = PacketRun();
  });
  if (!keep) framer.Reset();
  return n;
}

size_t BuildTrees(Framer& framer, const std::string& s, bool keep) {
  size_t n = 0;
  Receives(s, [&](const char* p, size_t len) {
    framer.Feed(p, len, &packets);
    for (size_t i = 0; i < packets.Count(); ++i) {
      // In the run's bytes, as the program parses them.
      XMLNode* tree = XMLDecodeInPlace(packets.PacketData(i), packets.Packet(i).size());
      n += tree != nullptr;
      DestroyTree(tree);
    }
    packets = PacketRun();
  });
  if (!keep) framer.Reset();
  return n;
}

// The packets of the last corpus framed, for the tree alone.
const std::string* framed_of = nullptr;
PacketRun framed;

size_t DecodeOnly(const std::string& s) {
  if (framed_of != &s) {
    Framer f;
    framed = PacketRun();
    Receives(s, [&](const char* p, size_t len) { f.Feed(p, len, &framed); });
    framed_of = &s;
  }
  size_t n = 0;
  for (size_t i = 0; i < framed.Count(); ++i) {
    const std::string_view packet = framed.Packet(i);
    XMLNode* tree = XMLDecode(packet.data(), packet.size());
    n += tree != nullptr;
    DestroyTree(tree);
  }
  return n;
}

size_t RunFramer(const std::string& s) { return FramePackets(framer_only, s, false); }
size_t RunTree(const std::string& s) { return BuildTrees(framer_tree, s, false); }
size_t RunFramerKeep(const std::string& s) { return FramePackets(framer_only, s, true); }
size_t RunTreeKeep(const std::string& s) { return BuildTrees(framer_tree, s, true); }

struct Count {
  size_t elements = 0;
};

size_t RunExpat(const std::string& s) {
  XML_Parser p = XML_ParserCreate("UTF-8");
  Count c;
  XML_SetUserData(p, &c);
  XML_SetElementHandler(
      p, [](void* ud, const XML_Char*, const XML_Char**) { ++static_cast<Count*>(ud)->elements; },
      [](void*, const XML_Char*) {});
  XML_SetCharacterDataHandler(p, [](void*, const XML_Char*, int) {});
  Receives(s, [&](const char* data, size_t n) {
    if (XML_Parse(p, data, static_cast<int>(n), 0) != XML_STATUS_OK) std::abort();
  });
  XML_Parse(p, nullptr, 0, 1);
  XML_ParserFree(p);
  return c.elements;
}

size_t RunLibxmlSax(const std::string& s) {
  xmlSAXHandler h;
  std::memset(&h, 0, sizeof h);
  h.initialized = XML_SAX2_MAGIC;
  h.startElementNs = [](void* ud, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**,
                        int, int, const xmlChar**) { ++static_cast<Count*>(ud)->elements; };
  h.endElementNs = [](void*, const xmlChar*, const xmlChar*, const xmlChar*) {};
  h.characters = [](void*, const xmlChar*, int) {};
  Count c;
  xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&h, &c, nullptr, 0, nullptr);
  Receives(s, [&](const char* data, size_t n) {
    if (xmlParseChunk(ctxt, data, static_cast<int>(n), 0) != 0) std::abort();
  });
  xmlParseChunk(ctxt, nullptr, 0, 1);
  if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);
  xmlFreeParserCtxt(ctxt);
  return c.elements;
}

size_t RunLibxmlReader(const std::string& s) {
  xmlTextReaderPtr r = xmlReaderForMemory(s.data(), static_cast<int>(s.size()), nullptr, nullptr, 0);
  size_t elements = 0;
  int ret;
  while ((ret = xmlTextReaderRead(r)) == 1)
    if (xmlTextReaderNodeType(r) == XML_READER_TYPE_ELEMENT) ++elements;
  if (ret != 0) std::abort();
  xmlFreeTextReader(r);
  return elements;
}

size_t RunPugi(const std::string& s) {
  pugi::xml_document doc;
  if (!doc.load_buffer(s.data(), s.size())) std::abort();
  return doc.first_child() ? 1 : 0;
}

std::string pugi_buf;
size_t RunPugiInPlace(const std::string& s) {
  pugi_buf.resize(s.size());
  std::memcpy(pugi_buf.data(), s.data(), s.size());
  pugi::xml_document doc;
  if (!doc.load_buffer_inplace(pugi_buf.data(), pugi_buf.size())) std::abort();
  return doc.first_child() ? 1 : 0;
}

// ---------------------------------------------------------------- timing

struct Reader {
  const char* name;
  std::function<size_t(const std::string&)> run;
  std::vector<double> ms;
  std::vector<long> faults;
};

long MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Measure(const char* title, const std::string& bytes, std::vector<Reader>& readers, int rounds) {
  volatile size_t sink = 0;
  for (Reader& r : readers) sink = sink + r.run(bytes);  // warm up
  for (int round = 0; round < rounds; ++round) {
    for (size_t k = 0; k < readers.size(); ++k) {
      Reader& r = readers[(k + static_cast<size_t>(round)) % readers.size()];
      const long f0 = MinorFaults();
      const auto t0 = std::chrono::steady_clock::now();
      sink = sink + r.run(bytes);
      const auto t1 = std::chrono::steady_clock::now();
      r.faults.push_back(MinorFaults() - f0);
      r.ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
  }
  const double mb = static_cast<double>(bytes.size()) / 1e6;
  double pugi = 0, floor = 1e300;
  for (Reader& r : readers) {
    if (std::strcmp(r.name, "pugixml DOM") == 0) pugi = Median(r.ms);
    if (std::strcmp(r.name, "memchr") == 0) floor = Median(r.ms);
  }
  std::printf("\n%s: %.2f MB, %d rounds, receives of %zu bytes\n", title, mb, rounds, g_read);
  std::printf("%-20s %10s %10s %9s %11s %10s %12s\n", "", "median ms", "min ms", "MB/s", "vs pugixml",
              "vs memchr", "faults/pass");
  for (Reader& r : readers) {
    const double med = Median(r.ms);
    const double mn = *std::min_element(r.ms.begin(), r.ms.end());
    std::vector<double> f(r.faults.begin(), r.faults.end());
    std::printf("%-20s %10.3f %10.3f %9.0f %10.2fx %9.2fx %12.0f\n", r.name, med, mn, mb / (med / 1e3),
                pugi / med, med / floor, Median(f));
  }
}

}  // namespace

int main(int argc, char** argv) {
  int contacts = 5000, roster_items = 50000, rounds = 21;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const long v = std::atol(argv[i + 1]);
    if (a == "--contacts") contacts = static_cast<int>(v);
    else if (a == "--roster-items") roster_items = static_cast<int>(v);
    else if (a == "--rounds") rounds = static_cast<int>(v);
    else if (a == "--read") g_read = static_cast<size_t>(v);
    else if (a == "--only") only = argv[i + 1];
    else {
      std::fprintf(stderr, "usage: %s [--contacts N] [--roster-items N] [--rounds N] [--read BYTES]\n", argv[0]);
      return 2;
    }
  }
  // The allocator keeps what it was given: a reader's large blocks are not
  // handed back to the system after each pass and faulted in again on the
  // next, which made the DOM readers' figures depend on the heap's history.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  xmlInitParser();
  const std::string login = LoginBytes(contacts);
  const std::string roster = RosterResult(roster_items);

  std::vector<Reader> on_login = {
      {"memchr", RunMemchr, {}, {}},
      {"Tavik framer", RunFramer, {}, {}},
      {"Tavik framer+tree", RunTree, {}, {}},
      {"Tavik tree alone", DecodeOnly, {}, {}},
      {"expat", RunExpat, {}, {}},
      {"libxml2 SAX", RunLibxmlSax, {}, {}},
      {"libxml2 reader", RunLibxmlReader, {}, {}},
      {"pugixml DOM", RunPugi, {}, {}},
      {"pugixml in place", RunPugiInPlace, {}, {}},
  };
  std::vector<Reader> on_roster = on_login;
  on_roster[1].run = RunFramerKeep;
  on_roster[2].run = RunTreeKeep;
  if (!only.empty()) {
    for (auto* list : {&on_login, &on_roster})
      std::erase_if(*list, [&](const Reader& r) { return r.name != only && std::strcmp(r.name, "memchr") != 0; });
  }

  Measure(("login, " + std::to_string(contacts) + " contacts").c_str(), login, on_login, rounds);
  Measure(("one roster stanza, " + std::to_string(roster_items) + " items").c_str(), roster, on_roster,
          rounds);
  xmlCleanupParser();
  return 0;
}
