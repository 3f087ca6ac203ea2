#!/usr/bin/python3
"""An SFTP server for tests, on 127.0.0.1, serving one directory as "/", with faults
chosen by arguments. Logs in one public key. Stopped by its process id.

    sftp_fault_server.py PORT ROOT HOST_KEY AUTHORIZED_KEY [FAULT ...]

Faults:
    no-posix-rename      the greeting does not name posix-rename@openssh.com
    refuse-rename        every rename (plain or posix) is denied
    refuse-setstat       setting attributes (the file's time) is denied
    cut-upload=BYTES     the first connection that writes more than BYTES in all is cut
    slow=SECONDS         every request is answered that much later
    deny-dir=PATH        everything inside /PATH is denied (the directory itself stats)
    endless-dir=PATH     listing /PATH never ends: new names come for ever
    garble-posix-rename  posix-rename is answered for another request, and not done
"""

import errno
import os
import socket
import struct
import sys
import threading
import time

import paramiko
from paramiko.message import Message
from paramiko.sftp import CMD_EXTENDED, CMD_INIT, CMD_VERSION, SFTPError

port, root, host_key_file, authorized_file = (int(sys.argv[1]), sys.argv[2], sys.argv[3],
                                               sys.argv[4])
faults = {}
for arg in sys.argv[5:]:
    name, _, value = arg.partition("=")
    faults[name] = value

host_key = paramiko.Ed25519Key.from_private_key_file(host_key_file)
with open(authorized_file) as f:
    authorized = f.read().split()[1]

cut_lock = threading.Lock()
cut_done = [False]


class Server(paramiko.ServerInterface):
    def __init__(self):
        self.transport = None
        self.written = 0

    def get_allowed_auths(self, username):
        return "publickey"

    def check_auth_publickey(self, username, key):
        if key.get_base64() == authorized:
            return paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def check_channel_request(self, kind, chanid):
        if kind == "session":
            return paramiko.OPEN_SUCCEEDED
        return paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED


def absolute(path):
    # normpath keeps two leading slashes as they are
    return os.path.normpath("/" + path.lstrip("/"))


def local(path):
    return os.path.join(root, absolute(path).lstrip("/"))


def denied(path):
    name = faults.get("deny-dir")
    if name is None:
        return False
    inside = "/" + name + "/"
    return absolute(path).startswith(inside)


def endless(path):
    name = faults.get("endless-dir")
    return name is not None and absolute(path) == "/" + name


def errno_status(e):
    return paramiko.SFTPServer.convert_errno(e.errno)


class Handle(paramiko.SFTPHandle):
    def __init__(self, server, flags):
        super().__init__(flags)
        self.server = server

    def write(self, offset, data):
        self.server.written += len(data)
        limit = faults.get("cut-upload")
        if limit is not None and self.server.written > int(limit):
            with cut_lock:
                cut = not cut_done[0]
                cut_done[0] = True
            if cut:
                # The connection goes as a network would drop it: no goodbye.
                try:
                    self.server.transport.sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                self.server.transport.close()
                return paramiko.SFTP_CONNECTION_LOST
        return super().write(offset, data)


class EndlessFolder(paramiko.SFTPHandle):
    def __init__(self):
        super().__init__()
        self.next = 0

    def _get_next_files(self):
        names = []
        for _ in range(200):
            attr = paramiko.SFTPAttributes()
            attr.filename = "f%09d.html" % self.next
            attr.st_mode = 0o100644
            attr.st_size = 1
            attr.st_mtime = attr.st_atime = 1700000000
            names.append(attr)
            self.next += 1
        return names


