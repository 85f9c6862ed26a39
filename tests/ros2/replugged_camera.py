"""quorvex ros2 (with the arguments given) on a virtual CSI camera at /dev/video1 that goes away
PLUGGED_S after it starts and comes back AWAY_S later; run under quorvex virtual."""
import sys
import threading
import time

from quorvex import cli
from quorvex.virtual import start_csi_camera

PLUGGED_S, AWAY_S = 3.0, 1.0

node = start_csi_camera(index=1)


def unplug_and_replug():
    time.sleep(PLUGGED_S)
    node.unplug()
    time.sleep(AWAY_S)
    node.replug()


threading.Thread(target=unplug_and_replug, daemon=True).start()
sys.exit(cli.main(["ros2", "--index", "1", "--namespace", "cam", *sys.argv[1:]]))
