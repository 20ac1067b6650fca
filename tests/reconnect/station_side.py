# The station's side of the suite's link: run in a network of its own, it passes each
# connection to LISTEN:PORT on to TARGET:TARGET_PORT (across the link, back to the
# suite's fault server). It waits for its address to be there before it listens.
import socket
import sys
import threading
import time

listen, port, target, target_port = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])


def pump(a, b):
    try:
        while True:
            data = a.recv(16384)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    for s in (a, b):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
while True:
    try:
        server.bind((listen, port))
        break
    except OSError:
        time.sleep(0.05)
server.listen(16)
print("listening", flush=True)
while True:
    client, _ = server.accept()
    try:
        upstream = socket.create_connection((target, target_port), timeout=5)
        upstream.settimeout(None)
    except OSError:
        client.close()
        continue
    threading.Thread(target=pump, args=(client, upstream), daemon=True).start()
    threading.Thread(target=pump, args=(upstream, client), daemon=True).start()
