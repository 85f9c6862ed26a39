"""Two network namespaces joined by a veth pair, with the DDS configurations that keep each
side on its end of the pair: no DDS traffic of a test ever reaches the host's interfaces."""
from __future__ import annotations

import contextlib
import os
import subprocess
from dataclasses import dataclass
from typing import Dict, Iterator, List

SUBNET = "10.200.7"


@dataclass(frozen=True)
class Side:
    namespace: str
    interface: str
    address: str
    peer: str

    def command(self, arguments: List[str]) -> List[str]:
        """arguments run inside this side's namespace."""
        return ["ip", "netns", "exec", self.namespace] + arguments


def _ip(*arguments: str) -> None:
    subprocess.run(["ip", *arguments], check=True, capture_output=True, timeout=10)


@contextlib.contextmanager
def joined_namespaces() -> Iterator[tuple]:
    """(publisher side, listener side); both namespaces go away afterwards."""
    tag = f"qvx{os.getpid() % 100000}"
    sides = (Side(f"{tag}pub", f"{tag}p", f"{SUBNET}.1", f"{SUBNET}.2"),
             Side(f"{tag}sub", f"{tag}s", f"{SUBNET}.2", f"{SUBNET}.1"))
    try:
        for side in sides:
            _ip("netns", "add", side.namespace)
        _ip("link", "add", sides[0].interface, "netns", sides[0].namespace, "type", "veth",
            "peer", "name", sides[1].interface, "netns", sides[1].namespace)
        for side in sides:
            inside = ["-n", side.namespace]
            _ip(*inside, "link", "set", "lo", "up")
            _ip(*inside, "addr", "add", f"{side.address}/24", "dev", side.interface)
            _ip(*inside, "link", "set", side.interface, "up")
            # DDS discovery's multicast leaves by the pair too, not by a missing route.
            _ip(*inside, "route", "add", "224.0.0.0/4", "dev", side.interface)
        yield sides
    finally:
        for side in sides:
            subprocess.run(["ip", "netns", "delete", side.namespace], capture_output=True,
                           timeout=10)


def slow_link(side: Side, megabits_per_second: int) -> None:
    """Makes the side's end of the pair send at most that rate, queueing what is more (as a
    slow radio link does), so that its sockets fill and writes wait."""
    shaper = ["tc", "qdisc", "add", "dev", side.interface, "root", "tbf",
              "rate", f"{megabits_per_second}mbit", "burst", "64kb", "limit", "64mb"]
    subprocess.run(side.command(shaper), check=True, capture_output=True, timeout=10)


def cyclone_environment(side: Side, domain: int = 0) -> Dict[str, str]:
    """CYCLONEDDS_URI naming the side's interface and its peer's address, and the ROS domain."""
    config = (f'<CycloneDDS><Domain Id="any"><General><Interfaces>'
              f'<NetworkInterface name="{side.interface}"/></Interfaces></General>'
              f'<Discovery><ParticipantIndex>auto</ParticipantIndex><Peers>'
              f'<Peer Address="{side.peer}"/></Peers></Discovery></Domain></CycloneDDS>')
    return {"CYCLONEDDS_URI": config, "ROS_DOMAIN_ID": str(domain)}


def fast_dds_profile(side: Side, path: str) -> Dict[str, str]:
    """Writes the listener's Fast DDS profile to path: the side's address only, its peer as
    the initial peer, and a 4 MB socket receive buffer (173 KB images at 30 Hz overflow the
    default one)."""
    with open(path, "w", encoding="utf-8") as profile:
        profile.write(f"""<?xml version="1.0" encoding="UTF-8" ?>
<dds xmlns="http://www.eprosima.com/XMLSchemas/fastRTPS_Profiles">
  <profiles>
    <transport_descriptors>
      <transport_descriptor>
        <transport_id>pair</transport_id>
        <type>UDPv4</type>
        <receiveBufferSize>4194304</receiveBufferSize>
        <interfaceWhiteList><address>{side.address}</address></interfaceWhiteList>
      </transport_descriptor>
    </transport_descriptors>
    <participant profile_name="listener">
      <rtps>
        <userTransports><transport_id>pair</transport_id></userTransports>
        <useBuiltinTransports>false</useBuiltinTransports>
        <builtin>
          <initialPeersList>
            <locator><udpv4><address>{side.peer}</address></udpv4></locator>
          </initialPeersList>
        </builtin>
      </rtps>
    </participant>
  </profiles>
</dds>
""")
    return {"FASTRTPS_DEFAULT_PROFILES_FILE": path}
