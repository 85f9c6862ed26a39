"""The depth filters of the quorvex package: each filter on a pair of arrays, chains, parsing,
the arrays and parameters refused, and a camera that filters on its capture thread."""
import numpy as np
import pytest

import quorvex
from quorvex import filters
from quorvex.virtual import start_csi_camera

HEIGHT, WIDTH = 24, 40
EDGE_COLUMN = 20
WEAK = (3, 5)
SATURATED = (4, 30)
HOLE = (12, 8)
OUTLIER = (18, 8)


def scene():
    """A wall at 3 m (noise 2 cm) left of a box at 1.5 m, a column of mixed returns between
    them, a weak pixel, a saturated one, a hole and an outlier in the wall."""
    rng = np.random.default_rng(4)
    depth = np.where(np.arange(WIDTH) > EDGE_COLUMN, 1.5, 3.0) * np.ones((HEIGHT, 1))
    depth += rng.normal(0, 0.02, depth.shape) * (depth > 2)
    depth[:, EDGE_COLUMN] = rng.uniform(1.7, 2.7, HEIGHT)
    amplitude = np.where(depth > 2, 900.0, 2600.0)
    amplitude[WEAK] = 60
    amplitude[SATURATED] = 16000
    depth[HOLE] = np.nan
    depth[OUTLIER] = 0.4
    return depth.astype(np.float32), amplitude.astype(np.float32)


def wall_noise(depth):
    """The spread of a patch of the wall away from its odd pixels."""
    return float(np.std(depth[2:10, 10:EDGE_COLUMN - 2]))


# What each filter, by its name, must have done to the scene (out, the scene's depth).
DONE = {
    "amplitude": lambda out, d: np.isnan(out[WEAK]),
    "saturation": lambda out, d: np.isnan(out[SATURATED]),
    # The mixed column and the outlier go; of the rest (the hole was NaN already) at most 1 %,
    # the wall's noise reaching the tolerance (2.4 sigma at amplitude 900).
    "flying": lambda out, d: (np.isnan(out[:, EDGE_COLUMN]).all() and np.isnan(out[OUTLIER])
                              and np.isnan(np.delete(out, EDGE_COLUMN, axis=1)).mean() < 0.01),
    "median3": lambda out, d: abs(out[OUTLIER] - 3) < 0.1,
    "median5": lambda out, d: wall_noise(out) < 0.5 * wall_noise(d),
    "smooth": lambda out, d: (wall_noise(out) < 0.5 * wall_noise(d)
                              and (out[:, EDGE_COLUMN + 2:] == 1.5).all()),
    # The first frame sets the history and passes as it is.
    "temporal": lambda out, d: np.array_equal(out, d, equal_nan=True),
    "fill": lambda out, d: abs(out[HOLE] - 3) < 0.1,
}


def fresh(name):
    """A new filter of that name, with its defaults."""
    return filters.parse(name).filters[0]


@pytest.mark.parametrize("name", filters.NAMES)
def test_each_filter_filters_a_copy(name):
    depth, amplitude = scene()
    given = depth.copy()
    out = fresh(name)(depth, amplitude)
    assert out.dtype == np.float32 and out.shape == depth.shape
    assert DONE[name](out, depth)
    np.testing.assert_array_equal(depth, given)


def test_a_chain_is_its_filters_one_after_another():
    depth, amplitude = scene()
    expected = depth
    for name in filters.NAMES:
        expected = fresh(name)(expected, amplitude)
    chain = filters.Chain(fresh(name) for name in filters.NAMES)
    np.testing.assert_array_equal(chain(depth, amplitude), expected)


def test_a_temporal_history_lasts_until_reset():
    chain = filters.Chain([filters.Temporal(alpha=0.5)])
    depth, amplitude = scene()
    chain(depth, amplitude)
    later = depth + np.float32(0.01)
    averaged = chain(later, amplitude)
    assert abs(averaged[0, 0] - (depth[0, 0] + 0.005)) < 1e-6
    chain.reset()
    np.testing.assert_array_equal(chain(later, amplitude), later)


def test_strided_arrays_are_filtered_as_their_copies():
    depth, amplitude = scene()
    f = filters.Median(size=5)
    np.testing.assert_array_equal(f(depth[:, ::2], amplitude[:, ::2]),
                                  f(depth[:, ::2].copy(), amplitude[:, ::2].copy()))


