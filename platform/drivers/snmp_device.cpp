// snmp_device.cpp  The remote interface behind an snmp driver: a poller thread asks the agent
// through net-snmp and keeps its latest answer; readings copy that answer under a lock.
#include "platform/drivers/snmp_device.h"
#include "platform/drivers/driver_kind.h"
#include "platform/drivers/reading_pace.h"
#include "platform/drivers/remote_device.h"
#include "platform/drivers/unique_fd.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/large_fd_set.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cctype>
#include <condition_variable>
#include <cstdio>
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
// The ifXTable's counters are Counter64; the ifTable's Counter32, or Gauge32 as some agents
// answer them.
struct ObjectColumn {
    IfObject object;
    Table table;
    oid column;
    std::string_view name;
};
constexpr ObjectColumn kObjectColumns[] = {
    {IfObject::InOctets, Table::If, 10, "ifInOctets"},
    {IfObject::InUcastPkts, Table::If, 11, "ifInUcastPkts"},
    {IfObject::InNUcastPkts, Table::If, 12, "ifInNUcastPkts"},
    {IfObject::InDiscards, Table::If, 13, "ifInDiscards"},
    {IfObject::InErrors, Table::If, 14, "ifInErrors"},
    {IfObject::OutOctets, Table::If, 16, "ifOutOctets"},
    {IfObject::OutUcastPkts, Table::If, 17, "ifOutUcastPkts"},
    {IfObject::OutNUcastPkts, Table::If, 18, "ifOutNUcastPkts"},
    {IfObject::OutErrors, Table::If, 20, "ifOutErrors"},
    {IfObject::HCInOctets, Table::IfX, 6, "ifHCInOctets"},
    {IfObject::HCInUcastPkts, Table::IfX, 7, "ifHCInUcastPkts"},
    {IfObject::HCInMulticastPkts, Table::IfX, 8, "ifHCInMulticastPkts"},
    {IfObject::HCInBroadcastPkts, Table::IfX, 9, "ifHCInBroadcastPkts"},
    {IfObject::HCOutOctets, Table::IfX, 10, "ifHCOutOctets"},
    {IfObject::HCOutUcastPkts, Table::IfX, 11, "ifHCOutUcastPkts"},
    {IfObject::HCOutMulticastPkts, Table::IfX, 12, "ifHCOutMulticastPkts"},
    {IfObject::HCOutBroadcastPkts, Table::IfX, 13, "ifHCOutBroadcastPkts"},
};
static_assert(std::size(kObjectColumns) == std::size_t(IfObject::Count));
const ObjectColumn &column_of(IfObject o) {
    return kObjectColumns[std::size_t(o)];
}

// Each of the driver's counters, in the record's order, is the sum of some IF-MIB objects:
// the 64-bit ones, or failing those the 32-bit ones that an agent of SNMPv1 days has
// (multicast and broadcast frames together in the non-unicast count there, which IF-MIB
// later deprecated and an agent may lack).
constexpr IfObject kNone = IfObject::Count;
struct CounterObjects {
    std::array<IfObject, 3> hc;
    IfObject low, low_optional;
};
constexpr CounterObjects kCounterObjects[] = {
    {{IfObject::HCInUcastPkts, IfObject::HCInMulticastPkts, IfObject::HCInBroadcastPkts},
     IfObject::InUcastPkts,
     IfObject::InNUcastPkts},
    {{IfObject::HCOutUcastPkts, IfObject::HCOutMulticastPkts, IfObject::HCOutBroadcastPkts},
     IfObject::OutUcastPkts,
     IfObject::OutNUcastPkts},
    {{IfObject::HCInOctets, kNone, kNone}, IfObject::InOctets, kNone},
    {{IfObject::HCOutOctets, kNone, kNone}, IfObject::OutOctets, kNone},
    {{kNone, kNone, kNone}, IfObject::InErrors, kNone},
    {{kNone, kNone, kNone}, IfObject::OutErrors, kNone},
    {{kNone, kNone, kNone}, IfObject::InDiscards, kNone},
};
static_assert(std::size(kCounterObjects) == kCounterFields.size());

