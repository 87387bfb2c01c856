// snmp_device.cpp  The remote interface behind an snmp driver: a poller thread asks the agent
// through net-snmp and keeps its latest answer; readings copy that answer under a lock.
#include "platform/drivers/snmp_device.h"

#include "platform/drivers/unique_fd.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/large_fd_set.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace platform::drivers {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Objects are addressed by number: the MIB files are not installed everywhere.
constexpr oid kIfEntry[] = {1, 3, 6, 1, 2, 1, 2, 2, 1};      // ifTable.ifEntry
constexpr oid kIfXEntry[] = {1, 3, 6, 1, 2, 1, 31, 1, 1, 1}; // ifXTable.ifXEntry
constexpr oid kIfDescr = 2, kIfMtu = 4, kIfPhysAddress = 6;  // columns of ifEntry
constexpr oid kIfName = 1;                                   // column of ifXEntry

enum class Table { If, IfX };
struct ObjectColumn {
    IfObject object;
    Table table;
    oid column;
};
constexpr ObjectColumn kObjectColumns[] = {
    {IfObject::InOctets, Table::If, 10},
    {IfObject::InUcastPkts, Table::If, 11},
    {IfObject::InNUcastPkts, Table::If, 12},
    {IfObject::InDiscards, Table::If, 13},
    {IfObject::InErrors, Table::If, 14},
    {IfObject::OutOctets, Table::If, 16},
    {IfObject::OutUcastPkts, Table::If, 17},
    {IfObject::OutNUcastPkts, Table::If, 18},
    {IfObject::OutErrors, Table::If, 20},
    {IfObject::HCInOctets, Table::IfX, 6},
    {IfObject::HCInUcastPkts, Table::IfX, 7},
    {IfObject::HCInMulticastPkts, Table::IfX, 8},
    {IfObject::HCInBroadcastPkts, Table::IfX, 9},
    {IfObject::HCOutOctets, Table::IfX, 10},
    {IfObject::HCOutUcastPkts, Table::IfX, 11},
    {IfObject::HCOutMulticastPkts, Table::IfX, 12},
    {IfObject::HCOutBroadcastPkts, Table::IfX, 13},
};

// Each of the driver's counters is the sum of some IF-MIB objects: the 64-bit ones, or
// failing those the 32-bit ones that an agent of SNMPv1 days has (multicast and broadcast
// frames together in the non-unicast count there).
constexpr IfObject kNone = IfObject::Count;
struct CounterObjects {
    std::uint32_t Counters::*ours;
    std::array<IfObject, 3> hc;
    std::array<IfObject, 2> low;
};
constexpr CounterObjects kCounterObjects[] = {
    {&Counters::packets_in,
     {IfObject::HCInUcastPkts, IfObject::HCInMulticastPkts, IfObject::HCInBroadcastPkts},
     {IfObject::InUcastPkts, IfObject::InNUcastPkts}},
    {&Counters::packets_out,
     {IfObject::HCOutUcastPkts, IfObject::HCOutMulticastPkts, IfObject::HCOutBroadcastPkts},
     {IfObject::OutUcastPkts, IfObject::OutNUcastPkts}},
    {&Counters::bytes_in, {IfObject::HCInOctets, kNone, kNone}, {IfObject::InOctets, kNone}},
    {&Counters::bytes_out, {IfObject::HCOutOctets, kNone, kNone}, {IfObject::OutOctets, kNone}},
    {&Counters::errors_in, {kNone, kNone, kNone}, {IfObject::InErrors, kNone}},
    {&Counters::errors_out, {kNone, kNone, kNone}, {IfObject::OutErrors, kNone}},
    {&Counters::packets_lost, {kNone, kNone, kNone}, {IfObject::InDiscards, kNone}},
};

struct AuthProtocol {
    SnmpAuth auth;
    const oid *proto;
};
struct PrivProtocol {
    SnmpPriv priv;
    const oid *proto;
};
const AuthProtocol kAuthProtocols[] = {
    {SnmpAuth::MD5, usmHMACMD5AuthProtocol},
    {SnmpAuth::SHA, usmHMACSHA1AuthProtocol},
    {SnmpAuth::SHA224, usmHMAC128SHA224AuthProtocol},
    {SnmpAuth::SHA256, usmHMAC192SHA256AuthProtocol},
    {SnmpAuth::SHA384, usmHMAC256SHA384AuthProtocol},
    {SnmpAuth::SHA512, usmHMAC384SHA512AuthProtocol},
};
const PrivProtocol kPrivProtocols[] = {
    {SnmpPriv::DES, usmDESPrivProtocol},
    {SnmpPriv::AES, usmAESPrivProtocol},
};
constexpr std::size_t kProtoLen = 10; // every USM protocol OID has ten arcs