class Files(paramiko.SFTPServerInterface):
    def __init__(self, server, *args, **kwargs):
        super().__init__(server, *args, **kwargs)
        self.server = server

    def canonicalize(self, path):
        return absolute(path)

    def list_folder(self, path):
        if denied(path + "/x") or denied(path):
            return paramiko.SFTP_PERMISSION_DENIED
        try:
            out = []
            for name in os.listdir(local(path)):
                attr = paramiko.SFTPAttributes.from_stat(os.lstat(os.path.join(local(path), name)))
                attr.filename = name
                out.append(attr)
            return out
        except OSError as e:
            return errno_status(e)

    def stat(self, path):
        if denied(path):
            return paramiko.SFTP_PERMISSION_DENIED
        try:
            return paramiko.SFTPAttributes.from_stat(os.stat(local(path)))
        except OSError as e:
            return errno_status(e)

    def lstat(self, path):
        if denied(path):
            return paramiko.SFTP_PERMISSION_DENIED
        try:
            return paramiko.SFTPAttributes.from_stat(os.lstat(local(path)))
        except OSError as e:
            return errno_status(e)

    def open(self, path, flags, attr):
        if denied(path):
            return paramiko.SFTP_PERMISSION_DENIED
        try:
            fd = os.open(local(path), flags | getattr(os, "O_BINARY", 0), 0o644)
            mode = "wb" if flags & os.O_WRONLY else ("r+b" if flags & os.O_RDWR else "rb")
            if flags & os.O_APPEND:
                mode = mode.replace("w", "a")
            f = os.fdopen(fd, mode)
        except OSError as e:
            return errno_status(e)
        handle = Handle(self.server, flags)
        handle.filename = local(path)
        handle.readfile = f
        handle.writefile = f
        return handle

    def remove(self, path):
        if denied(path):
            return paramiko.SFTP_PERMISSION_DENIED
        try:
            os.remove(local(path))
        except OSError as e:
            return errno_status(e)
        return paramiko.SFTP_OK

    def rename(self, oldpath, newpath):
        # As the protocol's version 3 has it: a name that exists is not replaced.
        if "refuse-rename" in faults or denied(oldpath) or denied(newpath):
            return paramiko.SFTP_PERMISSION_DENIED
        if os.path.lexists(local(newpath)):
            return paramiko.SFTP_FAILURE
        try:
            os.rename(local(oldpath), local(newpath))
        except OSError as e:
            return errno_status(e)
        return paramiko.SFTP_OK

    def posix_rename(self, oldpath, newpath):
        if "refuse-rename" in faults or denied(oldpath) or denied(newpath):
            return paramiko.SFTP_PERMISSION_DENIED
        try:
            os.rename(local(oldpath), local(newpath))
        except OSError as e:
            return errno_status(e)
        return paramiko.SFTP_OK

    def mkdir(self, path, attr):
        if denied(path):
            return paramiko.SFTP_PERMISSION_DENIED
        try:
            os.mkdir(local(path))
        except OSError as e:
            return errno_status(e)
        return paramiko.SFTP_OK

    def rmdir(self, path):
        if denied(path):
            return paramiko.SFTP_PERMISSION_DENIED
        try:
            os.rmdir(local(path))
        except OSError as e:
            return errno_status(e)
        return paramiko.SFTP_OK

    def chattr(self, path, attr):
        if "refuse-setstat" in faults or denied(path):
            return paramiko.SFTP_PERMISSION_DENIED
        try:
            if attr._flags & attr.FLAG_AMTIME:
                os.utime(local(path), (attr.st_atime, attr.st_mtime))
        except OSError as e:
            return errno_status(e)
        return paramiko.SFTP_OK


class FaultSftp(paramiko.SFTPServer):
    def _send_server_version(self):
        t, data = self._read_packet()
        if t != CMD_INIT:
            raise SFTPError("Incompatible sftp protocol")
        version = struct.unpack(">I", data[:4])[0]
        msg = Message()
        msg.add_int(3)
        if "no-posix-rename" not in faults:
            msg.add_string("posix-rename@openssh.com")
            msg.add_string("1")
        self._send_packet(CMD_VERSION, msg)
        return version

    def _open_folder(self, request_number, path):
        if endless(path):
            self._send_handle_response(request_number, EndlessFolder(), True)
            return
        super()._open_folder(request_number, path)

    def _process(self, t, request_number, msg):
        if "slow" in faults:
            time.sleep(float(faults["slow"]))
        if "garble-posix-rename" in faults and t == CMD_EXTENDED:
            if msg.get_text() == "posix-rename@openssh.com":
                self._send_status(request_number + 1000, paramiko.SFTP_OK)
                return
            msg.rewind()
            msg.get_int()
        return super()._process(t, request_number, msg)


def serve(conn):
    transport = paramiko.Transport(conn)
    transport.add_server_key(host_key)
    transport.set_subsystem_handler("sftp", FaultSftp, Files)
    server = Server()
    server.transport = transport
    try:
        transport.start_server(server=server)
    except (paramiko.SSHException, EOFError, OSError):
        return
    # The channels stay with the transport: one taken out here and dropped would close.
    while transport.is_active():
        time.sleep(0.2)


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", port))
listener.listen(50)
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
