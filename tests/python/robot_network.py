"""A robot and a workstation on a network of their own: two network namespaces joined by a veth
pair, so that ROS traffic never leaves the machine (and never meets the host's interfaces)."""
import itertools
import os
import select
import signal
import subprocess
import sys
import time

MASTER_PORT = 11311
_numbers = itertools.count()


def read_line(stream, timeout):
    """The next line of a process's output, or "" when none comes within timeout seconds."""
    if not select.select([stream], [], [], timeout)[0]:
        return ""
    return stream.readline().decode(errors="replace")


class Host:
    """One network namespace, and the processes started in it with its ROS environment."""

    def __init__(self, name, address, master, home):
        self.name, self.address = name, address
        os.makedirs(home, exist_ok=True)
        environment = {key: value for key, value in os.environ.items() if key != "LD_PRELOAD"}
        self.env = dict(environment, ROS_MASTER_URI=f"http://{master}:{MASTER_PORT}",
                        ROS_IP=address, ROS_HOME=home, ROS_LOG_DIR=os.path.join(home, "log"))
        self.processes = []
        self._logs = home

    def command(self, arguments):
        return ["ip", "netns", "exec", self.name] + list(arguments)

    def start(self, arguments, stdout=subprocess.DEVNULL):
        """A process in the namespace; its standard error goes to a file beside its home."""
        log = open(os.path.join(self._logs, f"{len(self.processes)}.stderr"), "wb")
        process = subprocess.Popen(self.command(arguments), stdout=stdout, stderr=log,
                                   env=self.env)
        log.close()
        self.processes.append(process)
        return process

    def run(self, arguments, timeout=120):
        return subprocess.run(self.command(arguments), capture_output=True, text=True,
                              timeout=timeout, env=self.env)


class RobotNetwork:
    """robot (10.201.0.2) and workstation (10.201.0.1, where the ROS master runs) while in the
    with block; every process started in them is stopped at its end."""

    def __init__(self, directory):
        number = f"{os.getpid()}-{next(_numbers)}"
        self.workstation = Host(f"qvx-ws-{number}", "10.201.0.1", "10.201.0.1",
                                str(directory / "workstation"))
        self.robot = Host(f"qvx-robot-{number}", "10.201.0.2", "10.201.0.1",
                          str(directory / "robot"))

    def __enter__(self):
        hosts = (self.workstation, self.robot)
        for host in hosts:
            self._ip("netns", "add", host.name)
        self._ip("link", "add", "qvx-ws", "netns", self.workstation.name, "type", "veth",
                 "peer", "name", "qvx-robot", "netns", self.robot.name)
        for host, link in zip(hosts, ("qvx-ws", "qvx-robot")):
            self._ip("-n", host.name, "addr", "add", f"{host.address}/24", "dev", link)
            self._ip("-n", host.name, "link", "set", link, "up")
            self._ip("-n", host.name, "link", "set", "lo", "up")
        return self

    def __exit__(self, *exception):
        for host in (self.workstation, self.robot):
            for process in host.processes:
                if process.poll() is None:
                    process.send_signal(signal.SIGINT)  # ROS tools end cleanly on it
            for process in host.processes:
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
            subprocess.run(["ip", "netns", "del", host.name], check=False)

    def start_master(self, timeout=30):
        """roscore on the workstation, once it takes connections."""
        self.workstation.start(["roscore", "-p", str(MASTER_PORT)])
        probe = ("import socket, sys\n"
                 "socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=1).close()")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.workstation.run([sys.executable, "-c", probe, self.workstation.address,
                                     str(MASTER_PORT)]).returncode == 0:
                # The master's port is open a moment before it answers its first call.
                if self.workstation.run(["rosparam", "get", "/run_id"]).returncode == 0:
                    return
            time.sleep(0.25)
        raise RuntimeError(f"roscore did not start within {timeout} s")

    @staticmethod
    def _ip(*arguments):
        subprocess.run(["ip"] + list(arguments), check=True, capture_output=True, timeout=30)