@pytest.mark.parametrize("text, chain", [
    ("default", [filters.AmplitudeThreshold(), filters.SaturationMask(),
                 filters.FlyingPixels(), filters.Median(size=3)]),
    ("amplitude,flying,median3", [filters.AmplitudeThreshold(), filters.FlyingPixels(),
                                  filters.Median(size=3)]),
    (" median5 , fill,temporal", [filters.Median(size=5), filters.FillHoles(),
                                  filters.Temporal()]),
    ("smooth,default", [filters.EdgePreservingSmooth(), filters.AmplitudeThreshold(),
                        filters.SaturationMask(), filters.FlyingPixels(),
                        filters.Median(size=3)]),
])
def test_parse_names_filters_with_their_defaults(text, chain):
    assert repr(filters.parse(text)) == repr(filters.Chain(chain))


def test_default_and_names_are_what_parse_knows():
    assert [type(f).__name__ for f in filters.parse("default")] == [
        type(filters.parse(name).filters[0]).__name__ for name in filters.DEFAULT]
    assert len(filters.parse(",".join(filters.NAMES))) == len(filters.NAMES)


@pytest.mark.parametrize("text", ["bogus", "", "median", "amplitude,,flying", "Median3"])
def test_parse_refuses_unknown_names_naming_the_known(text):
    with pytest.raises(ValueError) as refused:
        filters.parse(text)
    for name in ("default",) + filters.NAMES:
        assert name in str(refused.value)


@pytest.mark.parametrize("make, error", [
    (lambda: filters.Median(size=4), ValueError),
    (lambda: filters.FlyingPixels(relative=-0.1), ValueError),
    (lambda: filters.FlyingPixels(agreeing=2.5), TypeError),
    (lambda: filters.Temporal(alpha=1.5), ValueError),
    (lambda: filters.FillHoles(minimum=0), ValueError),
    (lambda: filters.AmplitudeThreshold(minimum="100"), TypeError),
    (lambda: filters.Chain([filters.Median(), "fill"]), TypeError),
    (lambda: filters.FlyingPixels(agreeing=True), TypeError),
    (lambda: filters.FlyingPixels(agreeing=2**31), ValueError),
    (lambda: filters.Median(size=-2**63 - 1), ValueError),
    (lambda: filters.AmplitudeThreshold(minimum=10**400), ValueError),
])
def test_parameters_out_of_range_are_refused(make, error):
    with pytest.raises(error) as refused:
        make()
    assert "\n" not in str(refused.value)


@pytest.mark.parametrize("arrays, complaint", [
    (lambda d, a: (d.astype(np.float64), a), "depth must be a 2-D float32"),
    (lambda d, a: (d, a.astype(np.uint16)), "amplitude must be a 2-D float32"),
    (lambda d, a: (d.ravel(), a.ravel()), "depth must be a 2-D float32"),
    (lambda d, a: (d[None], a[None]), "depth must be a 2-D float32"),
    (lambda d, a: (d, a[:-1]), "same shape"),
    (lambda d, a: (d.tolist(), a), "depth must be a 2-D float32"),
])
def test_other_arrays_are_refused(arrays, complaint):
    with pytest.raises(ValueError, match=complaint):
        filters.parse("default")(*arrays(*scene()))


@pytest.mark.parametrize("shape", [(4, 0), (1, 0), (0, 4), (0, 0)])
@pytest.mark.parametrize("chain", ["default", ",".join(filters.NAMES)])
def test_arrays_without_pixels_are_filtered_touching_nothing_around_them(shape, chain):
    """Empty views into the middle of a buffer: a pixel the filters wrote outside them shows."""
    around = np.ones(64, np.float32)
    empty = np.lib.stride_tricks.as_strided(around[32:], shape, (4 * shape[1], 4))
    chained = filters.parse(chain)
    chained._native.apply(empty, empty)
    np.testing.assert_array_equal(around, 1)
    out = chained(np.ones(shape, np.float32), np.ones(shape, np.float32))
    assert out.shape == shape and out.dtype == np.float32


# 2^32 + 16 columns: cut to 32 bits, 16.
TOO_WIDE = (1, 2**32 + 16)


