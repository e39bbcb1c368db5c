// The dispatch tables. A handful of rows each, filled once at start-up:
// a lookup is a walk of at most kRows short keys.
#include "core/dispatch.h"

#include <cstdlib>
#include <cstring>

#include "xml/xml_parser.h"

namespace {

constexpr int kRows = 16;

template <typename Handler>
struct Table {
  struct Row {
    const char* key = nullptr;
    Handler handler = nullptr;
  };
  Row rows[kRows];
  int used = 0;

  void Set(const char* key, Handler h) {
    for (int i = 0; i < used; ++i) {
      if (std::strcmp(rows[i].key, key) == 0) {
        rows[i].handler = h;
        return;
      }
    }
    // The tables are sized for every module's rows; more is a wiring fault.
    if (used == kRows) std::abort();
    rows[used++] = Row{key, h};
  }

  Handler Find(const char* key) const {
    if (!key) return nullptr;
    // The first byte tells most rows apart without a call.
    for (int i = 0; i < used; ++i)
      if (rows[i].key[0] == key[0] && std::strcmp(rows[i].key, key) == 0) return rows[i].handler;
    return nullptr;
  }
};

Table<ElementHandler> elements;
Table<IqHandler> iq_results;
Table<IqHandler> iq_errors;
Table<IqHandler> iq_gets;
Table<IqHandler> iq_sets;

}  // namespace

void Dispatch_OnElement(const char* name, ElementHandler h) { elements.Set(name, h); }
void Dispatch_OnIqResult(const char* id, IqHandler h) { iq_results.Set(id, h); }
void Dispatch_OnIqError(const char* id, IqHandler h) { iq_errors.Set(id, h); }
void Dispatch_OnIqGet(const char* ns, IqHandler h) { iq_gets.Set(ns, h); }
void Dispatch_OnIqSet(const char* ns, IqHandler h) { iq_sets.Set(ns, h); }

IqHandler Dispatch_FindIqResult(const char* id) { return iq_results.Find(id); }
IqHandler Dispatch_FindIqError(const char* id) { return iq_errors.Find(id); }
IqHandler Dispatch_FindIqGet(const char* ns) { return iq_gets.Find(ns); }
IqHandler Dispatch_FindIqSet(const char* ns) { return iq_sets.Find(ns); }

void Process_Decoded_XML(XMLNode* node) {
  while (node) {
    ElementHandler h = elements.Find(node->name.c_str());
    if (h && h(node) && node->subnode) {
      node = node->subnode.get();
      continue;
    }
    node = node->next.get();
  }
}

void Dispatch_Reset() {
  elements = {};
  iq_results = {};
  iq_errors = {};
  iq_gets = {};
  iq_sets = {};
}
