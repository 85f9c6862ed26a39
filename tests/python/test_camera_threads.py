"""The camera used from several Python threads and interrupted with Ctrl-C: waits release the
interpreter, end when capture stops, and give way to KeyboardInterrupt at once."""
import queue
import textwrap
import threading
import time

import numpy as np
import pytest

import QuorvexDepthCamera as qdc
import quorvex
from csi_frames import started_camera
from interrupted_child import interrupt_when_ready
from quorvex.virtual import start_csi_camera

RAW = qdc.TOFOutput.RAW


@pytest.fixture
def node():
    return start_csi_camera("raspberry-pi", "box")


def in_thread(call):
    result = {}
    thread = threading.Thread(target=lambda: result.update(value=call()), daemon=True)
    thread.start()
    return thread, result


def test_stop_ends_a_request_waiting_in_another_thread(node):
    camera = started_camera()
    node.set_silent(True)
    while (frame := camera.requestFrame(300)) is not None:
        camera.releaseFrame(frame)
    waiter, result = in_thread(lambda: camera.requestFrame(-1))
    time.sleep(0.2)
    assert waiter.is_alive()
    assert camera.stop() == 0
    waiter.join(1.0)
    assert not waiter.is_alive() and result["value"] is None


def test_other_threads_run_while_a_request_waits(node):
    camera = started_camera()
    node.set_silent(True)
    while (frame := camera.requestFrame(300)) is not None:
        camera.releaseFrame(frame)
    ticks = []
    running = threading.Event()
    running.set()

    def heartbeat():
        while running.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.01)

    beat = threading.Thread(target=heartbeat)
    beat.start()
    assert camera.requestFrame(1000) is None
    running.clear()
    beat.join()
    assert len(ticks) > 50, f"{len(ticks)} ticks of 10 ms in a 1 s wait"
    camera.stop()


def test_a_release_from_another_thread_reaches_a_waiting_request(node):
    camera = started_camera()
    held = []
    while len(held) < 3:  # hold every frame of the pool
        frame = camera.requestFrame(2000)
        assert frame is not None
        held.append(frame)
    waiter, result = in_thread(lambda: camera.requestFrame(-1))
    time.sleep(0.2)
    assert waiter.is_alive(), "no node is free, so nothing can be captured"
    assert camera.releaseFrame(held.pop()) == 0
    waiter.join(2.0)
    assert result.get("value") is not None
    camera.stop()


def test_two_consumers_and_a_releaser_see_each_frame_once():
    node = start_csi_camera("raspberry-pi", "box", groups_per_second=150)
    node.number_frames(True)
    camera = started_camera(RAW)
    total = 2000
    seen = {0: [], 1: []}
    # A numbered frame's samples keep 11 bits of its number: 512 groups, 3.4 s at this rate.
    # Each consumer takes its frames in capture order well within that, so it can count the
    # wraps itself.
    wraps = {0: 0, 1: 0}

    def group_number(who, frame):
        group = ((int(frame.getRawData()[0, 0]) >> 4) & 0x7FF) // 4
        if seen[who] and group + 512 * wraps[who] < seen[who][-1]:
            wraps[who] += 1
        return group + 512 * wraps[who]

    handed = queue.Queue()
    taken = threading.Semaphore(total)

    def consume(who):
        while taken.acquire(blocking=False):
            frame = camera.requestFrame(2000)
            assert frame is not None
            seen[who].append(group_number(who, frame))
            handed.put(frame)

    def release():
        for _ in range(total):
            assert camera.releaseFrame(handed.get(timeout=5)) == 0

    threads = [threading.Thread(target=consume, args=(w,)) for w in (0, 1)]
    threads.append(threading.Thread(target=release))
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    camera.stop()
    numbers = seen[0] + seen[1]
    assert len(numbers) == total
    assert len(set(numbers)) == total, "a frame was handed out twice"
    for who in seen:  # each consumer gets frames in capture order
        assert seen[who] == sorted(seen[who])


def numbered_group(raw):
    """The group (of 512) whose samples a numbered raw frame holds: its first phase image's
    number plus one, kept to 11 bits, in every sample of that image."""
    return ((int(raw[0, 0]) >> 4) & 0x7FF) // 4


