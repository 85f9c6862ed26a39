"""quorvex ros2: publishes a camera's depth on ROS 2 until a stop signal (docs/ros.md)."""
from __future__ import annotations

import argparse
import time
from typing import Any, Callable

from . import ros2
from .camera import Camera
from .stop_signals import status_of
from .usage import UsageError

# How often the command looks whether the camera went away; a stop signal ends the wait at once.
POLL_S = 0.1


def register(command: Callable[..., argparse.ArgumentParser],
             camera_options: Callable[[argparse.ArgumentParser], None],
             filter_names: Callable[[str], str], make_camera: Callable[..., Camera]) -> None:
    """Adds the command to the quorvex command's parser, with the camera options the others
    take."""
    sub = command("ros2", lambda options: run(options, make_camera),
                  help="publish depth, amplitude, camera info and point cloud on ROS 2",
                  description="Publishes the camera's frames on ROS 2 (DDS domain "
                              "ROS_DOMAIN_ID, Cyclone DDS configured by CYCLONEDDS_URI) until "
                              "Ctrl-C, SIGTERM or SIGHUP.")
    camera_options(sub)
    sub.add_argument("--filter", type=filter_names, metavar="NAME[,NAME...]",
                     help="depth filters run on each frame before it is published")
    sub.add_argument("--namespace", help="ROS namespace of the topics (default "
                                         "quorvex_<serial>, or quorvex_video<N> for CSI)")
    sub.add_argument("--qos", choices=ros2.QOS_PROFILES, default="default",
                     help="default: reliable, keep last 5; sensor: best effort")
    sub.add_argument("--reconnect", action="store_true",
                     help="wait for an unplugged camera and publish on once it is back")


def run(options: argparse.Namespace, make_camera: Callable[..., Camera]) -> int:
    from .cli import Stopped  # the command's own failures, as the other commands give them

    if not ros2.available():
        raise Stopped("this build has no ROS 2 publisher: build it with Cyclone DDS (Debian: "
                      "cyclonedds-dev cyclonedds-tools)", 1)
    try:
        if options.namespace is not None:
            ros2.check_namespace(options.namespace)
        domain = ros2.domain_id()
    except ValueError as error:
        raise UsageError(str(error)) from None
    camera = make_camera(options)
    publisher = None
    try:
        with camera:
            with _publisher(camera, options) as publisher:
                print(f"publishing /{publisher.namespace}/depth/image_raw, ... on ROS 2 domain "
                      f"{domain} (Ctrl-C stops)", flush=True)
                while not publisher.camera_gone or options.reconnect:
                    if publisher.camera_gone:
                        # Opened again as it was, the same camera object: its frames reach
                        # the publisher again as they come.
                        camera._reconnect(camera._native.getLastError())
                    time.sleep(POLL_S)
    except KeyboardInterrupt as stop:
        raise Stopped(f"interrupted: {_counts(publisher)}", status_of(stop)) from None
    raise Stopped(f"{camera!r} went away: {_counts(publisher)}", 1)


def _publisher(camera: Camera, options: argparse.Namespace) -> ros2.Publisher:
    from .cli import Stopped

    try:
        return ros2.publish(camera, options.namespace, options.qos)
    except RuntimeError as refused:
        raise Stopped(f"DDS refused: {refused}", 1) from refused


def _counts(publisher: Any) -> str:
    if publisher is None:
        return "nothing published"
    return f"{publisher.published} groups published, {publisher.dropped} dropped for slow readers"

