#!/usr/bin/python3
"""A MODBUS TCP gateway that misbehaves in one way, for the tool's tests. Prints "listening PORT".

    faulty_gateway.py MODE [PORT]

MODE:
  drop         reads the first request and closes the connection without an answer
  garbage      answers every request with bytes that are no MODBUS TCP (protocol id 0x4142)
  other-tid    answers every read with the right registers under another transaction id
  never-stand  accepts every connection and closes it at once
"""
import socket
import struct
import sys
import threading


def answer_read(request, transaction):
    unit, function, address, count = struct.unpack(">BBHH", request[6:12])
    pdu = bytes([function, 2 * count]) + b"".join(struct.pack(">H", address + i) for i in range(count))
    return struct.pack(">HHHB", transaction, 0, len(pdu) + 1, unit) + pdu


def serve(mode, connection):
    with connection:
        if mode == "never-stand":
            return
        while True:
            request = connection.recv(260)
            if not request:
                return
            transaction = struct.unpack(">H", request[:2])[0]
            if mode == "drop":
                return
            if mode == "garbage":
                connection.sendall(b"ABCDEFGHIJ")
            elif mode == "other-tid":
                connection.sendall(answer_read(request, (transaction + 1) & 0xFFFF))


def main():
    mode = sys.argv[1]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", int(sys.argv[2]) if len(sys.argv) > 2 else 0))
    listener.listen(4)
    print(f"listening {listener.getsockname()[1]}", flush=True)
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=serve, args=(mode, connection), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
