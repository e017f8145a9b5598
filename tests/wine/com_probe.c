/* Reads the module's 14 channels through a Windows COM port with nothing but CreateFile,
 * SetCommState, WriteFile and a blocking ReadFile: shows whether a COM port itself carries the
 * exchange where the Qt program's overlapped reads do not (Wine on a pseudo-terminal).
 *   com_probe COM3        exit 0: a whole answer with a good check code */
#include <windows.h>
#include <stdio.h>
#include <string.h>

static unsigned crc16(const unsigned char* p, int n) {
    unsigned crc = 0xFFFF;
    for (int i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

int main(int argc, char** argv) {
    char path[64];
    snprintf(path, sizeof path, "\\\\.\\%s", argc > 1 ? argv[1] : "COM3");
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        printf("open %s failed: error %lu\n", path, GetLastError());
        return 2;
    }
    DCB dcb;
    memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    GetCommState(h, &dcb);
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    if (!SetCommState(h, &dcb)) printf("SetCommState: error %lu (going on)\n", GetLastError());
    COMMTIMEOUTS t = {0};
    t.ReadIntervalTimeout = 50;
    t.ReadTotalTimeoutConstant = 1000;
    SetCommTimeouts(h, &t);

    /* station 1, read holding registers 0..13 */
    unsigned char request[8] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0E, 0, 0};
    const unsigned crc = crc16(request, 6);
    request[6] = crc & 0xFF; /* low byte first on the wire */
    request[7] = crc >> 8;
    DWORD n = 0;
    if (!WriteFile(h, request, sizeof request, &n, NULL) || n != sizeof request) {
        printf("write failed: error %lu\n", GetLastError());
        return 3;
    }
    unsigned char answer[64];
    int got = 0;
    const DWORD start = GetTickCount();
    while (got < 33 && GetTickCount() - start < 3000) {
        if (!ReadFile(h, answer + got, (DWORD)(sizeof answer - got), &n, NULL)) {
            printf("read failed: error %lu\n", GetLastError());
            return 4;
        }
        got += (int)n;
    }
    CloseHandle(h);
    printf("answer (%d bytes):", got);
    for (int i = 0; i < got; ++i) printf(" %02X", answer[i]);
    printf("\n");
    const int good = got == 33 && crc16(answer, 31) == (unsigned)(answer[31] | answer[32] << 8);
    printf(good ? "check code good\n" : "no whole answer\n");
    return good ? 0 : 5;
}
