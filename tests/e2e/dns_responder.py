"""A small DNS responder on loopback for the test bed: it answers SRV
questions from a table and says "no such name" to everything else. The
program is pointed at it with TAVIK_DNS_SERVER=127.0.0.1:PORT."""

import socket
import struct
import threading


class DnsResponder:
    def __init__(self, records):
        """records: {name: [(priority, weight, port, target), ...]}"""
        self.records = {k.lower().rstrip("."): v for k, v in records.items()}
        self.asked = []
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self._stop = False
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    @property
    def address(self):
        return "127.0.0.1:%d" % self.port

    def close(self):
        self._stop = True
        self._thread.join(timeout=2)
        self.sock.close()

    @staticmethod
    def _name(labels):
        out = b""
        for part in labels.rstrip(".").split("."):
            out += bytes([len(part)]) + part.encode("ascii")
        return out + b"\0"

    def _serve(self):
        while not self._stop:
            try:
                query, peer = self.sock.recvfrom(512)
            except socket.timeout:
                continue
            except OSError:
                return
            if len(query) < 12:
                continue
            # The question: labels up to the zero byte, then type and class.
            i, labels = 12, []
            while i < len(query) and query[i] != 0:
                n = query[i]
                labels.append(query[i + 1:i + 1 + n].decode("ascii", "replace"))
                i += 1 + n
            question = query[12:i + 5]
            qtype = struct.unpack(">H", query[i + 1:i + 3])[0] if i + 3 <= len(query) else 0
            name = ".".join(labels).lower()
            self.asked.append((name, qtype))
            answers = self.records.get(name, []) if qtype == 33 else []
            flags = 0x8180 if answers else 0x8183
            out = query[:2] + struct.pack(">HHHHH", flags, 1, len(answers), 0, 0) + question
            for prio, weight, port, target in answers:
                rdata = struct.pack(">HHH", prio, weight, port) + self._name(target)
                out += struct.pack(">HHHIH", 0xC00C, 33, 1, 60, len(rdata)) + rdata
            self.sock.sendto(out, peer)