// The library keeps global state: it is set up once, reads no configuration or state files
// of the host's, writes none, and says nothing on the terminal. Opening a session touches
// the security module's global user table, so opens take turns.
std::mutex &library_mutex() {
    static std::mutex m;
    return m;
}

void init_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_NO_TOKEN_WARNINGS, 1);
        netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_EMERG);
        init_snmp("trafgram");
    });
}

std::vector<oid> object_oid(Table table, oid column, std::uint32_t index) {
    std::vector<oid> name;
    if (table == Table::If)
        name.assign(std::begin(kIfEntry), std::end(kIfEntry));
    else
        name.assign(std::begin(kIfXEntry), std::end(kIfXEntry));
    name.push_back(column);
    if (index) name.push_back(index);
    return name;
}

bool is_exception(const netsnmp_variable_list *v) {
    return v->type == SNMP_NOSUCHOBJECT || v->type == SNMP_NOSUCHINSTANCE ||
           v->type == SNMP_ENDOFMIBVIEW;
}

std::optional<std::uint64_t> counter_value(const netsnmp_variable_list *v) {
    switch (v->type) {
    case ASN_COUNTER64:
        return std::uint64_t(v->val.counter64->high) << 32 | std::uint32_t(v->val.counter64->low);
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_INTEGER:
        return std::uint64_t(std::uint32_t(*v->val.integer));
    default:
        return std::nullopt;
    }
}

struct SessionClose {
    void operator()(void *s) const { snmp_sess_close(s); }
};
using Session = std::unique_ptr<void, SessionClose>;

struct PduFree {
    void operator()(netsnmp_pdu *p) const { snmp_free_pdu(p); }
};
using Pdu = std::unique_ptr<netsnmp_pdu, PduFree>;

// What the agent last said about the interface.
struct Answer {
    Counters counters;
    MacAddress address{};
    std::uint16_t mtu = 0;
    Clock::time_point at;
};

class SnmpDevice final : public Device {
  public:
    explicit SnmpDevice(SnmpConfig cfg) : cfg_(std::move(cfg)), index_(cfg_.ifindex) {
        init_library();
        poller_ = std::jthread([this](std::stop_token stop) { poll_loop(stop); });
    }
    ~SnmpDevice() override {
        poller_.request_stop();
        wake_.notify_all();
        // A request out to the agent is given up too, rather than waited for.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(stop_.get(), &one, sizeof one);
    }

