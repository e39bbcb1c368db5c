// XMLDecode against libexpat building the same tree, on a large roster
// result and on many small stanzas parsed one packet each.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "xml/xml_parser.h"

namespace {

// Pads with zeros to at least four digits: 7 becomes "0007", 4999 stays as it is. Callers stay
// below 10000, so the numbers in their stanzas are all equally wide.
std::string Num(int i) {
  std::string s = std::to_string(i);
  return std::string(s.size() < 4 ? 4 - s.size() : 0, '0') + s;
}

// A roster result of 5000 items, about 1 MB.
const std::string& RosterResult() {
  // Built on the first call and kept for the process, so both roster benchmarks parse the same
  // bytes.
  static const std::string xml = [] {
    std::string s =
        "<iq type='result' id='roster_1' to='owner@jabber.example.org/Tavik'>"
        "<query xmlns='jabber:iq:roster'>";
    for (int i = 0; i < 5000; ++i) {
      std::string n = Num(i);
      // The &amp; makes a parser decode an entity in an attribute, and the second group gives each
      // item a sibling chain.
      s += "\n<item jid='contact.number." + n + "@users.jabber.example.org' name='Контакт " + n +
           " &amp; Co' subscription='both'><group>Друзья и коллеги</group><group>Work " + n +
           "</group></item>";
    }
    s += "\n</query></iq>";
    return s;
  }();
  return xml;
}

// 10000 message and presence stanzas, one packet each.
const std::vector<std::string>& SmallStanzas() {
  static const std::vector<std::string> v = [] {
    std::vector<std::string> out;
    for (int i = 0; i < 10000; ++i) {
      std::string n = Num(i);
      // Even numbers give a message with an entity in its body, odd ones a presence, so 5000 of
      // each.
      if (i % 2 == 0)
        out.push_back("<message from='friend" + n + "@jabber.example.org/Home' to='owner@jabber.example.org/Tavik' "
                      "type='chat' id='m" + n + "'><body>Привет! How are you &amp; yours? #" + n +
                      "</body><x xmlns='jabber:x:event'><composing/></x></message>");
      else
        out.push_back("<presence from='friend" + n + "@jabber.example.org/Home' to='owner@jabber.example.org'>"
                      "<show>away</show><status>Ушёл &lt;обедать&gt;</status><priority>5</priority>"
                      "<c xmlns='http://jabber.org/protocol/caps' node='http://example.org/caps' ver='1.0'/>"
                      "</presence>");
    }
    return out;
  }();
  return v;
}

size_t TotalBytes(const std::vector<std::string>& v) {
  size_t n = 0;
  for (const std::string& s : v) n += s.size();
  return n;
}

// expat callbacks that build XMLNode trees: every element with its
// attributes in order, and the character data right after a start tag as
// its text, as the application's tree holds it.
struct ExpatTree {
  std::unique_ptr<XMLNode> root;
  XMLNode* last_top = nullptr;
  // Raw pointers into the tree that root owns. They stay valid while nodes are linked, because
  // moving a unique_ptr does not move its node.
  std::vector<std::pair<XMLNode*, XMLNode*>> open;  // element, its last child
  XMLNode* text_owner = nullptr;
  std::string text;