// The objects a counter is the sum of, as `wide` chooses them; kNone where there are fewer.
std::array<IfObject, 3> objects_of(const CounterObjects &c, bool wide) {
    if (wide) return c.hc;
    return {c.low, c.low_optional, kNone};
}

struct AuthProtocol {
    SnmpAuth auth;
    const oid *proto;
    std::size_t len;
};
struct PrivProtocol {
    SnmpPriv priv;
    const oid *proto;
    std::size_t len;
};
#define TG_PROTO(p) p, std::size(p)
const AuthProtocol kAuthProtocols[] = {
    {SnmpAuth::MD5, TG_PROTO(usmHMACMD5AuthProtocol)},
    {SnmpAuth::SHA, TG_PROTO(usmHMACSHA1AuthProtocol)},
    {SnmpAuth::SHA224, TG_PROTO(usmHMAC128SHA224AuthProtocol)},
    {SnmpAuth::SHA256, TG_PROTO(usmHMAC192SHA256AuthProtocol)},
    {SnmpAuth::SHA384, TG_PROTO(usmHMAC256SHA384AuthProtocol)},
    {SnmpAuth::SHA512, TG_PROTO(usmHMAC384SHA512AuthProtocol)},
};
const PrivProtocol kPrivProtocols[] = {
    {SnmpPriv::DES, TG_PROTO(usmDESPrivProtocol)},
    {SnmpPriv::AES, TG_PROTO(usmAESPrivProtocol)},
    {SnmpPriv::AES192, TG_PROTO(usmAES192PrivProtocol)},
    {SnmpPriv::AES256, TG_PROTO(usmAES256PrivProtocol)},
    {SnmpPriv::AES192C, TG_PROTO(usmAES192CiscoPrivProtocol)},
    {SnmpPriv::AES256C, TG_PROTO(usmAES256CiscoPrivProtocol)},
};
#undef TG_PROTO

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

// A value's type as the SMI names it, for messages.
std::string type_name(const netsnmp_variable_list *v) {
    switch (v->type) {
    case ASN_INTEGER:
        return "INTEGER " + std::to_string(*v->val.integer);
    case ASN_OCTET_STR:
        return "a STRING";
    case ASN_NULL:
        return "NULL";
    case ASN_OBJECT_ID:
        return "an OBJECT IDENTIFIER";
    case ASN_IPADDRESS:
        return "an IpAddress";
    case ASN_COUNTER:
        return "Counter32";
    case ASN_GAUGE:
        return "Gauge32";
    case ASN_TIMETICKS:
        return "TimeTicks";
    case ASN_OPAQUE:
        return "Opaque";
    case ASN_COUNTER64:
        return "Counter64";
    case SNMP_NOSUCHOBJECT:
        return "noSuchObject";
    case SNMP_NOSUCHINSTANCE:
        return "noSuchInstance";
    case SNMP_ENDOFMIBVIEW:
        return "endOfMibView";
    default:
        return "of type " + std::to_string(int(v->type));
    }
}

// A counter's value, or nullopt for an answer of another type than the object has.
std::optional<std::uint64_t> counter_value(const netsnmp_variable_list *v, Table table) {
    if (table == Table::IfX) {
        if (v->type != ASN_COUNTER64) return std::nullopt;
        return std::uint64_t(v->val.counter64->high) << 32 | std::uint32_t(v->val.counter64->low);
    }
    if (v->type != ASN_COUNTER && v->type != ASN_GAUGE) return std::nullopt;
    return std::uint64_t(std::uint32_t(*v->val.integer));
}