    // Until the first poll is through, or a little longer than one request may take.
    void wait_first_poll() {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, request_timeout(kDefaultPeriod) + milliseconds(500),
                       [&] { return polled_; });
    }

    std::string name() const override { return snmp_driver_name(cfg_); }

    // Only a lock and a copy: the network is the poller's business.
    PdError counters(Counters &out) override {
        const Clock::time_point now = Clock::now();
        std::lock_guard lock(mutex_);
        note_reading(now);
        if (!latest_ || now - latest_->at > 2 * period()) return PdError::BadCommand;
        out = latest_->counters;
        return PdError::None;
    }

    MacAddress address() override {
        std::lock_guard lock(mutex_);
        return latest_ ? latest_->address : MacAddress{};
    }
    std::uint16_t mtu() override {
        std::lock_guard lock(mutex_);
        return latest_ ? latest_->mtu : 0;
    }

    PdError set_address(const MacAddress &) override { return PdError::CantSet; }
    int receive_mode() override { return kRcvBroadcast; }
    // Only what the agent's interface does anyway: it cannot be told to listen to more.
    PdError set_receive_mode(int, int mode) override {
        return mode == kRcvBroadcast ? PdError::None : PdError::BadMode;
    }
    void release(int) override {}
    PdError send(std::span<const std::uint8_t>) override { return PdError::CantSend; }
    PdError set_multicast_list(std::span<const MacAddress> list) override {
        return list.empty() ? PdError::None : PdError::NoMulticast;
    }

  private:
    static constexpr milliseconds kDefaultPeriod{1000};
    static constexpr milliseconds kShortestPeriod{50}, kLongestPeriod{600'000};
    static constexpr milliseconds kLongestBackOff{5000};
    static constexpr std::size_t kIntervals = 5;

    // An answer that comes later than two periods is too old to be read anyway; a slow agent
    // still gets half a second, however short the period.
    static milliseconds request_timeout(milliseconds period) {
        return std::clamp(2 * period, milliseconds(500), milliseconds(5000));
    }

    // The period at which the counters are read: the median of the last few intervals
    // between readings, so that one extra reading (a look at the statistics) moves it little.
    milliseconds period() const {
        if (intervals_count_ == 0) return kDefaultPeriod;
        std::array<milliseconds, kIntervals> sorted{};
        std::copy_n(intervals_.begin(), intervals_count_, sorted.begin());
        const auto middle = sorted.begin() + intervals_count_ / 2;
        std::nth_element(sorted.begin(), middle, sorted.begin() + intervals_count_);
        return std::clamp(*middle, kShortestPeriod, kLongestPeriod);
    }

    void note_reading(Clock::time_point now) {
        if (last_reading_) {
            intervals_[intervals_next_] =
                std::chrono::duration_cast<milliseconds>(now - *last_reading_);
            intervals_next_ = (intervals_next_ + 1) % kIntervals;
            intervals_count_ = std::min(intervals_count_ + 1, kIntervals);
        }
        last_reading_ = now;
    }

    void poll_loop(std::stop_token stop) {
        int failures = 0;
        while (!stop.stop_requested()) {
            const Clock::time_point start = Clock::now();
            milliseconds p;
            {
                std::lock_guard lock(mutex_);
                p = period();
            }
            std::optional<Answer> answer = poll(request_timeout(p));
            failures = answer ? 0 : std::min(failures + 1, 16);
            {
                std::lock_guard lock(mutex_);
                if (answer) latest_ = answer;
                polled_ = true;
                p = period();
            }
            wake_.notify_all();
            // After a failure the agent is asked less and less often, but at least every few
            // seconds (or every period, when that is longer), so that it is found again soon.
            milliseconds delay = p;
            if (failures > 0)
                delay = std::min(p * (1 << std::min(failures, 10)), std::max(p, kLongestBackOff));
            std::unique_lock lock(mutex_);
            wake_.wait_until(lock, stop, start + delay, [] { return false; });
        }
    }

    // One round with the agent; nullopt when it fails. The session is made again after any
    // failure, which also starts the SNMPv3 engine discovery over for an agent that restarted.
    std::optional<Answer> poll(milliseconds timeout) {
        if (!session_ && !open_session(timeout)) return std::nullopt;
        std::optional<Answer> a;
        if (index_ == 0 && !cfg_.interface.empty()) resolve_index();
        if (index_ != 0) a = read_interface();
        if (!a) session_.reset();
        return a;
    }

    bool open_session(milliseconds timeout) {
        netsnmp_session s;
        snmp_sess_init(&s);
        std::string peer = cfg_.host.find(':') != std::string::npos
                               ? "udp6:[" + cfg_.host + "]:" + std::to_string(cfg_.port)
                               : "udp:" + cfg_.host + ":" + std::to_string(cfg_.port);
        s.peername = peer.data();
        s.timeout = long(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
        s.retries = 0;
        std::string community = cfg_.community.reveal(), user = cfg_.user;
        switch (cfg_.version) {
        case SnmpVersion::V1:
        case SnmpVersion::V2c:
            s.version = cfg_.version == SnmpVersion::V1 ? SNMP_VERSION_1 : SNMP_VERSION_2c;
            s.community = reinterpret_cast<u_char *>(community.data());
            s.community_len = community.size();
            break;
        case SnmpVersion::V3: {
            s.version = SNMP_VERSION_3;
            s.securityName = user.data();
            s.securityNameLen = user.size();
            s.securityLevel = cfg_.priv != SnmpPriv::None   ? SNMP_SEC_LEVEL_AUTHPRIV
                              : cfg_.auth != SnmpAuth::None ? SNMP_SEC_LEVEL_AUTHNOPRIV
                                                            : SNMP_SEC_LEVEL_NOAUTH;
            if (cfg_.auth != SnmpAuth::None) {
                const oid *auth =
                    std::ranges::find(kAuthProtocols, cfg_.auth, &AuthProtocol::auth)->proto;
                s.securityAuthProto = snmp_duplicate_objid(auth, kProtoLen);
                s.securityAuthProtoLen = kProtoLen;
                s.securityAuthKeyLen = USM_AUTH_KU_LEN;
                const std::string &pass = cfg_.auth_pass.reveal();
                if (generate_Ku(auth, kProtoLen, reinterpret_cast<const u_char *>(pass.data()),
                                pass.size(), s.securityAuthKey,
                                &s.securityAuthKeyLen) != SNMPERR_SUCCESS)
                    return free_protos(s), false;
                if (cfg_.priv != SnmpPriv::None) {
                    const oid *priv =
                        std::ranges::find(kPrivProtocols, cfg_.priv, &PrivProtocol::priv)->proto;
                    s.securityPrivProto = snmp_duplicate_objid(priv, kProtoLen);
                    s.securityPrivProtoLen = kProtoLen;
                    s.securityPrivKeyLen = USM_PRIV_KU_LEN;
                    const std::string &ppass = cfg_.priv_pass.reveal();
                    if (generate_Ku(auth, kProtoLen, reinterpret_cast<const u_char *>(ppass.data()),
                                    ppass.size(), s.securityPrivKey,
                                    &s.securityPrivKeyLen) != SNMPERR_SUCCESS)
                        return free_protos(s), false;
                }
            }
            break;
        }
        }
        {
            std::lock_guard lock(library_mutex());
            session_.reset(snmp_sess_open(&s));
        }
        free_protos(s);
        // The keys are copied into the session; the stack copy goes.
        std::memset(s.securityAuthKey, 0, sizeof s.securityAuthKey);
        std::memset(s.securityPrivKey, 0, sizeof s.securityPrivKey);
        return bool(session_);
    }

    static void free_protos(netsnmp_session &s) {
        SNMP_FREE(s.securityAuthProto);
        SNMP_FREE(s.securityPrivProto);
    }

    // One request and its answer, waited for as the library's own synchronous call waits,
    // up to the session's time-out, but given up at once when the device goes: a stop writes
    // to stop_, which the wait watches with the session's socket.
    Pdu request(Pdu pdu) {
        struct Wait {
            bool done = false;
            Pdu answer;
        } w;
        const auto answered = [](int op, netsnmp_session *, int, netsnmp_pdu *got, void *magic) {
            auto *wait = static_cast<Wait *>(magic);
            wait->done = true;
            if (op == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && got)
                wait->answer.reset(snmp_clone_pdu(got));
            return 1;
        };
        if (!snmp_sess_async_send(session_.get(), pdu.get(), answered, &w)) return nullptr;
        pdu.release(); // the library's now
        netsnmp_large_fd_set fds;
        netsnmp_large_fd_set_init(&fds, FD_SETSIZE);
        bool stopped = false;
        while (!w.done && !stopped) {
            int n = 0, block = 0;
            timeval timeout{};
            NETSNMP_LARGE_FD_ZERO(&fds);
            snmp_sess_select_info2(session_.get(), &n, &fds, &timeout, &block);
            NETSNMP_LARGE_FD_SET(stop_.get(), &fds);
            n = std::max(n, stop_.get() + 1);
            const int ready =
                netsnmp_large_fd_set_select(n, &fds, nullptr, nullptr, block ? nullptr : &timeout);
            if (ready < 0 && errno != EINTR) break;
            if (ready > 0 && NETSNMP_LARGE_FD_ISSET(stop_.get(), &fds))
                stopped = true;
            else if (ready > 0)
                snmp_sess_read2(session_.get(), &fds);
            else if (ready == 0)
                snmp_sess_timeout(session_.get());
        }
        netsnmp_large_fd_set_cleanup(&fds);
        // Closing the session drops a request still out; its callback is told while w lives.
        if (!w.done) session_.reset();
        if (!w.answer || w.answer->errstat != SNMP_ERR_NOERROR) return nullptr;
        return std::move(w.answer);
    }

    // The index of the interface of our name: by ifName, or failing that by ifDescr.
    void resolve_index() {
        for (auto [table, column] :
             {std::pair{Table::IfX, kIfName}, std::pair{Table::If, kIfDescr}}) {
            const std::vector<oid> base = object_oid(table, column, 0);
            std::vector<oid> at = base;
            for (int step = 0; step < 4096; ++step) {
                Pdu pdu(snmp_pdu_create(SNMP_MSG_GETNEXT));
                snmp_add_null_var(pdu.get(), at.data(), at.size());
                Pdu answer = request(std::move(pdu));
                if (!answer || !answer->variables) return; // no answer: try again at the next poll
                const netsnmp_variable_list *v = answer->variables;
                if (is_exception(v) || v->name_length != base.size() + 1 ||
                    snmp_oid_ncompare(v->name, v->name_length, base.data(), base.size(),
                                      base.size()) != 0)
                    break; // past the column
                if (v->type == ASN_OCTET_STR &&
                    std::string_view(reinterpret_cast<const char *>(v->val.string), v->val_len) ==
                        cfg_.interface) {
                    index_ = std::uint32_t(v->name[base.size()]);
                    return;
                }
                at.assign(v->name, v->name + v->name_length);
            }
        }
    }

    std::optional<Answer> read_interface() {
        Pdu pdu(snmp_pdu_create(SNMP_MSG_GET));
        std::vector<IfObject> asked;
        for (const ObjectColumn &c : kObjectColumns) {
            // An SNMPv1 agent refuses the whole request for one object it lacks, and none has
            // the 64-bit objects.
            if (c.table == Table::IfX && cfg_.version == SnmpVersion::V1) continue;
            std::vector<oid> name = object_oid(c.table, c.column, index_);
            snmp_add_null_var(pdu.get(), name.data(), name.size());
            asked.push_back(c.object);
        }
        for (oid column : {kIfMtu, kIfPhysAddress}) {
            std::vector<oid> name = object_oid(Table::If, column, index_);
            snmp_add_null_var(pdu.get(), name.data(), name.size());
        }
        Pdu answer = request(std::move(pdu));
        if (!answer) return std::nullopt;

        IfValues values;
        const netsnmp_variable_list *v = answer->variables;
        for (IfObject object : asked) {
            if (!v) return std::nullopt;
            if (!is_exception(v)) values[std::size_t(object)] = counter_value(v);
            v = v->next_variable;
        }
        Answer a;
        if (!v || !v->next_variable) return std::nullopt;
        if (v->type == SNMP_NOSUCHINSTANCE || v->type == SNMP_NOSUCHOBJECT) {
            // The interface is gone: one of that name may come back under another index.
            if (!cfg_.interface.empty()) index_ = 0;
            return std::nullopt;
        }
        if (auto mtu = counter_value(v))
            a.mtu = std::uint16_t(std::min<std::uint64_t>(*mtu, 0xFFFF));
        v = v->next_variable;
        if (v->type == ASN_OCTET_STR)
            std::memcpy(a.address.data(), v->val.string, std::min(v->val_len, a.address.size()));
        auto counters = counters_from_if_mib(values);
        if (!counters) return std::nullopt;
        a.counters = *counters;
        a.at = Clock::now();
        return a;
    }

    const SnmpConfig cfg_;
    const UniqueFd stop_{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)}; // readable once the device goes
    std::uint32_t index_; // 0 until the interface's name is found; the poller's alone
    Session session_;     // the poller's alone

    std::mutex mutex_; // guards what follows
    std::condition_variable_any wake_;
    std::optional<Answer> latest_;
    bool polled_ = false;
    std::optional<Clock::time_point> last_reading_;
    std::array<milliseconds, kIntervals> intervals_{};
    std::size_t intervals_next_ = 0, intervals_count_ = 0;

    std::jthread poller_; // last: stopped and joined before the rest goes
};

} // namespace

