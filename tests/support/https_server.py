#!/usr/bin/env python3
"""A local HTTPS server for the update tests: serves the files of a folder
over TLS with a certificate made by the test, on 127.0.0.1 and a free port
(printed as the first line of standard output).

  https_server.py CERT KEY FOLDER

GET /redirect/<path> answers 302 with Location /<path> and a body of its
own, so a client that follows redirects reads something else. The server
ends when its standard input closes."""
import http.server
import ssl
import sys
import threading


class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        if self.path.startswith("/redirect/"):
            body = b"moved"
            self.send_response(302)
            self.send_header("Location", self.path[len("/redirect"):])
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        super().do_GET()

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    # A client that refuses the certificate ends its handshake: not news.
    def handle_error(self, request, client_address):
        pass


def main():
    cert, key, folder = sys.argv[1:4]
    server = Server(
        ("127.0.0.1", 0), lambda *a, **k: Handler(*a, directory=folder, **k))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


main()
