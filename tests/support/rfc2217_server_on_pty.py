#!/usr/bin/python3
"""Runs pyserial's example RFC 2217 server, unchanged, for the tests.

    rfc2217_server_on_pty.py EXAMPLE [-p PORT] DEVICE

Two things of its surroundings are set for a test, none of what it says on
the network:

 - It listens on every address; here on 127.0.0.1 alone, as every server in
   the tests does.
 - It serves a pseudo-terminal (the simulated device), which has no modem
   lines and takes no parity: pyserial's serial port fails the server's
   DTR and RTS settings there (ENOTTY, and the server drops the client) and
   its even parity (EINVAL, and the server dies). A UART takes both. So the
   modem lines' calls that a pseudo-terminal refuses do nothing, and the
   line settings are put on it without the parity and data bits it lacks,
   as the program's own local line does on a pseudo-terminal; the server
   answers with what it was asked for, as it does on a UART.
"""

import errno
import fcntl
import runpy
import socket
import sys
import types

import serial.serialposix as serialposix

_bind = socket.socket.bind


def bind(self, address):
    if isinstance(address, tuple) and address[0] == '':
        address = ('127.0.0.1',) + tuple(address[1:])
    return _bind(self, address)


socket.socket.bind = bind

MODEM_CALLS = {serialposix.TIOCMBIS, serialposix.TIOCMBIC, serialposix.TIOCMGET}


def ioctl(fd, request, arg=0, *rest):
    try:
        return fcntl.ioctl(fd, request, arg, *rest)
    except OSError as e:
        if request in MODEM_CALLS and e.errno in (errno.ENOTTY, errno.EINVAL):
            return arg if isinstance(arg, bytes) else 0
        raise


termios = serialposix.termios
FRAMING = termios.PARENB | termios.PARODD | serialposix.CMSPAR | termios.CSIZE


def tcsetattr(fd, when, attributes):
    try:
        return termios.tcsetattr(fd, when, attributes)
    except termios.error as e:
        if e.args[0] != errno.EINVAL:
            raise
        attributes = list(attributes)
        attributes[2] = (attributes[2] & ~FRAMING) | termios.CS8
        return termios.tcsetattr(fd, when, attributes)


def module_with(module, **replaced):
    copy = types.SimpleNamespace(**{k: getattr(module, k) for k in dir(module) if not k.startswith('__')})
    for name, value in replaced.items():
        setattr(copy, name, value)
    return copy


serialposix.fcntl = module_with(fcntl, ioctl=ioctl)
serialposix.termios = module_with(termios, tcsetattr=tcsetattr)

example = sys.argv[1]
sys.argv = [example] + sys.argv[2:]
runpy.run_path(example, run_name='__main__')