std::optional<Counters> counters_from_if_mib(const IfValues &values) {
    auto has = [&](IfObject o) { return o == kNone || values[std::size_t(o)].has_value(); };
    auto value = [&](IfObject o) { return o == kNone ? 0 : values[std::size_t(o)].value_or(0); };
    Counters out;
    for (const CounterObjects &c : kCounterObjects) {
        std::uint64_t sum = 0;
        if (c.hc[0] != kNone && std::ranges::all_of(c.hc, has)) {
            for (IfObject o : c.hc)
                sum += value(o);
        } else if (std::ranges::any_of(c.low, [&](IfObject o) { return o != kNone && has(o); })) {
            for (IfObject o : c.low)
                sum += value(o);
        } else {
            return std::nullopt;
        }
        out.*c.ours = std::uint32_t(sum);
    }
    return out;
}

std::string describe(const SnmpConfig &cfg) {
    static constexpr const char *kVersions[] = {"v1", "v2c", "v3"};
    std::string out = "agent " + cfg.host + ":" + std::to_string(cfg.port) + " ";
    out += cfg.interface.empty() ? "ifindex " + std::to_string(cfg.ifindex)
                                 : "interface \"" + cfg.interface + "\"";
    out += std::string(" (") + kVersions[int(cfg.version)];
    if (cfg.version == SnmpVersion::V3) out += " user " + cfg.user;
    return out + ")";
}

std::string snmp_driver_name(const SnmpConfig &cfg) {
    return cfg.interface.empty() ? "ifindex " + std::to_string(cfg.ifindex) : cfg.interface;
}

std::unique_ptr<Device> open_snmp_device(const SnmpConfig &cfg) {
    auto device = std::make_unique<SnmpDevice>(cfg);
    device->wait_first_poll();
    return device;
}

} // namespace platform::drivers
