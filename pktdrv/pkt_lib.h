/* pkt_lib.h  Packet driver calls, the receive queue and its receiver. */
#pragma once
#include "pktdrv/pkt.h"

#include <cstdint>

extern char Pkt_Derr;   /* error code of the last call that failed */
extern char Pkt_sig[9]; /* "PKT DRVR" */

extern char Buffer[PKT_QSIZE][PKT_BUFLEN];
extern PKT_QUEUE Pkt_Queue;
/* The driver's registers as the receiver entry saved them. */
extern std::uint16_t RAX, RBX, RCX, RSI, RDI, RDS, RES;

std::int16_t Pkt_Fct(std::int16_t intno, std::int16_t handle, char num);
std::int16_t set_rcv_mode(std::int16_t intno, std::int16_t handle, std::int16_t mode);
std::int16_t get_rcv_mode(std::int16_t intno, std::int16_t handle, std::int16_t *mode);
std::int16_t get_address(std::int16_t intno, std::int16_t handle, FARPTR buf, std::int16_t len);
std::int16_t access_type(std::int16_t intno, std::int16_t if_class, std::int16_t if_type,
                         std::int16_t if_number, FARPTR type, std::uint16_t typelen,
                         FARPTR receiver);
std::int16_t driver_info(std::int16_t intno, std::int16_t handle, std::int16_t *version,
                         std::int16_t *class_, std::int16_t *type, std::int16_t *number,
                         std::int16_t *basic);
std::int16_t get_statistics(std::int16_t intno, std::int16_t handle, struct statistics *psat);
std::int16_t get_parameters(std::int16_t intno, std::int16_t handle, struct pparameters *p);
std::int16_t set_address(std::int16_t intno, std::int16_t handle, FARPTR buf, std::int16_t len);
std::int16_t send_pkt(std::int16_t intno, FARPTR buffer, std::uint16_t length);
std::int16_t as_send_pkt(std::int16_t intno, FARPTR buffer, std::uint16_t length);
std::int16_t set_multicast_list(std::int16_t intno, FARPTR buffer, std::int16_t length);
std::int16_t get_multicast_list(std::int16_t intno, char *buffer, std::int16_t *length);
std::int16_t Look_For_Pkt_Driver(void);

std::int16_t Put_In_Queue(FARPTR pbuf, std::int16_t len);
std::int16_t Get_From_Queue(FARPTR *p, FARPTR *pr, std::int16_t *len);
std::int16_t Free_Queue(void);
void RECEIVER(void);
/* The far entry a driver calls back: its registers come in and go back out through r and s. */
void RECEIVER_ASM(union REGS *r, struct SREGS *s);
