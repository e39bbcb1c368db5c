// The connect targets of an attempt (see srv.h). Cost: two cached look-ups
// per attempt, a few records each.
#include "core/srv.h"

#include <algorithm>
#include <random>

#include "core/settings.h"
#include "xml/text_codec.h"

namespace {

// Tells Srv_Prepare where to go on when it is called again. An Asked phase is entered before its
// look-up and lasts until that is answered.
enum class Phase : uint8_t { Start, AskedTls, AskedPlain, Ready };

// The targets are complete, and next is meaningful, only in the phase Ready.
struct Plan {
  Phase phase = Phase::Start;
  std::vector<ConnectTarget> targets;
  size_t next = 0;
};

Plan plan;
std::function<uint32_t(uint32_t)> pick_fn;

// Both ends are included, as Srv_Order expects of a pick.
uint32_t DefaultPick(uint32_t n) {
  static std::minstd_rand rng{std::random_device{}()};
  return std::uniform_int_distribution<uint32_t>(0, n)(rng);
}

// Appends, so the order of the calls is the order in which the targets are tried.
void AddAll(const std::optional<std::vector<plat::SrvTarget>>& records, ConnectTarget::Tls tls) {
  if (!records) return;
  const auto& pick = pick_fn ? pick_fn : std::function<uint32_t(uint32_t)>(DefaultPick);
  for (auto& r : Srv_Order(*records, pick))
    plan.targets.push_back(ConnectTarget{std::move(r.host), r.port, tls});
}

// One SRV look-up; false while its answer is awaited.
bool AskSrv(const std::string& name, ConnectTarget::Tls tls, int* req_id) {
  std::optional<std::vector<plat::SrvTarget>> records;
  int id = 0;
  int rc = plat::AsyncResolveSrv(name.c_str(), &records, &id);
  // Only a would-block with a request id is waited for; without an id there is no answer to match,
  // and the look-up counts as finished.
  if ((rc == plat::SOCK_ERR_WOULDBLOCK || rc == plat::SOCK_ERR_WOULDBLOCK2) && id != 0) {
    *req_id = id;
    return false;
  }
  // A failed look-up adds nothing and still counts as done, so the attempt goes on to the next
  // source of targets.
  if (rc == 0) AddAll(records, tls);
  return true;
}

}  // namespace

std::vector<plat::SrvTarget> Srv_Order(std::vector<plat::SrvTarget> records,
                                       const std::function<uint32_t(uint32_t)>& pick) {
  // Runs before the final dots are cut, since a host of "." would otherwise become empty after the
  // check.
  records.erase(std::remove_if(records.begin(), records.end(),
                               [](const plat::SrvTarget& r) {
                                 return r.host.empty() || r.host == "." || r.port == 0;
                               }),
                records.end());
  for (auto& r : records)
    if (!r.host.empty() && r.host.back() == '.') r.host.pop_back();
  std::stable_sort(records.begin(), records.end(),
                   [](const auto& a, const auto& b) { return a.priority < b.priority; });
  std::vector<plat::SrvTarget> out;
  out.reserve(records.size());
  size_t i = 0;
  while (i < records.size()) {
    size_t end = i;
    while (end < records.size() && records[end].priority == records[i].priority) ++end;
    // Records of weight 0 first, so that they have a small chance of being
    // drawn early; then draw by running sums of the weights.
    std::vector<plat::SrvTarget> group(records.begin() + i, records.begin() + end);
    std::stable_partition(group.begin(), group.end(),
                          [](const auto& r) { return r.weight == 0; });
    // With weights 0, 10 and 30 the total is 40: a draw of 0 takes the first record, 1 to 10 the
    // second, 11 to 40 the third. The chosen one leaves the group, so the next total is smaller.
    while (!group.empty()) {
      uint32_t total = 0;
      for (const auto& r : group) total += r.weight;
      uint32_t draw = pick(total);
      uint32_t sum = 0;
      // The last record is taken if a pick returns more than the total.
      size_t chosen = group.size() - 1;
      for (size_t k = 0; k < group.size(); ++k) {
        sum += group[k].weight;
        if (sum >= draw) {
          chosen = k;
          break;
        }
      }
      out.push_back(std::move(group[chosen]));
      group.erase(group.begin() + static_cast<long>(chosen));
    }
    i = end;
  }
  return out;
}

bool Srv_Wanted(const std::string& host_setting, const std::string& server) {
  return host_setting.empty() || stricmp(host_setting.c_str(), server.c_str()) == 0;
}

// May be called several times for one attempt: each call goes on from the stored phase, and once
// Ready it leaves the list and the position alone.
bool Srv_Prepare(int* req_id) {
  *req_id = 0;
  if (plan.phase == Phase::Ready) return true;
  const std::string server = SettingText(JABBER_SERVER);
  const std::string host = SettingText(JABBER_HOST);
  const uint16_t port = static_cast<uint16_t>(JABBER_PORT);
  // An IP address, a host of its own or an empty server name leaves nothing to look up.
  if (IS_IP || !Srv_Wanted(host, server) || server.empty()) {
    plan.targets = {ConnectTarget{host, port, ConnectTarget::Tls::ByPort}};
    plan.phase = Phase::Ready;
    return true;
  }
  if (plan.phase == Phase::Start) {
    plan.targets.clear();
    plan.phase = Phase::AskedTls;
  }
  if (plan.phase == Phase::AskedTls) {
    // While the answer is awaited the phase stays, so the next call asks for the same name again.
    // Records are added only with the answer, so none is added twice.
    if (!AskSrv("_xmpps-client._tcp." + server, ConnectTarget::Tls::Direct, req_id)) return false;
    plan.phase = Phase::AskedPlain;
  }
  if (plan.phase == Phase::AskedPlain) {
    if (!AskSrv("_xmpp-client._tcp." + server, ConnectTarget::Tls::Never, req_id)) return false;
  }
  // Last the name itself, as a server without SRV records is reached.
  plan.targets.push_back(ConnectTarget{server, port, ConnectTarget::Tls::ByPort});
  plan.next = 0;
  plan.phase = Phase::Ready;
  return true;
}

// The pointer leads into the plan's list and is invalid after Srv_Clear, which Srv_Advance also
// calls at the end of the list.
const ConnectTarget* Srv_Current() {
  if (plan.phase != Phase::Ready || plan.next >= plan.targets.size()) return nullptr;
  return &plan.targets[plan.next];
}

bool Srv_Advance() {
  // With three targets this succeeds twice; the third call clears the plan, and the next
  // Srv_Prepare looks up afresh.
  if (plan.phase == Phase::Ready && plan.next + 1 < plan.targets.size()) {
    ++plan.next;
    return true;
  }
  Srv_Clear();
  return false;
}

void Srv_Clear() { plan = Plan{}; }

// Kept outside the plan, so Srv_Clear does not remove it; an empty function brings back
// DefaultPick.
void Srv_SetPick(std::function<uint32_t(uint32_t)> pick) { pick_fn = std::move(pick); }
