/* pkt_wlib.h  The resident bridge's client, and the driver connection built on it. */
#pragma once
#include "pktdrv/pkt.h"

#include <cstdint>

extern std::int16_t PlugVector; /* the bridge's software interrupt */

std::int16_t GetToken(std::int16_t *token);
std::int16_t FreeToken(std::int16_t token);
std::int16_t CheckVecteur(std::int16_t vect);
FARPTR GetAdrRx(void);
FARPTR GetAdrMem(void);
std::int16_t GetRealMem(FARPTR *seg, std::uint16_t npara);
std::uint16_t RealReadw(FARPTR p);
void RealWritew(FARPTR p, std::uint16_t val);
std::uint32_t RealReadl(FARPTR p);
void RealWritel(FARPTR p, std::uint32_t val);
std::int16_t FreeRealMem(FARPTR *seg);
std::int16_t TSR(std::uint16_t npara);

/* The driver connection. */
extern std::int16_t PktVect[32];
extern std::int16_t nbVect;
extern std::int16_t Pkt_Index;
extern std::int16_t Pkt_Int;
extern std::int16_t Ptoken;
extern std::int16_t Phandle;
extern std::int16_t NewRecv;
extern std::int16_t OldRecv;
extern std::int16_t Pconnect;
union MAC_ADR {
    std::uint16_t Adrw[3];
    std::uint8_t Mac[6];
};
extern union MAC_ADR MyMac;
extern FARPTR RealMem;

std::int16_t PktOpen(std::int16_t Pkt_Int, std::int16_t *token, std::int16_t *handle,
                     std::int16_t *NewRecv, std::int16_t *OldRecv);
std::int16_t PktClose(std::int16_t Pkt_Int, std::int16_t token, std::int16_t handle,
                      std::int16_t OldRecv);
std::int16_t GetStat(std::int16_t vect, std::int16_t offset, std::int16_t handle,
                     struct statistics *s);
std::int16_t GetAdrMac(std::int16_t vect, std::int16_t handle, char *buf, std::int16_t len);
