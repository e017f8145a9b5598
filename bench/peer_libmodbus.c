// peer-libmodbus: a MODBUS master nobody here wrote, for comparison with the tool's poll cycle.
// Reads 14 holding registers from address 0 of station 1, back to back, for SECONDS after a
// warm-up of WARMUP seconds, and prints polls, answers, failures and polls per second. DEVICE is
// a serial device (MODBUS RTU), or modbus-tcp://HOST:PORT for libmodbus's MODBUS TCP client
// (modbus_new_tcp; the station goes out as the unit id, BAUD is not used).
//
//   peer-libmodbus DEVICE BAUD [SECONDS, 10] [WARMUP, 2]
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <modbus.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: peer-libmodbus DEVICE BAUD [SECONDS] [WARMUP]\n");
        return 2;
    }
    const int baud = atoi(argv[2]);
    const double seconds = argc > 3 ? atof(argv[3]) : 10;
    const double warmup = argc > 4 ? atof(argv[4]) : 2;

    static const char gateway[] = "modbus-tcp://";
    modbus_t* ctx = NULL;
    if (strncmp(argv[1], gateway, sizeof gateway - 1) == 0) {
        char host[256];
        snprintf(host, sizeof host, "%s", argv[1] + sizeof gateway - 1);
        char* colon = strrchr(host, ':');
        const int port = colon ? atoi(colon + 1) : 502;
        if (colon) *colon = '\0';
        ctx = modbus_new_tcp(host, port);
    } else {
        ctx = modbus_new_rtu(argv[1], baud, 'N', 8, 1);
    }
    if (ctx == NULL || modbus_set_slave(ctx, 1) != 0 ||
        modbus_set_response_timeout(ctx, 2, 0) != 0 || modbus_connect(ctx) != 0) {
        fprintf(stderr, "peer-libmodbus: %s: %s\n", argv[1], modbus_strerror(errno));
        return 1;
    }

    uint16_t registers[14];
    long polls = 0, answered = 0, failed = 0;
    const double start = now();
    double measureFrom = 0;
    for (;;) {
        const double t = now();
        if (measureFrom == 0 && t - start >= warmup) {
            measureFrom = t;
            polls = answered = failed = 0;
        }
        if (measureFrom != 0 && t - measureFrom >= seconds) break;
        ++polls;
        if (modbus_read_registers(ctx, 0, 14, registers) == 14)
            ++answered;
        else
            ++failed;
    }
    const double wall = now() - measureFrom;
    printf("polls=%ld answered=%ld failed=%ld polls_per_s=%.2f\n", polls, answered, failed,
           polls / wall);
    modbus_close(ctx);
    modbus_free(ctx);
    return 0;
}