def test_the_native_chain_refuses_sides_it_cannot_count():
    """A view of a few bytes that claims TOO_WIDE pixels: refused before a pixel is read."""
    few = np.zeros(64, np.float32)
    wide = np.lib.stride_tricks.as_strided(few, shape=TOO_WIDE, strides=(4 * TOO_WIDE[1], 4))
    assert wide.flags.c_contiguous and wide.flags.writeable
    with pytest.raises(ValueError, match=r"too large to filter: each side at most \d+$"):
        filters.parse("default")._native.apply(wide, wide)


def test_a_filter_refuses_sides_it_cannot_count_before_copying_them():
    """A broadcast view of one pixel that stands for 16 GiB: refused without a copy."""
    wide = np.broadcast_to(np.float32(1), TOO_WIDE)
    with pytest.raises(ValueError, match=r"\(1, 4294967312\) is too large to filter"):
        filters.parse("default")(wide, wide)


def test_the_native_chain_refuses_arrays_it_cannot_filter_in_place():
    chain = filters.Chain([filters.Median()])._native
    depth, amplitude = scene()
    for bad in (depth.T, depth.astype(np.float64)):
        with pytest.raises(ValueError):
            chain.apply(bad, amplitude.T if bad.shape != amplitude.shape else amplitude)
    depth.setflags(write=False)
    with pytest.raises(ValueError, match="read-only"):
        chain.apply(depth, amplitude)


def camera_scene():
    """The virtual camera's view: a wall at 2 m, weak (amplitude 50) on its left third, with a
    box at 1 m in front of it."""
    depth = np.full((quorvex.camera.HEIGHT, quorvex.camera.WIDTH), 2.0, np.float32)
    amplitude = np.full(depth.shape, 800.0, np.float32)
    amplitude[:, :80] = 50
    depth[60:120, 120:200] = 1.0
    amplitude[60:120, 120:200] = 2400
    return depth, amplitude


@pytest.mark.parametrize("chosen", ["default", [filters.AmplitudeThreshold(),
                                                filters.Median(size=5)]])
def test_a_camera_filters_on_its_capture_thread(chosen):
    node = start_csi_camera("raspberry-pi", camera_scene())
    with quorvex.Camera() as camera:
        raw = camera.frame()
    with quorvex.Camera(filters=chosen) as camera:
        filtered = camera.frame()
    del node
    expected = filters.chain_of(chosen)(raw.depth, raw.amplitude)
    np.testing.assert_array_equal(filtered.depth, expected)
    assert np.isnan(filtered.depth[:, :80]).all()
    assert not np.isnan(filtered.depth[:50, 90:]).any()


def test_a_camera_refuses_unknown_filters_before_it_opens():
    with pytest.raises(ValueError, match="unknown depth filter 'bogus'"):
        quorvex.Camera(filters="median3,bogus")


def test_filters_change_while_the_camera_runs():
    node = start_csi_camera("raspberry-pi", camera_scene())
    with quorvex.Camera() as camera:
        frames = camera.frames()
        assert not np.isnan(next(frames).depth).any()
        camera.set_filters("amplitude")
        # The frames the pool held ready were captured before the capture thread took the
        # chain.
        weak = [np.isnan(next(frames).depth[:, :80]).all() for _ in range(8)]
        assert weak[-1] and weak == sorted(weak)
        camera.set_filters(None)
        plain = [not np.isnan(next(frames).depth).any() for _ in range(8)]
        assert plain[-1] and plain == sorted(plain)
    del node


def test_a_replay_runs_the_filters_it_was_recorded_with(tmp_path):
    from quorvex import recording
    node = start_csi_camera("raspberry-pi", camera_scene())
    path = str(tmp_path / "filtered.npz")
    recording.record(path, 3, quorvex.Camera(output="raw"), filters="amplitude,median3")
    del node
    assert recording.load(path).filters == "amplitude,median3"
    with quorvex.Camera(index=1, replay=path) as camera:
        replayed = [frame.depth.copy() for frame in camera.frames()]
    with quorvex.Camera(index=1, replay=path, filters=[]) as camera:
        unfiltered = [(frame.depth.copy(), frame.amplitude.copy()) for frame in camera.frames()]
    assert len(replayed) == len(unfiltered) == 3
    chain = filters.parse("amplitude,median3")
    for depth, (raw_depth, amplitude) in zip(replayed, unfiltered):
        np.testing.assert_array_equal(depth, chain(raw_depth, amplitude))
    assert not np.isnan(unfiltered[0][0]).any()
