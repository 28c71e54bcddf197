#!/usr/bin/env python3
"""HTTPS on 127.0.0.1 for the update end-to-end test.

    serve_updates.py <root> <cert.pem> <key.pem>

Serves the files under <root> as they are at each request (the test rewrites
gui3/latest.json between its cases) on a free port, and writes
"serving <port>" once it listens.
"""
import functools
import http.server
import ssl
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, fmt, *args):
        sys.stderr.write("update server: " + (fmt % args) + "\n")


def main():
    root, cert, key = sys.argv[1], sys.argv[2], sys.argv[3]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=root))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("serving", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
