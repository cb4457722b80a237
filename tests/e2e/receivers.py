"""The receivers an outbox delivers to, for the tests and the benches: Debian's
mosquitto on a free loopback port with mosquitto_sub as the line's listener,
and a small webhook receiver of our own. Each is stopped by the cleanup."""
import http.server
import json
import os
import pwd
import socket
import subprocess
import threading
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, up=True, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                if up:
                    return
        except OSError:
            if not up:
                return
        time.sleep(0.05)
    raise RuntimeError("port %d did not come %s" % (port, "up" if up else "down"))


class Broker:
    """mosquitto on 127.0.0.1:port, with a password file when users are given."""

    def __init__(self, folder, users=None):
        self.folder, self.port, self.proc = folder, free_port(), None
        # Persistent, so that a listener's session and what waits for it outlive a restart.
        # Run as root, mosquitto would become another user, who could not read the test's files.
        conf = ["listener %d 127.0.0.1" % self.port, "persistence true", "persistence_location %s/" % folder,
                "autosave_interval 1", "user " + pwd.getpwuid(os.getuid()).pw_name]
        if users:
            pw = os.path.join(folder, "mosquitto.passwd")
            open(pw, "w").close()
            os.chmod(pw, 0o600)
            for user, password in users.items():
                subprocess.run(["mosquitto_passwd", "-b", pw, user, password], check=True, capture_output=True)
            conf += ["allow_anonymous false", "password_file " + pw]
        else:
            conf.append("allow_anonymous true")
        self.conf = os.path.join(folder, "mosquitto.conf")
        open(self.conf, "w").write("\n".join(conf) + "\n")

    def start(self):
        self.proc = subprocess.Popen(["/usr/sbin/mosquitto", "-c", self.conf], stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(self.folder, "mosquitto.log"), "a"))
        wait_port(self.port)
        return self

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None


class Listener:
    """mosquitto_sub on the broker's topics at QoS 1, each message a (topic, payload, retained) tuple."""

    def __init__(self, broker, topic, user=None, password=None):
        self.broker, self.topic, self.auth = broker, topic, (user, password)
        self.messages, self.proc, self.lock = [], None, threading.Lock()

    def start(self):
        # mosquitto_sub outlives its broker, trying again: the one before goes first.
        self.stop()
        args = ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(self.broker.port), "-q", "1", "-t", self.topic,
                "-F", "%r %t %p", "-c", "-i", "e2e-listener-%d" % os.getpid()]
        if self.auth[0]:
            args += ["-u", self.auth[0], "-P", self.auth[1]]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        threading.Thread(target=self._read, args=(self.proc,), daemon=True).start()
        time.sleep(0.3)
        return self

    def _read(self, proc):
        for line in proc.stdout:
            retained, topic, payload = line.rstrip("\n").split(" ", 2)
            with self.lock:
                self.messages.append((topic, payload, retained == "1"))

    def got(self):
        with self.lock:
            return list(self.messages)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait()
        self.proc = None


class Webhook:
    """An HTTP receiver on a free loopback port: keeps each POST's key and body; answers 500 while failing."""

    def __init__(self, token=None):
        self.posts, self.failing, self.refuse_keys, self.token = [], False, set(), token
        self.lock = threading.Lock()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                key = self.headers.get("Idempotency-Key", "")
                if outer.token and self.headers.get("Authorization") != "Bearer " + outer.token:
                    code = 401
                elif outer.failing:
                    code = 500
                elif key in outer.refuse_keys:
                    code = 422
                else:
                    code = 200
                    with outer.lock:
                        outer.posts.append((key, json.loads(body)))
                text = b"ok\n" if code == 200 else b"no such unit\n"
                self.send_response(code)
                self.send_header("Content-Length", str(len(text)))
                self.end_headers()
                self.wfile.write(text)

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass  # a sender killed mid-request is what the tests do

        self.server = Server(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.url = "http://127.0.0.1:%d/rows" % self.port

    def start(self):
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def got(self):
        with self.lock:
            return list(self.posts)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def first_of_each(pairs):
    """(key, item) pairs with repeats dropped by key, the first arrival kept, in arrival order."""
    seen, out = set(), []
    for key, item in pairs:
        if key not in seen:
            seen.add(key)
            out.append((key, item))
    return out
