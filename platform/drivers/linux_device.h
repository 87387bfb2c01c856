// linux_device.h  One Linux network interface as a packet driver's device: counters, address
// and MTU through rtnetlink, receive modes and multicasts through packet-socket memberships.
#pragma once
#include "platform/drivers/device.h"

#include <linux/if_link.h>

#include <memory>
#include <string>
#include <vector>

namespace platform::drivers {

// A Linux driver's settings in the machine file: "linux NAME".
struct LinuxConfig {
    std::string interface;
};

// Opens the interface `ifname` in the calling thread's network namespace: nullptr, and a
// message in *error (when error is not null), when it does not exist or cannot be opened.
// Later calls belong in the same namespace, since the packet sockets they open are made
// wherever the calling thread is at the time.
//
// The device reads the kernel afresh at every call; nothing is cached. When the interface
// has gone away, counters() fails with BadCommand, address() gives zeros, mtu() and
// receive_mode() give 0, and every change fails with its own error code.
// Receive modes 5 and 6 and the multicast list need a packet socket: without CAP_NET_RAW the
// device has the program's trafgram-rxmode helper hold the membership, one helper for each
// mode a handle holds and one for the list, each ended when its membership is given up. Send
// needs CAP_NET_RAW itself, set_address CAP_NET_ADMIN. Without them the call fails and nothing
// changes. Not for use from more than one thread at a time.
//
// The counters come from the kernel's short statistics answer (RTM_GETSTATS, Linux 4.7 on),
// or from the whole link record where the kernel lacks it; LinkRecord reads the record from
// the start, as on such a kernel.
enum class CounterReading { Statistics, LinkRecord };

// What an answer to the statistics request (RTM_GETSTATS) means: its totals; the whole link
// record from now on, where the kernel refuses the request or answers without the totals; or a
// failed reading.
enum class StatsAnswer { Totals, UseLinkRecord, Failed };
StatsAnswer judge_stats_answer(int error, bool found);
std::unique_ptr<Device> open_linux_device(const std::string &ifname, std::string *error,
                                          CounterReading source = CounterReading::Statistics);

// The seven counters from the kernel's totals for an interface, at full width, and as the
// driver's statistics record keeps them (their low 32 bits).
WideCounters wide_counters_from_kernel(const rtnl_link_stats64 &stats);
Counters counters_from_kernel(const rtnl_link_stats64 &stats);

// The names of the calling thread's network interfaces, in interface-index order; empty
// when rtnetlink cannot be read.
std::vector<std::string> linux_interfaces();

} // namespace platform::drivers