std::string text_of(const netsnmp_variable_list *v) {
    return std::string(reinterpret_cast<const char *>(v->val.string), v->val_len);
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
    WideCounters counters;
    MacAddress address{};
    std::uint16_t mtu = 0;
    Clock::time_point at;
    std::int64_t wall_ms = 0; // `at` on the wall clock
};

// A name of the agent's interface table: its index and its ifName (or ifDescr).
struct IfEntry {
    std::uint32_t index;
    std::string name;
};

class SnmpDevice final : public RemoteDevice {
  public:
    SnmpDevice(SnmpConfig cfg, SnmpReport report)
        : cfg_(std::move(cfg)), report_(std::move(report)), index_(cfg_.ifindex) {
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
        wake_.wait_for(lock,
                       request_timeout(kDefaultPeriod) * (cfg_.retries + 1) + milliseconds(500),
                       [&] { return polled_; });
    }

    std::string name() const override { return snmp_driver_name(cfg_); }

    // Only a lock and a copy: the network is the poller's business.
    PdError wide_counters(WideCounters &out) override {
        const Clock::time_point now = Clock::now();
        std::lock_guard lock(mutex_);
        note_reading(now);
        if (follow_period_ && next_poll_ > poll_start_ + period()) {
            next_poll_ = poll_start_ + period();
            wake_.notify_all();
        }
        std::string why;
        if (!latest_ || stale_)
            why = poll_failure_.empty() ? "no answer yet" : poll_failure_;
        else if (now - latest_->at > 2 * period())
            why = poll_failure_.empty() ? "no answer within two sampling periods" : poll_failure_;
        if (why != failure_) {
            failure_ = why;
            say(why.empty() ? "readings succeed again" : why);
        }
        if (!why.empty()) return PdError::BadCommand;
        out = latest_->counters;
        return PdError::None;
    }
    std::string failure() const override {
        std::lock_guard lock(mutex_);
        return failure_;
    }
    std::int64_t sample_time_ms() const override {
        std::lock_guard lock(mutex_);
        return latest_ ? latest_->wall_ms : -1;
    }

    MacAddress address() override {
        std::lock_guard lock(mutex_);
        return latest_ ? latest_->address : MacAddress{};
    }
    std::uint16_t mtu() override {
        std::lock_guard lock(mutex_);
        return latest_ ? latest_->mtu : 0;
    }

  private:
    static constexpr milliseconds kDefaultPeriod = ReadingPace::kDefaultPeriod;
    // Interfaces a message names when the one asked for is not there.
    static constexpr std::size_t kNamesShown = 8;

    void say(const std::string &what) const {
        const std::string line = describe(cfg_) + ": " + what;
        if (report_)
            report_(line);
        else
            std::fprintf(stderr, "%s\n", line.c_str());
    }

    // An answer that comes later than two periods is too old to be read anyway; a slow agent
    // still gets half a second, however short the period. A timeout= of the line's overrides.
    std::chrono::microseconds request_timeout(milliseconds period) const {
        if (cfg_.timeout) return *cfg_.timeout;
        return std::clamp(2 * period, milliseconds(500), milliseconds(5000));
    }

    // The period at which the counters are read.
    milliseconds period() const { return pace_.period(); }
    void note_reading(Clock::time_point now) { pace_.note(now); }

