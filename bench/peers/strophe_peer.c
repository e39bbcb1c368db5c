/* A minimal client on libstrophe for the login benchmark: logs in, asks
 * for the roster, counts the roster items and presences it is handed and
 * answers the version query that ends the server's script.
 *   strophe_peer HOST PORT JID PASSWORD */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strophe.h>

/* Filled by on_roster and on_presence and read by on_version; the handlers run in turn inside
   xmpp_run, so no lock is needed. */
static long items = 0, presences = 0;

/* Returning 0 removes the handler after the one roster answer, while on_presence and on_version
   return 1 to stay registered. An answer without a query child leaves items unchanged. */
static int on_roster(xmpp_conn_t* conn, xmpp_stanza_t* st, void* ud) {
  (void)conn, (void)ud;
  xmpp_stanza_t* q = xmpp_stanza_get_child_by_name(st, "query");
  for (xmpp_stanza_t* c = q ? xmpp_stanza_get_children(q) : NULL; c; c = xmpp_stanza_get_next(c))
    if (xmpp_stanza_get_name(c) && strcmp(xmpp_stanza_get_name(c), "item") == 0) items++;
  return 0;
}

static int on_presence(xmpp_conn_t* conn, xmpp_stanza_t* st, void* ud) {
  (void)conn, (void)st, (void)ud;
  presences++;
  return 1;
}

/* The reply is made from the request, which carries over its id and addresses it to the sender;
   only the type and the query child are added here. */
static int on_version(xmpp_conn_t* conn, xmpp_stanza_t* st, void* ud) {
  xmpp_ctx_t* ctx = ud;
  xmpp_stanza_t* reply = xmpp_stanza_reply(st);
  xmpp_stanza_set_type(reply, "result");
  xmpp_stanza_t* q = xmpp_stanza_new(ctx);
  xmpp_stanza_set_name(q, "query");
  xmpp_stanza_set_ns(q, "jabber:iq:version");
  xmpp_stanza_t* name = xmpp_stanza_new(ctx);
  xmpp_stanza_set_name(name, "name");
  xmpp_stanza_t* text = xmpp_stanza_new(ctx);
  char body[64];
  /* Gives, for instance, "strophe-peer 5000/4999". Two 64-bit values of up to 20 characters, the
     13-character prefix, the slash and the terminator need 55 bytes at most. */
  snprintf(body, sizeof body, "strophe-peer %ld/%ld", items, presences);
  xmpp_stanza_set_text(text, body);
  xmpp_stanza_add_child(name, text);
  xmpp_stanza_add_child(q, name);
  xmpp_stanza_add_child(reply, q);
  xmpp_send(conn, reply);
  /* xmpp_stanza_add_child takes a reference of its own, so the ones created here must each be
     released as well. */
  xmpp_stanza_release(text);
  xmpp_stanza_release(name);
  xmpp_stanza_release(q);
  xmpp_stanza_release(reply);
  return 1;
}

static void on_conn(xmpp_conn_t* conn, xmpp_conn_event_t status, int error,
                    xmpp_stream_error_t* se, void* ud) {
  (void)error, (void)se;
  xmpp_ctx_t* ctx = ud;
  /* Any event but a successful connect ends the loop, which lets main go on from xmpp_run to its
     cleanup. */
  if (status != XMPP_CONN_CONNECT) {
    xmpp_stop(ctx);
    return;
  }
  /* The handlers are registered before anything is sent, so no answer can arrive unhandled. This
     id must match the one given to the roster request below. */
  xmpp_id_handler_add(conn, on_roster, "strophe_roster", ctx);
  xmpp_handler_add(conn, on_presence, NULL, "presence", NULL, ctx);
  xmpp_handler_add(conn, on_version, "jabber:iq:version", "iq", "get", ctx);
  xmpp_stanza_t* iq = xmpp_iq_new(ctx, "get", "strophe_roster");
  xmpp_stanza_t* q = xmpp_stanza_new(ctx);
  xmpp_stanza_set_name(q, "query");
  xmpp_stanza_set_ns(q, "jabber:iq:roster");
  xmpp_stanza_add_child(iq, q);
  xmpp_send(conn, iq);
  xmpp_stanza_release(q);
  xmpp_stanza_release(iq);
  /* A presence without type or address announces the client as available, upon which an XMPP
     server starts sending it the contacts' presences. */
  xmpp_stanza_t* pres = xmpp_presence_new(ctx);
  xmpp_send(conn, pres);
  xmpp_stanza_release(pres);
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: strophe_peer HOST PORT JID PASSWORD\n");
    return 2;
  }
  xmpp_initialize();
  xmpp_ctx_t* ctx = xmpp_ctx_new(NULL, NULL);
  xmpp_conn_t* conn = xmpp_conn_new(ctx);
  /* Flags, JID and password have to be set before xmpp_connect_client, which begins the login with
     them. */
  xmpp_conn_set_flags(conn, XMPP_CONN_FLAG_DISABLE_TLS);
  xmpp_conn_set_jid(conn, argv[3]);
  xmpp_conn_set_pass(conn, argv[4]);
  /* XMPP_EOK means only that the attempt has started; its outcome reaches on_conn from within
     xmpp_run. The host given here is used instead of one looked up from the JID's domain. */
  if (xmpp_connect_client(conn, argv[1], (unsigned short)atoi(argv[2]), on_conn, ctx) !=
      XMPP_EOK) {
    fprintf(stderr, "strophe_peer: connect failed\n");
    return 1;
  }
  xmpp_run(ctx);
  /* The connection belongs to the context, so it is released first. */
  xmpp_conn_release(conn);
  xmpp_ctx_free(ctx);
  xmpp_shutdown();
  return 0;
}
