"""Publishes two virtual USB camera boards from one process, each under its default namespace,
until a stop signal; prints the namespaces first."""
import time

import quorvex
import quorvex.ros2

with quorvex.Camera(connect="usb", index=0) as first, \
        quorvex.Camera(connect="usb", index=1) as second, \
        quorvex.ros2.publish(first) as one, quorvex.ros2.publish(second) as other:
    print(one.namespace, other.namespace, flush=True)
    try:
        while True:
            time.sleep(0.1)
    except KeyboardInterrupt:
        pass