    void poll_loop(std::stop_token stop) {
        int failures = 0;
        while (!stop.stop_requested()) {
            const Clock::time_point start = Clock::now();
            milliseconds p;
            {
                std::lock_guard lock(mutex_);
                p = period();
            }
            why_.clear();
            answered_ = false;
            std::optional<Answer> answer = poll(request_timeout(p));
            failures = answer ? 0 : std::min(failures + 1, 16);
            {
                std::lock_guard lock(mutex_);
                if (answer) latest_ = answer;
                poll_failure_ = answer ? "" : why_.empty() ? "no answer" : why_;
                // An agent that answered but gave no counters has none now; one that did not
                // answer may yet be slow, and its last answer holds while it is recent.
                stale_ = !answer && answered_;
                polled_ = true;
                p = period();
                if (switched_) say(*switched_), switched_.reset();
            }
            wake_.notify_all();
            const milliseconds delay = ReadingPace::next_poll(p, failures);
            std::unique_lock lock(mutex_);
            // Readings that come faster than the poller's plan (the first ones after the open,
            // a shorter sampling time) bring the next poll forward: it comes a period after the
            // last, not the old period after it.
            poll_start_ = start;
            next_poll_ = start + delay;
            follow_period_ = failures == 0;
            while (!stop.stop_requested() && Clock::now() < next_poll_) {
                const Clock::time_point until = next_poll_;
                wake_.wait_until(lock, stop, until, [&] { return next_poll_ != until; });
            }
            follow_period_ = false;
        }
    }

    // One round with the agent; nullopt, with the reason in why_, when it fails. The session is
    // made again after a request that failed, which also starts the SNMPv3 engine discovery
    // over for an agent that restarted; the counters' objects are then chosen again, as they
    // are when the interface is looked up again, and at no other time.
    std::optional<Answer> poll(std::chrono::microseconds timeout) {
        if (!session_) {
            if (!open_session(timeout)) return std::nullopt;
            sources_.reset();
        }
        std::optional<Answer> a;
        if (index_ == 0) resolve_index();
        if (index_ != 0) a = read_interface();
        if (request_failed_) session_.reset(), request_failed_ = false;
        return a;
    }

    // What the library says went wrong, as its own tools would say it.
    std::string library_failure(int code) const {
        switch (code) {
        // An agent answers neither a wrong community nor a request it cannot decrypt.
        case SNMPERR_TIMEOUT:
            return cfg_.version != SnmpVersion::V3
                       ? "timeout (no response; an agent does not answer a wrong community)"
                   : cfg_.priv != SnmpPriv::None
                       ? "timeout (no response; an agent does not answer a wrong priv pass "
                         "phrase or protocol)"
                       : "timeout (no response)";
        case SNMPERR_BAD_ADDRESS:
            return "unknown host " + excerpt(cfg_.host);
        case SNMPERR_AUTHENTICATION_FAILURE:
        case SNMPERR_USM_AUTHENTICATIONFAILURE:
            return "authentication failure (wrong auth pass phrase or protocol)";
        case SNMPERR_UNKNOWN_USER_NAME:
        case SNMPERR_USM_UNKNOWNSECURITYNAME:
            return "unknown user name " + excerpt(cfg_.user);
        case SNMPERR_DECRYPTION_ERR:
        case SNMPERR_USM_DECRYPTIONERROR:
            return "decryption error (wrong priv pass phrase or protocol)";
        case SNMPERR_UNSUPPORTED_SEC_LEVEL:
        case SNMPERR_USM_UNSUPPORTEDSECURITYLEVEL:
            return "unsupported security level (the agent wants other auth= or priv= for " +
                   excerpt(cfg_.user) + ")";
        default: {
            std::string text = snmp_api_errstring(code);
            if (!text.empty()) text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
            return text;
        }
        }
    }