  // Start and End both call this, so an element's text closes at its first child or its own end.
  // In <a>x<b/>y</a>, a gets "x"; "y" comes when text_owner is null and is dropped. Empty text
  // leaves the field unset.
  void FlushText() {
    if (text_owner && !text.empty()) text_owner->text = text;
    text.clear();
    text_owner = nullptr;
  }
  static void Start(void* ud, const XML_Char* name, const XML_Char** atts) {
    auto* t = static_cast<ExpatTree*>(ud);
    t->FlushText();
    auto node = std::make_unique<XMLNode>();
    node->name = name;
    XMLAttr* last = nullptr;
    // expat passes names and values alternating, ended by a null name, hence the step of two.
    for (int i = 0; atts[i]; i += 2) {
      auto a = std::make_unique<XMLAttr>();
      a->name = atts[i];
      // An empty value stays unset.
      if (atts[i + 1][0]) a->value = atts[i + 1];
      XMLAttr* raw = a.get();
      if (last)
        last->next = std::move(a);
      else
        node->attr = std::move(a);
      last = raw;
    }
    // Taken before the moves below, which leave node null.
    XMLNode* raw = node.get();
    if (t->open.empty()) {
      if (t->last_top)
        t->last_top->next = std::move(node);
      else
        t->root = std::move(node);
      t->last_top = raw;
    } else {
      auto& parent = t->open.back();
      // The first child hangs from subnode and each later one from its predecessor's next;
      // remembering the last child avoids walking the chain for each of 5000 items.
      if (parent.second)
        parent.second->next = std::move(node);
      else
        parent.first->subnode = std::move(node);
      parent.second = raw;
    }
    t->open.emplace_back(raw, nullptr);
    t->text_owner = raw;
  }
  static void End(void* ud, const XML_Char*) {
    auto* t = static_cast<ExpatTree*>(ud);
    t->FlushText();
    t->open.pop_back();
  }
  static void Chars(void* ud, const XML_Char* s, int len) {
    auto* t = static_cast<ExpatTree*>(ud);
    // expat may split one run of text over several calls, so pieces are appended.
    if (t->text_owner) t->text.append(s, static_cast<size_t>(len));
  }
};

std::unique_ptr<XMLNode> ExpatParse(XML_Parser p, const std::string& xml) {
  ExpatTree t;
  // The reset lets one parser serve many documents, but it also drops the user data and handlers,
  // so they are set again each time.
  XML_ParserReset(p, nullptr);
  XML_SetUserData(p, &t);
  XML_SetElementHandler(p, &ExpatTree::Start, &ExpatTree::End);
  XML_SetCharacterDataHandler(p, &ExpatTree::Chars);
  XML_Parse(p, xml.data(), static_cast<int>(xml.size()), 1);
  // root is a member, so it needs an explicit move to leave t.
  return std::move(t.root);
}

void BM_XMLDecode_Roster(benchmark::State& state) {
  const std::string& xml = RosterResult();
  for (auto _ : state) {
    XMLNode* t = XMLDecode(xml.data(), xml.size());
    benchmark::DoNotOptimize(t);
    // Freeing the tree is timed here; in the expat benchmarks the unique_ptr does it at the end of
    // each pass.
    DestroyTree(t);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}

void BM_Expat_Roster(benchmark::State& state) {
  const std::string& xml = RosterResult();
  // Created outside the loop, so the timing covers resets but not parser creation.
  XML_Parser p = XML_ParserCreate("UTF-8");
  for (auto _ : state) {
    auto t = ExpatParse(p, xml);
    benchmark::DoNotOptimize(t.get());
  }
  XML_ParserFree(p);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}

void BM_XMLDecode_SmallStanzas(benchmark::State& state) {
  const auto& v = SmallStanzas();
  for (auto _ : state) {
    for (const std::string& s : v) {
      XMLNode* t = XMLDecode(s.data(), s.size());
      benchmark::DoNotOptimize(t);
      DestroyTree(t);
    }
  }
  // One iteration parses the whole set, so the bytes per iteration are the sum over all stanzas.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TotalBytes(v)));
}

void BM_Expat_SmallStanzas(benchmark::State& state) {
  const auto& v = SmallStanzas();
  XML_Parser p = XML_ParserCreate("UTF-8");
  for (auto _ : state) {
    for (const std::string& s : v) {
      auto t = ExpatParse(p, s);
      benchmark::DoNotOptimize(t.get());
    }
  }
  XML_ParserFree(p);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TotalBytes(v)));
}

}  // namespace

BENCHMARK(BM_XMLDecode_Roster)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expat_Roster)->Unit(benchmark::kMillisecond);
// The time shown is for all 10000 stanzas: 1 ms means 0.1 microseconds each.
BENCHMARK(BM_XMLDecode_SmallStanzas)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expat_SmallStanzas)->Unit(benchmark::kMillisecond);