FRAMES_EACH = 40


@pytest.mark.parametrize("shared", [False, True], ids=["an-iterator-each", "one-iterator"])
def test_threads_iterating_frames_each_get_whole_frames_of_their_own(shared):
    """Each thread holds its frame for longer than a group, so the other takes its next one
    meanwhile: the samples of a thread's frame stay those of the group its index names."""
    node = start_csi_camera("raspberry-pi", "box", groups_per_second=150)
    node.number_frames(True)
    held = {0: [], 1: []}
    failures = []
    with quorvex.Camera(output="raw") as camera:
        one = camera.frames(timeout_ms=2000, count=2 * FRAMES_EACH)

        def consume(who):
            try:
                for frame in one if shared else camera.frames(timeout_ms=2000, count=FRAMES_EACH):
                    raw = frame.raw
                    time.sleep(0.02)
                    held[who].append((frame.index, numbered_group(raw), len(np.unique(raw))))
            except Exception as error:  # handed to the test's thread
                failures.append(error)

        consumers = [threading.Thread(target=consume, args=(who,)) for who in held]
        for thread in consumers:
            thread.start()
        for thread in consumers:
            thread.join(30)
    assert not failures, failures
    frames = held[0] + held[1]
    assert len(frames) == 2 * FRAMES_EACH and min(len(held[0]), len(held[1])) > 0
    assert len({index for index, _, _ in frames}) == len(frames), "a frame was handed out twice"
    # The camera counts groups as the node numbers them, from where it began.
    offsets = {(group - index) % 512 for index, group, _ in frames}
    assert len(offsets) == 1, f"{len(frames)} frames, offsets {sorted(offsets)}"
    assert all(values == 4 for _, _, values in frames), "a frame of four phase images"
    for who in held:
        assert [index for index, _, _ in held[who]] == sorted(index for index, _, _ in held[who])


SHARING_S = 3.0  # how long the threads share the camera's 30 groups a second


@pytest.mark.parametrize("threads", [2, 3, 4])
def test_threads_sharing_a_camera_take_its_frames_in_turn(node, threads):
    taken = [0] * threads
    timeouts = []
    with quorvex.Camera() as camera:
        ending = time.monotonic() + SHARING_S

        def take(who):
            while time.monotonic() < ending:
                try:
                    camera.frame(2000).release()
                except quorvex.Timeout as error:
                    timeouts.append(error)
                    return
                taken[who] += 1

        sharing = [threading.Thread(target=take, args=(who,)) for who in range(threads)]
        for thread in sharing:
            thread.start()
        for thread in sharing:
            thread.join(SHARING_S + 10)
    print(f"frames taken by {threads} threads: {taken}")
    assert not timeouts, f"{len(timeouts)} threads timed out; frames taken: {taken}"
    # Served in turn, each thread takes about its share of the frames.
    assert min(taken) >= sum(taken) / threads / 2, taken


CHILD = textwrap.dedent("""
    import sys
    import QuorvexDepthCamera as qdc
    from quorvex.virtual import start_csi_camera
    node = start_csi_camera("raspberry-pi", "box")
    camera = qdc.QuorvexCamera()
    assert camera.init(qdc.TOFConnect.CSI, qdc.TOFOutput.DEPTH, 0) == 0
    assert camera.start() == 0
    node.set_silent(True)
    print("ready", flush=True)
    try:
        if sys.argv[1] == "request":
            camera.requestFrame(-1)
        else:
            while True:
                camera.stop()
                camera.init(qdc.TOFConnect.CSI, qdc.TOFOutput.DEPTH, 0)
                camera.start()
    except KeyboardInterrupt:
        print("interrupted", flush=True)
        sys.exit(3)
""")


@pytest.mark.parametrize("blocked_in", ["request", "stop"])
def test_ctrl_c_ends_a_blocked_program_at_once(blocked_in):
    returncode, output, took = interrupt_when_ready(CHILD, blocked_in)
    assert returncode == 3 and "interrupted" in output
    assert took < 1.0, f"exited {took:.2f} s after SIGINT"