    bool open_session(std::chrono::microseconds timeout) {
        netsnmp_session s;
        snmp_sess_init(&s);
        std::string peer = cfg_.host.find(':') != std::string::npos
                               ? "udp6:[" + cfg_.host + "]:" + std::to_string(cfg_.port)
                               : "udp:" + cfg_.host + ":" + std::to_string(cfg_.port);
        s.peername = peer.data();
        s.timeout = long(timeout.count());
        s.retries = cfg_.retries;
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
                const AuthProtocol &auth =
                    *std::ranges::find(kAuthProtocols, cfg_.auth, &AuthProtocol::auth);
                s.securityAuthProto = snmp_duplicate_objid(auth.proto, auth.len);
                s.securityAuthProtoLen = auth.len;
                s.securityAuthKeyLen = USM_AUTH_KU_LEN;
                const std::string &pass = cfg_.auth_pass.reveal();
                if (generate_Ku(auth.proto, u_int(auth.len),
                                reinterpret_cast<const u_char *>(pass.data()), pass.size(),
                                s.securityAuthKey, &s.securityAuthKeyLen) != SNMPERR_SUCCESS)
                    return free_protos(s), why_ = "cannot derive the auth key", false;
                if (cfg_.priv != SnmpPriv::None) {
                    const PrivProtocol &priv =
                        *std::ranges::find(kPrivProtocols, cfg_.priv, &PrivProtocol::priv);
                    s.securityPrivProto = snmp_duplicate_objid(priv.proto, priv.len);
                    s.securityPrivProtoLen = priv.len;
                    s.securityPrivKeyLen = USM_PRIV_KU_LEN;
                    const std::string &ppass = cfg_.priv_pass.reveal();
                    if (generate_Ku(auth.proto, u_int(auth.len),
                                    reinterpret_cast<const u_char *>(ppass.data()), ppass.size(),
                                    s.securityPrivKey, &s.securityPrivKeyLen) != SNMPERR_SUCCESS)
                        return free_protos(s), why_ = "cannot derive the priv key", false;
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
        if (!session_) {
            why_ = library_failure(s.s_snmp_errno);
            // An SNMPv3 engine discovery that the agent answered is an answer.
            answered_ = s.s_snmp_errno != SNMPERR_TIMEOUT && s.s_snmp_errno != SNMPERR_BAD_ADDRESS;
        }
        return bool(session_);
    }

    static void free_protos(netsnmp_session &s) {
        SNMP_FREE(s.securityAuthProto);
        SNMP_FREE(s.securityPrivProto);
    }

    // The agent's answer (perhaps an error status), or null, with why_, when there is none.
    // It is waited for as the library's own synchronous call waits, up to the session's
    // time-out and retries, but given up at once when the device goes: a stop writes to stop_,
    // which the wait watches beside the session's socket.
    Pdu request(Pdu pdu) {
        struct Wait {
            bool done = false;
            int op = 0, report = 0; // how it ended; an SNMPv3 report's error
            Pdu answer;
        } w;
        const auto answered = [](int op, netsnmp_session *, int, netsnmp_pdu *got, void *magic) {
            // A retry sent is only news: the request is still out.
            if (op == NETSNMP_CALLBACK_OP_RESEND) return 1;
            auto *wait = static_cast<Wait *>(magic);
            wait->done = true;
            wait->op = op;
            if (op == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && got) {
                // A report (unknown user, wrong digest, ...) is the agent's refusal.
                if (got->command == SNMP_MSG_REPORT)
                    wait->report = snmpv3_get_report_type(got);
                else
                    wait->answer.reset(snmp_clone_pdu(got));
            }
            return 1;
        };
        const auto failed = [&](int code) {
            why_ = library_failure(code);
            answered_ = code != SNMPERR_TIMEOUT;
            request_failed_ = true;
            return nullptr;
        };
        if (!snmp_sess_async_send(session_.get(), pdu.get(), answered, &w)) {
            int sys = 0, code = SNMPERR_GENERR;
            char *text = nullptr;
            snmp_sess_error(session_.get(), &sys, &code, &text);
            SNMP_FREE(text);
            return failed(code);
        }
        pdu.release(); // the library's now
        netsnmp_large_fd_set fds;
        netsnmp_large_fd_set_init(&fds, FD_SETSIZE);
        bool stopped = false;
        while (!w.done && !stopped) {
            // As the library's own synchronous wait: blocking, unless a retry or the time-out
            // is due first.
            int n = 0, block = 1;
            timeval timeout{};
            NETSNMP_LARGE_FD_ZERO(&fds);
            snmp_sess_select_info2_flags(session_.get(), &n, &fds, &timeout, &block,
                                         NETSNMP_SELECT_NOALARMS);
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
        if (!w.done) {
            session_.reset();
            return failed(SNMPERR_TIMEOUT);
        }
        if (w.answer) {
            answered_ = true;
            return std::move(w.answer);
        }
        if (w.report) return failed(w.report);
        if (w.op == NETSNMP_CALLBACK_OP_TIMED_OUT) return failed(SNMPERR_TIMEOUT);
        int sys = 0, code = SNMPERR_GENERR;
        char *text = nullptr;
        snmp_sess_error(session_.get(), &sys, &code, &text);
        SNMP_FREE(text);
        return failed(code);
    }

    // One column of the interface table, walked; nullopt when a request fails.
    std::optional<std::vector<IfEntry>> walk_names(Table table, oid column) {
        const std::vector<oid> base = object_oid(table, column, 0);
        std::vector<oid> at = base;
        std::vector<IfEntry> names;
        for (int step = 0; step < 4096; ++step) {
            Pdu pdu(snmp_pdu_create(SNMP_MSG_GETNEXT));
            snmp_add_null_var(pdu.get(), at.data(), at.size());
            Pdu answer = request(std::move(pdu));
            if (!answer) return std::nullopt;
            const netsnmp_variable_list *v = answer->variables;
            // The end of the agent's objects: noSuchName in SNMPv1, endOfMibView later.
            if (answer->errstat != SNMP_ERR_NOERROR || !v || is_exception(v) ||
                v->name_length != base.size() + 1 ||
                snmp_oid_ncompare(v->name, v->name_length, base.data(), base.size(), base.size()) !=
                    0)
                break; // past the column
            if (v->type == ASN_OCTET_STR)
                names.push_back({std::uint32_t(v->name[base.size()]), text_of(v)});
            at.assign(v->name, v->name + v->name_length);
        }
        return names;
    }

    // The agent's interfaces by ifName, or ifDescr where it has no ifName.
    std::optional<std::vector<IfEntry>> interface_names() {
        auto names = walk_names(Table::IfX, kIfName);
        if (names && names->empty()) names = walk_names(Table::If, kIfDescr);
        return names;
    }

    // "lo, eth0, eth1", or with their indexes "1 lo, 2 eth0", at most kNamesShown of them.
    static std::string list(const std::vector<IfEntry> &names, bool with_index) {
        if (names.empty()) return "none";
        std::string out;
        for (std::size_t i = 0; i < std::min(names.size(), kNamesShown); ++i)
            out += (i ? ", " : "") + (with_index ? std::to_string(names[i].index) + " " : "") +
                   excerpt(names[i].name);
        if (names.size() > kNamesShown)
            out += " and " + std::to_string(names.size() - kNamesShown) + " more";
        return out;
    }

    // The index of the interface of our name: by ifName, or failing that by ifDescr.
    void resolve_index() {
        auto by_name = walk_names(Table::IfX, kIfName);
        if (!by_name) return;
        for (const IfEntry &e : *by_name)
            if (e.name == cfg_.interface) return void(index_ = e.index);
        auto by_descr = walk_names(Table::If, kIfDescr);
        if (!by_descr) return;
        for (const IfEntry &e : *by_descr)
            if (e.name == cfg_.interface) return void(index_ = e.index);
        why_ = "no interface " + excerpt(cfg_.interface) + " (the agent has " +
               list(by_name->empty() ? *by_descr : *by_name, false) + ")";
    }

    // The interface is not in the agent's table (any more): one of that name may come back
    // under another index, and its counters are chosen again when it is found.
    void interface_gone() {
        sources_.reset();
        if (!cfg_.interface.empty()) {
            index_ = 0;
            why_ = "interface " + excerpt(cfg_.interface) + " is gone from the agent";
            return;
        }
        auto names = interface_names();
        if (!names) return;
        why_ = "no interface with ifindex " + std::to_string(cfg_.ifindex) + " (the agent has " +
               list(*names, true) + ")";
    }

    std::string object_name(IfObject o) const {
        return std::string(column_of(o).name) + "." + std::to_string(index_);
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
        if (answer->errstat == SNMP_ERR_NOSUCHNAME) {
            // SNMPv1's word for an instance it does not have: asked only for objects every
            // interface has, the interface is the one missing.
            interface_gone();
            return std::nullopt;
        }
        if (answer->errstat != SNMP_ERR_NOERROR) {
            why_ = std::string("the agent answers ") + snmp_errstring(int(answer->errstat));
            return std::nullopt;
        }

        IfValues values;
        std::array<std::string, std::size_t(IfObject::Count)> wrong; // a type, for a message
        std::array<std::string, std::size_t(IfObject::Count)> missing;
        const netsnmp_variable_list *v = answer->variables;
        for (IfObject object : asked) {
            if (!v) return why_ = "the agent's answer is short", std::nullopt;
            const std::size_t i = std::size_t(object);
            if (is_exception(v)) {
                missing[i] = type_name(v);
            } else if (auto value = counter_value(v, column_of(object).table)) {
                values[i] = value;
            } else {
                values[i] = 0; // there, but not a counter: a reading that uses it fails
                wrong[i] = type_name(v);
            }
            v = v->next_variable;
        }
        if (!v || !v->next_variable) return why_ = "the agent's answer is short", std::nullopt;
        if (v->type == SNMP_NOSUCHINSTANCE || v->type == SNMP_NOSUCHOBJECT) {
            interface_gone();
            return std::nullopt;
        }
        Answer a;
        if (v->type == ASN_INTEGER && *v->val.integer > 0)
            a.mtu = std::uint16_t(std::min<long>(*v->val.integer, 0xFFFF));
        v = v->next_variable;
        if (v->type == ASN_OCTET_STR)
            std::memcpy(a.address.data(), v->val.string, std::min(v->val_len, a.address.size()));

        if (!sources_) choose_sources(values, missing);
        for (std::size_t c = 0; c < std::size(kCounterObjects); ++c)
            for (IfObject o : objects_of(kCounterObjects[c], (*sources_)[c])) {
                if (o == kNone) continue;
                const std::size_t i = std::size_t(o);
                const bool wide = column_of(o).table == Table::IfX;
                if (!wrong[i].empty())
                    return why_ = object_name(o) + " is " + wrong[i] + ", not " +
                                  (wide ? "Counter64" : "Counter32"),
                           std::nullopt;
            }
        auto counters = counters_from_if_mib(values, *sources_);
        if (!counters) {
            for (std::size_t c = 0; c < std::size(kCounterObjects) && why_.empty(); ++c)
                for (IfObject o : objects_of(kCounterObjects[c], (*sources_)[c]))
                    if (o != kNone && o != kCounterObjects[c].low_optional &&
                        !missing[std::size_t(o)].empty()) {
                        why_ = object_name(o) + " is " + missing[std::size_t(o)];
                        break;
                    }
            return std::nullopt;
        }
        a.counters = *counters;
        a.at = Clock::now();
        a.wall_ms = std::chrono::duration_cast<milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
        return a;
    }

    // Which counters come from the 64-bit objects, until the interface is looked up again or
    // the agent is lost: a 64-bit object that goes missing in between fails the readings
    // rather than switch its counter to other objects under way. A change from the last
    // choice is told once.
    void choose_sources(const IfValues &values,
                        const std::array<std::string, std::size_t(IfObject::Count)> &missing) {
        sources_ = if_sources(values);
        if (sources_ == told_sources_) return;
        told_sources_ = sources_;
        std::string which, why;
        for (std::size_t c = 0; c < std::size(kCounterObjects); ++c) {
            if (kCounterObjects[c].hc[0] == kNone || (*sources_)[c]) continue;
            which += (which.empty() ? "" : ", ") + std::string(kCounterFields[c].name);
            for (IfObject o : kCounterObjects[c].hc)
                if (why.empty() && o != kNone && !values[std::size_t(o)])
                    why = object_name(o) + " is " +
                          (missing[std::size_t(o)].empty() ? "not asked for"
                                                           : missing[std::size_t(o)]);
        }
        if (cfg_.version == SnmpVersion::V1 || which.empty()) return;
        switched_ = which + " from the 32-bit objects (" + why + ")";
    }

    const SnmpConfig cfg_;
    const SnmpReport report_;
    const UniqueFd stop_{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)}; // readable once the device goes
    // The poller's alone:
    std::uint32_t index_; // 0 until the interface's name is found
    Session session_;
    std::optional<IfSources> sources_, told_sources_;
    std::string why_;             // why the round failed
    bool answered_ = false;       // the agent answered in this round
    bool request_failed_ = false; // a request got no answer: the session is made again

    mutable std::mutex mutex_; // guards what follows
    std::condition_variable_any wake_;
    std::optional<Answer> latest_;
    std::string poll_failure_;            // why the last round failed, or empty
    bool stale_ = false;                  // the last round had an answer without counters
    std::string failure_;                 // why the last reading failed, or empty
    std::optional<std::string> switched_; // to be told: counters from the 32-bit objects
    bool polled_ = false;
    // While the poller waits for its next round after a good one: when that round started,
    // and when the next starts.
    bool follow_period_ = false;
    Clock::time_point poll_start_, next_poll_;
    ReadingPace pace_; // under mutex_

    std::jthread poller_; // last: stopped and joined before the rest goes
};

} // namespace

