// The application task: start-up, socket events, reconnects, ping, quit.
#include "core/spine_fixture.h"
#include "core/plaintext_consent.h"
#include "app/state_values.h"
#include "messaging/chat_window.h"
#include "core/session_hooks.h"
#include "ui/status_icons.h"
#include "ui/cursor.h"
#include "xml/ansi_literal.h"

namespace {

// The server's stream header carries no version attribute, so no stream features follow it and the
// login can start as soon as it is read. The tests that need an open stream feed it either through
// the socket or as a PacketRecord.
constexpr char kServerHeader[] =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' id='1' from='localhost' xml:lang='en'>";

using Spine = SpineTest;

// The tests drive the task by hand: messages are delivered, worker jobs run and time moves on only
// when a test calls sim. This one calls tavik_main itself, with no settings prepared. Without a
// login the start ends at the notice: no task, and after a Pump still no lookup.
TEST_F(Spine, NoLoginNameNoTask) {
  tavik_main("tavik", nullptr);  // first start: the defaults have no login
  EXPECT_EQ(Notices(A1251("Введите логин/пароль!")), 1u);
  EXPECT_EQ(sim::Boxes()[0].flag, 1);
  EXPECT_FALSE(sim::TaskExists());
  sim::Pump();
  EXPECT_EQ(sim::ResolveCalls(), 0);
  EXPECT_EQ(successed_config_filename, "4:\\ZBin\\etc\\Tavik.bcfg");
}

TEST_F(Spine, CompressionWithoutSaslIsWarnedAboutAndPlainLoginGoesOn) {
  // Set before Start(), as the task takes its settings at start-up; a later change has to be
  // copied into Settings by hand.
  record_.zlib.value = 1;
  Start();
  ASSERT_TRUE(sim::TaskExists());
  EXPECT_EQ(sim::TaskName(), u"Tavik");
  ASSERT_EQ(Notices(A1251("ZLib не работает без SASL!")), 1u);
  EXPECT_EQ(sim::Boxes()[0].flag, 0);
  sim::Pump();
  int s = sim::LastSocket();
  EXPECT_EQ(Session().link, CS_CONNECTING);
  EXPECT_EQ(sim::LastResolvedHost(), "localhost");
  EXPECT_EQ(sim::ConnectedIp(s), plat::StrToIp("127.0.0.1"));
  // The port is compared in network byte order: 5222 is 20 * 256 + 102, so the bytes are 20 and
  // 102. Copying them into port_net gives the right value whatever the byte order of the host.
  const unsigned char port[2] = {5222 >> 8, 5222 & 0xFF};
  uint16_t port_net;
  std::memcpy(&port_net, port, 2);
  EXPECT_EQ(sim::ConnectedPortNet(s), port_net);
  sim::CompleteConnect(s);
  sim::Pump();
  std::string header = sim::ClientWritten(s);
  EXPECT_NE(header.find("<stream:stream to='localhost'"), std::string::npos);
  EXPECT_NE(header.find("xml:lang='en'>"), std::string::npos);  // no version 1.0
  sim::ServerSend(s, kServerHeader);
  sim::Pump();
  EXPECT_EQ(Session().link, CS_STREAM_OPEN);
  EXPECT_EQ(Session().login, JS_AUTH_SENT);
  EXPECT_NE(sim::ClientWritten(s).find("jabber:iq:auth"), std::string::npos);
  // Counted again after the login has been sent: the warning is given once at start-up and not
  // repeated by the connect or the stream header.
  EXPECT_EQ(Notices(A1251("ZLib не работает без SASL!")), 1u);
}

TEST_F(Spine, EventsForAnotherSocketChangeNothing) {
  // s + 7 is a number the session does not hold. Each of these codes would act on the session if
  // it came with s, so the handler has to compare the socket before it looks at the code.
  int s = StartConnected();
  for (int code : {plat::ENIP_DATA_READ, plat::ENIP_BUFFER_FREE, plat::ENIP_PEER_CLOSED,
                   plat::ENIP_CLOSE_DONE, plat::ENIP_SOCK_CONNECTED})
    plat::PostMessage(plat::NETWORK_EVENT, code, s + 7);
  // A packet that comes with another socket is dropped unread.
  plat::Message m;
  m.kind = plat::NETWORK_EVENT;
  m.data1 = s + 7;
  auto rec = std::make_unique<PacketRecord>();
  rec->data = kServerHeader;
  // The length is a field of its own beside the data, and has to be set before rec is moved into
  // the message.
  rec->length = static_cast<int32_t>(rec->data.size());
  m.payload = std::move(rec);
  plat::PostMessage(std::move(m));
  // DeliverMessages runs the handlers but not the worker, so a job queued by mistake would still
  // be in the queue for the next check. Pump would have run it.
  sim::DeliverMessages();
  EXPECT_EQ(sim::WorkerQueueLength(), 0u);
  EXPECT_TRUE(sim::Boxes().empty());
  EXPECT_EQ(Session().link, CS_CONNECTING);
  EXPECT_EQ(Session().sock, s);
  EXPECT_FALSE(plat::TimerRunning(&reconnect_tmr));
}

TEST_F(Spine, PacketOfTheSocketIsProcessedAndAnswersZero) {
  int s = StartConnected();
  plat::Message m;
  m.kind = plat::NETWORK_EVENT;
  m.data1 = s;
  auto rec = std::make_unique<PacketRecord>();
  rec->data = kServerHeader;
  rec->length = static_cast<int32_t>(rec->data.size());
  m.payload = std::move(rec);
  // The handler is called directly, as its answer is lost when a message goes through the queue. A
  // packet answers 0; the plain network event below answers 1.
  EXPECT_EQ(maincsm_onmessage(m), 0);
  EXPECT_EQ(Session().link, CS_STREAM_OPEN);
  plat::Message event;
  event.kind = plat::NETWORK_EVENT;
  event.data0 = plat::NET_LINK_UP;
  EXPECT_EQ(maincsm_onmessage(event), 1);
}

TEST_F(Spine, PeerCloseByStateThenReconnectTenSecondsLater) {
  int s = StartConnected();
  // Not connected: a peer close changes nothing.
  Session_SetLink(CS_NONE);
  // The event carries the session's own socket, so it is the link state CS_NONE alone that makes
  // the handler leave the socket open.
  plat::PostMessage(plat::NETWORK_EVENT, plat::ENIP_PEER_CLOSED, s);
  sim::Pump();
  EXPECT_FALSE(sim::SocketClosed(s));

  Session_SetLink(CS_STREAM_OPEN);
  Session_SetLogin(JS_ONLINE);
  std::string bob = "bob@b.example";
  CList_AddContact(bob, "Bob", SUBSCR_BOTH, 0, 0);
  // The pointer r is read again after the close. That is valid only because losing the connection
  // marks entries unavailable and drops their status text but releases no entry.
  Resource* r = CList_AddResourceWithPresence("bob@b.example/pc", PRES_DND, "busy");
  ASSERT_NE(r, nullptr);
  sim::PeerClose(s);
  sim::Pump();
  EXPECT_TRUE(sim::SocketClosed(s));
  EXPECT_TRUE(sim::SocketShutdownCalled(s));
  // Without a connection nobody shows online; the list itself stays.
  EXPECT_EQ(r->presence, PRES_UNAVAILABLE);
  EXPECT_FALSE(r->status_text);
  EXPECT_EQ(CList_GetNumberOfOnlineUsers(), 0);
  EXPECT_NE(CList_FindContactByJID("bob@b.example"), nullptr);
  EXPECT_EQ(Session().link, CS_NONE);
  EXPECT_EQ(Session().login, JS_NONE);
  EXPECT_EQ(Session().sock, -1);
  const int resolves = sim::ResolveCalls();
  // Timers count 216 ticks to the second, so 10 s are 2160 ticks. One tick short of that nothing
  // may be looked up; the single tick added below must start exactly one lookup.
  sim::Advance(2159);
  sim::Pump();
  EXPECT_EQ(sim::ResolveCalls(), resolves);
  sim::Advance(1);
  sim::Pump();
  EXPECT_EQ(sim::ResolveCalls(), resolves + 1);
  EXPECT_NE(sim::LastSocket(), s);
  EXPECT_EQ(Session().link, CS_CONNECTING);
  EXPECT_EQ(Session().sock, sim::LastSocket());
}

TEST_F(Spine, RetryAfterTwoMinutesOnlyWithTheLinkUp) {
  // The three values are the resolver's error code, its result and the request id. Code 5 with no
  // result is a plain failure, and the code shows up in logmsg.
  sim::SetResolver({5, std::nullopt, 0});
  Start();
  sim::Pump();
  EXPECT_STREQ(logmsg, "DNR ERROR 5!");
  EXPECT_EQ(sim::ResolveCalls(), 1);
  plat::PostMessage(plat::NETWORK_EVENT, plat::NET_LINK_DOWN, 0);
  sim::Pump();
  EXPECT_EQ(is_gprs_online, 0);
  // 25920 ticks are 120 s at 216 a second. The timer runs out with the link down: no lookup is
  // made and the timer is not started again, so the retries end here.
  sim::Advance(25920);
  sim::Pump();
  EXPECT_EQ(sim::ResolveCalls(), 1);
  EXPECT_FALSE(plat::TimerRunning(&reconnect_tmr));
  // The link coming up starts nothing by itself.
  plat::PostMessage(plat::NETWORK_EVENT, plat::NET_LINK_UP, 0);
  sim::Pump();
  sim::Advance(25920 * 2);
  sim::Pump();
  EXPECT_EQ(sim::ResolveCalls(), 1);

  // A refused connect with the link up retries after 120 s.
  sim::SetResolver({0, std::vector<uint32_t>{plat::StrToIp("127.0.0.1")}, 0});
  sim::SetNextSocket({.refuse_connect = true});
  // No timer is running by now, so the attempt is started by hand. It makes lookup number 2, and
  // the retry after the refusal makes number 3.
  Do_Reconnect();
  sim::Pump();
  EXPECT_EQ(Notices("Can't connect!"), 1u);
  EXPECT_EQ(Session().sock, -1);
  sim::Advance(25919);
  sim::Pump();
  EXPECT_EQ(sim::ResolveCalls(), 2);
  sim::Advance(1);
  sim::Pump();
  EXPECT_EQ(sim::ResolveCalls(), 3);
  EXPECT_EQ(Session().link, CS_CONNECTING);
}

TEST_F(Spine, DeferredResolutionAndLateResults) {
  // A would-block answer defers the lookup: its id 77 is kept in DNR_ID, and no socket is created
  // until the event with that id comes.
  sim::SetResolver({plat::SOCK_ERR_WOULDBLOCK, std::nullopt, 77});
  Start();
  sim::Pump();
  EXPECT_EQ(DNR_ID, 77);
  EXPECT_EQ(sim::LastSocket(), -1);
  plat::PostMessage(plat::NETWORK_EVENT, plat::ENIP_DNR_DONE, 78);  // another request
  sim::Pump();
  EXPECT_EQ(sim::ResolveCalls(), 1);
  // The finished event makes the task ask the resolver a second time, and that call gets the
  // address. Hence two resolver calls for one lookup.
  sim::CompleteResolve(77, std::vector<uint32_t>{plat::StrToIp("10.0.0.9")});
  sim::Pump();
  EXPECT_EQ(sim::ResolveCalls(), 2);
  EXPECT_STREQ(logmsg, "DNR Ok, connecting...");
  EXPECT_EQ(DNR_TRIES, 0);
  EXPECT_EQ(Session().link, CS_CONNECTING);
  EXPECT_EQ(sim::ConnectedIp(Session().sock), plat::StrToIp("10.0.0.9"));
  // A result after the successful one is ignored.
  plat::PostMessage(plat::NETWORK_EVENT, plat::ENIP_DNR_DONE, 77);
  sim::Pump();
  EXPECT_EQ(sim::ResolveCalls(), 2);
}

// No step of a connect or login waits for ever: 60 s without a packet give
// the attempt up, and the reconnect rule follows.
TEST_F(Spine, SilentServerIsGivenUp) {
  // Connected, the header sent, then silence.
  int s = StartConnected();
  // The limit is 60 * 216 = 12960 ticks, tried one tick below and then exactly on it.
  sim::Advance(12959);
  sim::Pump();
  EXPECT_FALSE(sim::SocketClosed(s));
  sim::Advance(1);
  sim::Pump();
  EXPECT_TRUE(sim::SocketClosed(s));
  EXPECT_STREQ(logmsg, A1251("Нет ответа сервера"));
  EXPECT_TRUE(plat::TimerRunning(&reconnect_tmr));  // the close-done's 10 s
  sim::Advance(2160);
  sim::Pump();
  int again = sim::LastSocket();
  EXPECT_NE(again, s);

  // Packets are progress: a server that answers in time is waited for.
  sim::CompleteConnect(again);
  sim::Pump();
  // Two waits of 12000 ticks make 24000, well over the limit of 12960, but the packet between them
  // starts the count again. Without that restart the socket would be closed during the second
  // wait.
  sim::Advance(12000);
  sim::ServerSend(again, "<?xml version='1.0'?><stream:stream xmlns='jabber:client' id='1'>");
  sim::Pump();
  sim::Advance(12000);
  sim::Pump();
  EXPECT_FALSE(sim::SocketClosed(again));
}

TEST_F(Spine, SilentResolverIsRetried) {
  sim::SetResolver({201, std::nullopt, 77});  // deferred, never completed
  Start();
  sim::Pump();
  ASSERT_EQ(DNR_ID, 77);
  // After 60 s the request is dropped by setting DNR_ID to 0, and the reconnect timer takes over.
  // Without this a resolver that never answers would hold the task for good.
  sim::Advance(12960);
  sim::Pump();
  EXPECT_EQ(DNR_ID, 0);
  EXPECT_TRUE(plat::TimerRunning(&reconnect_tmr));
}

TEST_F(Spine, ResolutionAndSocketFailures) {
  sim::SetResolver({0, std::nullopt, 0});  // no result
  Start();
  sim::Pump();
  EXPECT_EQ(Notices("Host not found!"), 1u);
  // A full reconnect sets the count to 3, and the one failed lookup has taken it to 2.
  EXPECT_EQ(DNR_TRIES, 2);
  // A name that does not resolve is looked up again, as after a refusal.
  EXPECT_TRUE(plat::TimerRunning(&reconnect_tmr));

  // An empty list differs from no result: the lookup succeeded but gave nothing to connect to. No
  // notice is shown and no socket is made.
  sim::SetResolver({0, std::vector<uint32_t>{}, 0});  // no addresses
  sim::ClearBoxes();
  plat::RunInWorker(create_connect);
  sim::Pump();
  EXPECT_TRUE(sim::Boxes().empty());
  EXPECT_EQ(sim::LastSocket(), -1);

  sim::SetResolver({0, std::vector<uint32_t>{plat::StrToIp("127.0.0.1")}, 0});
  sim::SetNextSocket({.fail_create = true});
  plat::RunInWorker(create_connect);
  sim::Pump();
  EXPECT_EQ(Notices("Can't create socket, GPRS restarted!"), 1u);
  EXPECT_TRUE(sim::LinkRestarted());
  EXPECT_FALSE(plat::TimerRunning(&reconnect_tmr));

  // A dotted address is used as it is.
  record_.host_type.value = 1;
  std::strcpy(record_.host, "192.168.7.1");
  // The running task reads Settings, so the changed record is copied over it before the next
  // connect.
  std::memcpy(&Settings, &record_, sizeof record_);
  plat::RunInWorker(create_connect);
  sim::Pump();
  EXPECT_STREQ(logmsg, "Using IP address...");
  EXPECT_EQ(sim::ConnectedIp(Session().sock), plat::StrToIp("192.168.7.1"));
  // The three lookups are those of the start, the empty list and the failed socket. The dotted
  // address added none.
  EXPECT_EQ(sim::ResolveCalls(), 3);
}

TEST_F(Spine, IllegalEventsAreReported) {
  int s = StartConnected();
  plat::PostMessage(plat::NETWORK_EVENT, plat::ENIP_BUFFER_FREE1, s);  // nothing queued
  sim::Pump();
  EXPECT_EQ(Notices("Illegal ENIP_BUFFER_FREE1!"), 1u);
  EXPECT_TRUE(sim::SocketClosed(s));
  EXPECT_EQ(Session().sock, -1);  // the close came back
  // Before any connect.
  Session_SetLink(CS_NONE);
  // The session must hold socket 5, or the event would be dropped as one for another socket before
  // the link state is looked at.
  Session_SetSock(5);
  plat::PostMessage(plat::NETWORK_EVENT, plat::ENIP_DATA_READ, 5);
  // Only messages are delivered, so that the empty worker queue proves that no read was scheduled.
  sim::DeliverMessages();
  EXPECT_EQ(Notices("Illegal message ENIP_DATA_READ"), 1u);
  EXPECT_EQ(sim::WorkerQueueLength(), 0u);
}

TEST_F(Spine, ConnectedEventWhenNotConnecting) {
  int s = StartConnected();
  Session_SetLink(CS_STREAM_OPEN);
  plat::PostMessage(plat::NETWORK_EVENT, plat::ENIP_SOCK_CONNECTED, s);
  sim::Pump();
  EXPECT_EQ(Notices("Illegal message ENIP_SOCK_CONNECTED!"), 1u);
  // A second connected event must not send the stream header again, which would break the stream
  // already open.
  EXPECT_EQ(sim::ClientWritten(s), "");
}

TEST_F(Spine, PingOnlyOnlineWithAnEmptyQueueAndAfterAReconnect) {
  int s = StartConnected();
  // The session is connected but not logged in, so the 60 s time-out would close the socket long
  // before the first ping falls due at 38880 ticks, which is 180 s.
  plat::TimerStop(&Login_Timer);  // the silent server's time-out is tested on its own
  sim::Advance(38880);
  sim::Pump();
  EXPECT_EQ(sim::ClientWritten(s), "");  // not online
  EXPECT_TRUE(plat::TimerRunning(&Ping_Timer));

  Session_SetLogin(JS_ONLINE);
  // With a limit of 0 the socket takes no bytes, so the presence stays in the send queue until
  // BufferFree. The ping timer keeps running meanwhile, although that ping is left out.
  sim::SetSendLimit(s, 0);
  plat::RunInWorker([] { SendAnswer("<presence/>"); });
  sim::Pump();
  ASSERT_GT(sendq_l, 0);
  sim::Advance(38880);
  sim::Pump();
  EXPECT_EQ(sim::WorkerQueueLength(), 0u);  // bytes queued: no ping
  EXPECT_TRUE(plat::TimerRunning(&Ping_Timer));
  sim::BufferFree(s);
  sim::Pump();
  EXPECT_EQ(sim::ClientWritten(s), "<presence/>");

  sim::Advance(38880);
  sim::Pump();
  // The ping is a single space, which is allowed between stanzas and needs no answer.
  EXPECT_EQ(sim::ClientWritten(s), " ");

  // The ping goes on after a full reconnect.
  sim::PeerClose(s);
  sim::Pump();
  sim::Advance(2160);
  sim::Pump();
  int s2 = sim::LastSocket();
  ASSERT_NE(s2, s);
  sim::CompleteConnect(s2);
  sim::Pump();
  // Reading takes out what was written so far, here the new stream header, so the last check sees
  // the ping alone.
  sim::ClientWritten(s2);
  Session_SetLogin(JS_ONLINE);
  sim::Advance(38880);
  sim::Pump();
  EXPECT_EQ(sim::ClientWritten(s2), " ");
}

TEST_F(Spine, FullReconnectReleasesTheTransport) {
  int s = StartConnected();
  // The stanza is cut in the middle of its text, so its bytes are held back for the rest. Left
  // over, they would be put in front of the new connection's stream header.
  sim::ServerSend(s, "<message><body>unfini");
  sim::Pump();
  EXPECT_GT(Connection_PendingBytes(), 0u);
  EXPECT_GT(virt_buffer_len, 0);
  Session_SetCompressed(true);
  ZLib_Stream_Init = 1;
  out_bytes_count = 99;
  Active_page = 3;
  CursorPos = 4;
  plat::RunInWorker(end_socket);
  sim::Pump();
  Do_Reconnect();
  // Checked before the next Pump: the old transport must be gone by the time Do_Reconnect returns,
  // not only once the new connect runs.
  EXPECT_EQ(Connection_PendingBytes(), 0u);
  EXPECT_EQ(virt_buffer_len, 0);
  EXPECT_EQ(Session().compressed.load(), 0);
  EXPECT_EQ(ZLib_Stream_Init, 0);
  EXPECT_EQ(out_bytes_count, 0);
  EXPECT_EQ(Active_page, 1);
  EXPECT_EQ(CursorPos, 1);
  EXPECT_EQ(DNR_TRIES, 3);
  EXPECT_FALSE(plat::TimerRunning(&reconnect_tmr));
  sim::Pump();
  EXPECT_EQ(Session().link, CS_CONNECTING);
}

TEST_F(Spine, DiagnosticNotice) {
  Session_SetLogin(JS_LOGGED_IN);
  out_bytes_count = 1234;
  sendq_l = 0;
  Disp_State();
  ASSERT_EQ(sim::Boxes().size(), 1u);
  EXPECT_EQ(sim::Boxes()[0].text_1251, "Jabber_state=10\nOut bytes: 1234\nSend query len: 0");
  EXPECT_EQ(sim::Boxes()[0].flag, 0);  // A session let through without encryption says so.
  // The plaintext mark adds a fourth line to the notice; the first three stay as they were.
  Session_SetPlaintext(true);
  Disp_State();
  ASSERT_EQ(sim::Boxes().size(), 2u);
  EXPECT_EQ(sim::Boxes()[1].utf8,
            "Jabber_state=10\nOut bytes: 1234\nSend query len: 0\nБез шифрования!");
}

TEST_F(Spine, QuitAnswerAndTeardownOrder) {
  int s = StartConnected();
  Session_SetLogin(JS_ONLINE);
  // The queue is held back so that it still has data when the task closes; otherwise the order of
  // the teardown jobs could not be seen.
  sim::SetSendLimit(s, 0);
  plat::RunInWorker([] { SendAnswer("<presence type='unavailable'/>"); });
  sim::Pump();
  ASSERT_TRUE(SendQueueHasData());

  DisplayQuitQuery();
  EXPECT_EQ(sim::Boxes().back().text_1251, A1251("Покинуть Tavik?"));
  // Answer 1 keeps the task, answer 0 quits. The network message that follows each answer only
  // gives the handler a run in which it would notice Quit_Required.
  ASSERT_TRUE(sim::AnswerYesNo(1));
  plat::PostMessage(plat::NETWORK_EVENT, plat::NET_LINK_UP, 0);
  sim::DeliverMessages();
  EXPECT_FALSE(sim::TaskClosed());

  DisplayQuitQuery();
  ASSERT_TRUE(sim::AnswerYesNo(0));
  EXPECT_EQ(Quit_Required, 1);
  plat::PostMessage(plat::NETWORK_EVENT, plat::NET_LINK_UP, 0);
  sim::DeliverMessages();
  ASSERT_TRUE(sim::TaskClosed());
  EXPECT_FALSE(plat::TimerRunning(&Ping_Timer));
  EXPECT_FALSE(plat::TimerRunning(&reconnect_tmr));
  EXPECT_EQ(sim::VibraPower(), 0);
  // The socket is closed, then the queue released, then the image.
  ASSERT_EQ(sim::WorkerQueueLength(), 3u);
  // The jobs are run one at a time to check the state between them. The image goes last, as the
  // jobs before it are code of that image.
  sim::RunWorkerOne();
  EXPECT_TRUE(sim::SocketClosed(s));
  EXPECT_TRUE(SendQueueHasData());
  sim::RunWorkerOne();
  EXPECT_FALSE(SendQueueHasData());
  EXPECT_EQ(Image_Released, 0);
  sim::RunWorkerOne();
  EXPECT_EQ(Image_Released, 1);
}

// Quitting with a conversation open: the window lets go of its entry
// before the list goes, so that no redraw reads a released entry.
TEST_F(Spine, QuitWithAConversationOpenLeavesNothingDangling) {
  StartConnected();
  Session_SetLogin(JS_ONLINE);
  std::string me = My_JID;
  CList_AddContact(me, "(Me)", SUBSCR_BOTH, 0, 0);
  std::string bob = "bob@a.example";
  CList_AddContact(bob, "Bob", SUBSCR_BOTH, 0, 0);
  Resource* r = CList_FindContactByJID("bob@a.example")->resources.get();
  Display_Message_List(r);
  ASSERT_NE(Message_gui_ID, 0);
  Quit_Required = 1;
  // A message of kind 0 carries no event; it only brings the handler round to Quit_Required.
  plat::PostMessage(0, 0, 0);
  sim::DeliverMessages();
  ASSERT_TRUE(sim::TaskClosed());
  EXPECT_EQ(Resource_Ex, nullptr);
  EXPECT_EQ(Message_gui_ID, 0);
  // This redraw would read the released entry if the window had kept it. The test passes by
  // getting through it.
  plat::RedrawTop();
  sim::Pump();
}

TEST_F(Spine, ClosingTheMainScreenEndsTheTask) {
  StartConnected();
  // An id made up for the chat window. Its closing only clears Message_gui_ID; the task ends when
  // the id is maingui_id.
  Message_gui_ID = 4242;
  plat::PostMessage(plat::SCREEN_CLOSED, 4242, 0);
  sim::DeliverMessages();
  EXPECT_EQ(Message_gui_ID, 0);
  EXPECT_FALSE(sim::TaskClosed());
  plat::PostMessage(plat::SCREEN_CLOSED, maingui_id, 0);
  sim::DeliverMessages();
  EXPECT_TRUE(sim::TaskClosed());
}


TEST_F(Spine, StatusIconFollowsUnreadMessagesAndOwnPresence) {
  StartConnected();
  My_Presence = PRES_AWAY;
  // Setting My_Presence does not touch the icon. It is worked out when a message is handled, so
  // each change here is followed by one.
  plat::PostMessage(plat::NETWORK_EVENT, plat::NET_LINK_UP, 0);
  sim::DeliverMessages();
  EXPECT_EQ(sim::IdleIcon(), Roster_getIconByStatus(PRES_AWAY));
  std::string jid = "bob@localhost";
  CList_AddContact(jid, "Bob", SUBSCR_BOTH, 0, 0);
  Resource* r = CList_AddResourceWithPresence("bob@localhost/home", PRES_ONLINE, nullptr);
  ASSERT_NE(r, nullptr);
  CList_SetUnread(r, 2);
  plat::PostMessage(plat::NETWORK_EVENT, plat::NET_LINK_UP, 0);
  sim::DeliverMessages();
  EXPECT_EQ(sim::IdleIcon(), Roster_getIconByStatus(50));
  // The two icons have to differ, or the check above would pass even if the unread messages had
  // changed nothing.
  EXPECT_NE(Roster_getIconByStatus(50), Roster_getIconByStatus(PRES_AWAY));
}

// The icon is only worked out while the idle screen is on top: another
// screen over it leaves the icon as it was until the idle screen is back.
TEST_F(Spine, StatusIconOnlyWhileIdleScreenOnTop) {
  StartConnected();
  My_Presence = PRES_AWAY;
  plat::PostMessage(plat::NETWORK_EVENT, plat::NET_LINK_UP, 0);
  sim::DeliverMessages();
  ASSERT_EQ(sim::IdleIcon(), Roster_getIconByStatus(PRES_AWAY));
  sim::SetIdleScreenShown(false);
  My_Presence = PRES_DND;
  plat::PostMessage(plat::NETWORK_EVENT, plat::NET_LINK_UP, 0);
  sim::DeliverMessages();
  // The message was handled with PRES_DND already set, yet the icon still shows PRES_AWAY. It
  // takes the message after the idle screen's return to bring it up to date.
  EXPECT_EQ(sim::IdleIcon(), Roster_getIconByStatus(PRES_AWAY));
  EXPECT_FALSE(plat::IsIdleScreenOnTop());
  sim::SetIdleScreenShown(true);
  EXPECT_TRUE(plat::IsIdleScreenOnTop());
  plat::PostMessage(plat::NETWORK_EVENT, plat::NET_LINK_UP, 0);
  sim::DeliverMessages();
  EXPECT_EQ(sim::IdleIcon(), Roster_getIconByStatus(PRES_DND));
}


TEST_F(Spine, StateValuesForTheControlChannel) {
  logmsg_set(A1251("Ошибка XML-потока\nX"));
  Session_SetLink(CS_STREAM_OPEN);
  Session_SetLogin(JS_ERROR);
  auto values = Session_StateValues();
  auto get = [&](const std::string& name) {
    for (const auto& [n, v] : values)
      if (n == name) return v;
    // A name that is not in the list gives a text of its own, so it cannot be mistaken for an
    // empty value.
    return std::string("(missing)");
  };
  // The log text is held in code page 1251 and handed out as UTF-8. Its line break becomes a
  // backslash and an n, which keeps each value on one line.
  EXPECT_EQ(get("logmsg"), "Ошибка XML-потока\\nX");
  EXPECT_EQ(get("connect_state"), "2");
  EXPECT_EQ(get("Jabber_state"), "13");
  EXPECT_EQ(get("sock"), "-1");
  EXPECT_EQ(get("unread"), "0");
}


// CreateScreen is given its address, so it lives at namespace scope and stays valid after the test
// body ends.
const plat::ScreenMethods kPlainScreen = {};

TEST_F(Spine, SmartRedrawOnlyWithTheMainScreenOrTheChatOnTop) {
  StartConnected();
  int before = sim::RedrawRequests();
  SMART_REDRAW();
  EXPECT_EQ(sim::RedrawRequests(), before + 1);
  int other = plat::CreateScreen({0, 0, 239, 319}, &kPlainScreen, nullptr, "menu");
  // Counted afresh, as creating the screen may ask for a redraw itself.
  before = sim::RedrawRequests();
  SMART_REDRAW();
  EXPECT_EQ(sim::RedrawRequests(), before);
  // Only the id changes, not the screen on top. The same call that was ignored above now asks for
  // one redraw, so the decision rests on comparing the top screen with Message_gui_ID.
  Message_gui_ID = other;  // as if it were the chat window
  SMART_REDRAW();
  EXPECT_EQ(sim::RedrawRequests(), before + 1);
}

}  // namespace
