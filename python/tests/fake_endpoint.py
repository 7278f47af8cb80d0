"""A stand-in endpoint for the client's own checks: listens on a Unix
socket and answers each request line by its method.

    python3 fake_endpoint.py CONFIG_FILE

CONFIG_FILE holds JSON: {"path": socket path, "log": file getting every line received,
"uid": run as this uid from listen() on (the peer credentials a client
sees), "backlog": listen backlog, "accept_after": seconds before the first
accept, "answers": {method: line template ("{id}" becomes the request's id),
or null: no answer, or "close": close the connection}, "delays": {method:
seconds before its answer}}. Other methods get
result true. Prints "ready" once it listens.
"""

import json
import os
import socket
import sys
import threading
import time


def serve(conn, answers, delays, log):
    buffer = b""
    with conn:
        while True:
            data = conn.recv(65536)
            if not data:
                return
            buffer += data
            while b"\n" in buffer:
                line, _, buffer = buffer.partition(b"\n")
                log.write(line + b"\n")
                log.flush()
                request = json.loads(line)
                rid = json.dumps(request.get("id"))
                method = request.get("method")
                time.sleep(delays.get(method, 0))
                if method in answers:
                    answer = answers[method]
                    if answer is None:
                        continue
                    if answer == "close":
                        return
                    conn.sendall(answer.replace("{id}", rid).encode() + b"\n")
                else:
                    conn.sendall(b'{"jsonrpc":"2.0","id":%s,"result":true}\n' % rid.encode())


def main():
    with open(sys.argv[1]) as f:
        config = json.load(f)
    log = open(config["log"], "ab")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(config["path"])
    os.chmod(config["path"], 0o777)
    if config.get("uid") is not None:
        os.setgroups([])
        os.setresgid(config["uid"], config["uid"], config["uid"])
        os.setresuid(config["uid"], config["uid"], config["uid"])
    listener.listen(config.get("backlog", 16))
    print("ready", flush=True)
    time.sleep(config.get("accept_after", 0))
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, config.get("answers", {}), config.get("delays", {}), log), daemon=True).start()


if __name__ == "__main__":
    main()