IfSources if_sources(const IfValues &values) {
    IfSources out{};
    for (std::size_t c = 0; c < std::size(kCounterObjects); ++c) {
        const auto &hc = kCounterObjects[c].hc;
        out[c] = hc[0] != kNone && std::ranges::all_of(hc, [&](IfObject o) {
                     return o == kNone || values[std::size_t(o)].has_value();
                 });
    }
    return out;
}

std::optional<WideCounters> counters_from_if_mib(const IfValues &values, const IfSources &sources) {
    WideCounters out;
    for (std::size_t c = 0; c < std::size(kCounterObjects); ++c) {
        const CounterObjects &objects = kCounterObjects[c];
        const bool wide = sources[c] && objects.hc[0] != kNone;
        std::uint64_t sum = 0;
        for (IfObject o : objects_of(objects, wide)) {
            if (o == kNone) continue;
            const auto &value = values[std::size_t(o)];
            if (!value && o != objects.low_optional) return std::nullopt;
            sum += value.value_or(0);
        }
        out.*kWideMembers[c] = sum;
    }
    return out;
}

std::string snmp_conflict(const SnmpConfig &a, std::string_view earlier_where,
                          const SnmpConfig &b) {
    if (a.version != SnmpVersion::V3 || b.version != SnmpVersion::V3 || a.host != b.host ||
        a.port != b.port || a.user != b.user)
        return {};
    if (a.auth == b.auth && a.priv == b.priv && a.auth_pass.reveal() == b.auth_pass.reveal() &&
        a.priv_pass.reveal() == b.priv_pass.reveal())
        return {};
    return "user " + excerpt(a.user) + " of agent " + a.host + ":" + std::to_string(a.port) +
           " has other secrets on " + std::string(earlier_where) +
           " (the SNMP library keeps one set of keys for a user of an agent)";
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

std::unique_ptr<Device> open_snmp_device(const SnmpConfig &cfg, SnmpReport report) {
    auto device = std::make_unique<SnmpDevice>(cfg, std::move(report));
    device->wait_first_poll();
    return device;
}

} // namespace platform::drivers
