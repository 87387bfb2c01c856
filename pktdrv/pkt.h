/* pkt.h  Packet driver records: the counters, the parameters, the receive queue. */
#pragma once
#include "platform/dos/int86.h"

#include <cstdint>

/* The driver's counter record, seven running totals, little-endian as the driver keeps them. */
struct statistics {
    std::uint32_t packets_in;
    std::uint32_t packets_out;
    std::uint32_t bytes_in;
    std::uint32_t bytes_out;
    std::uint32_t errors_in;
    std::uint32_t errors_out;
    std::uint32_t packets_lost;
};
static_assert(sizeof(struct statistics) == 28);

#pragma pack(push, 1)
struct pparameters {
    std::uint8_t major_rev;
    std::uint8_t minor_rev;
    std::uint8_t length;
    std::uint8_t addr_len;
    std::uint16_t mtu;
    std::uint16_t multicast_aval;
    std::uint16_t rcv_bufs;
    std::uint16_t xmt_bufs;
    std::uint16_t int_num;
};
#pragma pack(pop)
static_assert(sizeof(struct pparameters) == 14);

/* Packet driver functions (AH). */
#define DRIVER_INFO 1
#define ACCESS_TYPE 2
#define RELEASE_TYPE 3
#define SEND_PKT 4
#define GET_ADDRESS 6
#define GET_PARAMETERS 10
#define AS_SEND_PKT 11
#define SET_RCV_MODE 20
#define GET_RCV_MODE 21
#define SET_MULTICAST_LIST 22
#define GET_MULTICAST_LIST 23
#define GET_STATISTICS 24
#define SET_ADDRESS 25

/* Receive modes. */
#define RCV_OFF 1
#define RCV_DIRECT 2
#define RCV_BROADCAST 3
#define RCV_MULTICAST 4
#define RCV_ALLMULTI 5
#define RCV_ALL 6

#define PKT_QSIZE 10
#define PKT_BUFLEN 1514 /* the largest Ethernet frame without its checksum */

typedef struct {
    FARPTR pbuf[PKT_QSIZE]; /* each queued frame, where the driver said it put it */
    std::int16_t len[PKT_QSIZE];
    std::int16_t ptr; /* oldest queued frame */
    std::int16_t ptw; /* slot of the next frame */
    std::int16_t nb;  /* frames queued */
} PKT_QUEUE;
